/*
 * Picks a reader's language from the request and switches the whole process to it while one page
 * is rendered. The switch is an environment variable plus gettext's change count, both shared by
 * every thread, so a reader-writer mutex guards them: In takes it alone, and English shares it
 * among lookups. Whenever the mutex is free after Prepare, the language is English.
 */
#include "server/language.h"

#include <clocale>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "sys/translation.h"

// glibc's count of catalogue changes: raising it makes gettext look again
// rather than answer from its cache, as its manual says to after changing
// LANGUAGE.
extern "C" int _nl_msg_cat_cntr;

namespace server {
namespace {

double WeightOf(std::string_view entry) {
    const auto q = entry.find(";q=");
    if (q == std::string_view::npos) {
        return 1.0;
    }
    // strtod needs a terminated string, hence the copy; five characters hold the longest weight,
    // such as "0.875".
    const std::string weight(entry.substr(q + 3, 5));
    char* end = nullptr;
    const double value = std::strtod(weight.c_str(), &end);
    return end == weight.c_str() ? 0.0 : value;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

std::shared_mutex Words::mutex_;

Language ChosenLanguage(const std::optional<std::string>& asked,
                        const std::string& acceptLanguage) {
    if (asked == "ru" || asked == "en") {
        return *asked == "ru" ? Language::Russian : Language::English;
    }
    Language chosen = Language::English;
    double best = 0.0;
    std::string_view rest = acceptLanguage;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view entry = Trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
        const bool russian = entry.starts_with("ru");
        // Strictly greater, so the first of two equal weights wins and a weight of 0 never does.
        // "de, ru;q=0.8, en;q=0.7" gives Russian; "ru-RU" counts as Russian too.
        if ((russian || entry.starts_with("en")) && WeightOf(entry) > best) {
            best = WeightOf(entry);
            chosen = russian ? Language::Russian : Language::English;
        }
    }
    return chosen;
}

const char* CodeOf(Language language) {
    return language == Language::Russian ? "ru" : "en";
}

void Words::Prepare() {
    translation::SpeakTheUsersLanguage();
    // gettext ignores LANGUAGE where the messages' locale is "C".
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::string_view(messages) == "C" ||
        std::string_view(messages) == "POSIX") {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    Speak(Language::English);
}

// `render` must not call In or English itself: the mutex is not recursive, and it would wait for
// its own thread.
std::string Words::In(Language language, const std::function<std::string()>& render) {
    const std::unique_lock lock(mutex_);
    Speak(language);
    std::string rendered;
    try {
        rendered = render();
    } catch (...) {
        // English comes back while the lock is still held, so no other thread sees the page's
        // language.
        Speak(Language::English);
        throw;
    }
    Speak(Language::English);
    return rendered;
}

// The lock moves to the caller, and the words are sure to be English just as long as it is kept.
std::shared_lock<std::shared_mutex> Words::English() {
    return std::shared_lock(mutex_);
}

// Only ever two values: glibc keeps each once and reuses it.
void Words::Speak(Language language) {
    setenv("LANGUAGE", CodeOf(language), 1);
    ++_nl_msg_cat_cntr;
}

}  // namespace server
