#include "sys/translation.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace translation {
namespace {

constexpr const char* Domain = "pellucor";

// The one catalogue the program ships tells a folder of its catalogues from
// a system's folder that merely exists.
bool HoldsTheCatalogue(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / "ru" / "LC_MESSAGES" / "pellucor.mo", error);
}

bool IsTheCLocale(const char* name) {
    return name == nullptr || std::string_view(name) == "C" || std::string_view(name) == "POSIX";
}

thread_local const Catalogue* threadCatalogue = nullptr;

}  // namespace

// Installed, the catalogues lie beside the program's bin/ (in ../share/locale),
// wherever the package was unpacked; not yet installed, in the build tree;
// else where the build would install them.
std::string CatalogueFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = program.parent_path().parent_path() / "share" / "locale";
        if (HoldsTheCatalogue(beside)) {
            return beside.string();
        }
    }
    return HoldsTheCatalogue(PELLUCOR_BUILD_LOCALEDIR) ? PELLUCOR_BUILD_LOCALEDIR
                                                       : PELLUCOR_INSTALL_LOCALEDIR;
}

ThreadSpeaks::ThreadSpeaks(const Catalogue& catalogue) : before_(threadCatalogue) {
    threadCatalogue = &catalogue;
}

ThreadSpeaks::~ThreadSpeaks() {
    threadCatalogue = before_;
}

const char* Word(const char* msgid) {
    if (threadCatalogue == nullptr) {
        return dgettext(Domain, msgid);
    }
    if (const char* found = threadCatalogue->Find(msgid)) {
        return found;
    }
    return msgid;
}

const char* Word(const char* one, const char* many, unsigned long count) {
    if (threadCatalogue == nullptr) {
        return dngettext(Domain, one, many, count);
    }
    if (const char* found = threadCatalogue->Find(one, many, count)) {
        return found;
    }
    return count == 1 ? one : many;  // English's two forms, as gettext gives them
}

void SpeakTheUsersLanguage() {
    std::setlocale(LC_ALL, "");
    // A number a machine reads (JSON, CSV, Prometheus, the stored results)
    // keeps its decimal point in every language.
    std::setlocale(LC_NUMERIC, "C");
    bindtextdomain(Domain, CatalogueFolder().c_str());
    bind_textdomain_codeset(Domain, "UTF-8");
}

void SpeakRussian() {
    SpeakTheUsersLanguage();
    // gettext ignores LANGUAGE where the messages' locale is "C", as it is
    // when LANG is unset; C.UTF-8 is glibc's own and present everywhere,
    // unlike a generated ru_RU.UTF-8.
    if (IsTheCLocale(std::setlocale(LC_MESSAGES, nullptr))) {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    setenv("LANGUAGE", "ru", 1);
}

}  // namespace translation

namespace translation {
namespace {

// Enough for any sentence of ours; a hostile stored text, however long or
// full of a template's words, gives up rather than searching for ever.
constexpr std::size_t LongestSentence = 4096;
constexpr int SearchSteps = 10'000;
constexpr int NestingDepth = 3;

// The text between a template's fields: "{:.1f} % of {}" has "", " % of "
// and "".
std::vector<std::string> LiteralsOf(std::string_view format) {
    std::vector<std::string> literals(1);
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if ((c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
            literals.back() += c;
            ++i;
        } else if (c == '{') {
            i = format.find('}', i);
            if (i == std::string_view::npos) {
                break;
            }
            literals.emplace_back();
        } else {
            literals.back() += c;
        }
    }
    return literals;
}

// The values that, between `literals`, make `text`; the shortest first, as
// a sentence's own words follow its values.
bool Fill(std::span<const std::string> literals, std::string_view text,
          std::vector<std::string_view>& values, int& steps) {
    if (--steps < 0 || !text.starts_with(literals.front())) {
        return false;
    }
    text.remove_prefix(literals.front().size());
    if (literals.size() == 1) {
        return text.empty();
    }
    const std::string& next = literals[1];
    for (std::size_t at = text.find(next); at != std::string_view::npos;
         at = text.find(next, at + 1)) {
        if (literals.size() == 2 && at + next.size() != text.size()) {
            continue;
        }
        values.emplace_back(text.substr(0, at));
        if (Fill(literals.subspan(1), text.substr(at), values, steps)) {
            return true;
        }
        values.pop_back();
        if (steps < 0) {
            return false;
        }
    }
    return false;
}

// `format` with its fields replaced by `values`, in order or by the
// position a translation names ("{1} … {0}"); none where the translation
// asks for a value the sentence lacks.
std::optional<std::string> Substituted(std::string_view format,
                                       const std::vector<std::string>& values) {
    std::string text;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if ((c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
            text += c;
            ++i;
            continue;
        }
        if (c != '{') {
            text += c;
            continue;
        }
        const std::size_t close = format.find('}', i);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view field = format.substr(i + 1, close - i - 1);
        const std::string_view position = field.substr(0, field.find(':'));
        std::size_t index = next++;
        if (!position.empty()) {
            const auto parsed =
                std::from_chars(position.data(), position.data() + position.size(), index);
            if (parsed.ec != std::errc() || parsed.ptr != position.data() + position.size()) {
                return std::nullopt;
            }
        }
        if (index >= values.size()) {
            return std::nullopt;
        }
        text += values[index];
        i = close;
    }
    return text;
}

std::string RetoldWithin(std::string_view english, std::span<const std::string_view> templates,
                         int depth);

// A value may be a list of sentences ("CPU 1 12 %, CPU 3 40 %"), which a
// template would take whole and tell only the first of.
std::string RetoldValue(std::string_view value, std::span<const std::string_view> templates,
                        int depth) {
    constexpr std::string_view Separator = ", ";
    std::vector<std::string> told;
    for (std::size_t start = 0;;) {
        const std::size_t end = value.find(Separator, start);
        const std::string_view item = value.substr(start, end - start);
        told.push_back(RetoldWithin(item, templates, depth));
        if (told.back() == item) {
            return RetoldWithin(value, templates, depth);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + Separator.size();
    }
    std::string list = told.front();
    for (std::size_t i = 1; i < told.size(); ++i) {
        list += Separator;
        list += told[i];
    }
    return list;
}

std::string RetoldWithin(std::string_view english, std::span<const std::string_view> templates,
                         int depth) {
    int steps = SearchSteps;
    for (const std::string_view format : templates) {
        if (english.size() > LongestSentence || steps < 0) {
            break;
        }
        std::vector<std::string_view> found;
        if (!Fill(LiteralsOf(format), english, found, steps)) {
            continue;
        }
        std::vector<std::string> values;
        for (const std::string_view value : found) {
            values.push_back(depth > 0 ? RetoldValue(value, templates, depth - 1)
                                       : std::string(value));
        }
        const std::string msgid(format);
        if (auto told = Substituted(_(msgid.c_str()), values)) {
            return *told;
        }
        break;
    }
    return std::string(english);
}

}  // namespace

std::string Retold(std::string_view english, std::span<const std::string_view> templates) {
    return RetoldWithin(english, templates, NestingDepth);
}

}  // namespace translation
