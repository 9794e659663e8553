/*
 * Chooses English or Russian for a reader and renders text in that choice. The Russian catalogue
 * is built once, in a function-local static, and each thread rendering Russian shares it.
 * Words::Prepare builds it early and settles the locale of the whole process, which is why it has
 * to run ahead of the threads; Words::In then switches just the calling thread while it renders.
 */
#include "server/language.h"

#include <boost/locale/generator.hpp>
#include <boost/locale/message.hpp>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string_view>

#include "sys/translation.h"

namespace server {
namespace {

// A language's catalogue as Boost.Locale reads it: whole, once, and then
// only looked up, which any number of threads may do at once.
class BoostCatalogue final : public translation::Catalogue {
public:
    explicit BoostCatalogue(const std::string& locale)
        : locale_(Generated(locale)),
          messages_(std::use_facet<boost::locale::message_format<char>>(locale_)),
          domain_(messages_.domain("pellucor")) {}

    const char* Find(const char* msgid) const override {
        return messages_.get(domain_, nullptr, msgid);
    }
    const char* Find(const char* one, const char*, unsigned long count) const override {
        return messages_.get(domain_, nullptr, one, static_cast<int>(count));
    }

private:
    static std::locale Generated(const std::string& locale) {
        boost::locale::generator generator;
        generator.add_messages_path(translation::CatalogueFolder());
        generator.add_messages_domain("pellucor");
        return generator(locale);
    }

    // The order of these three matters: members are initialised as declared, messages_ refers to a
    // facet that locale_ keeps alive, and domain_ is looked up through messages_.
    std::locale locale_;
    const boost::locale::message_format<char>& messages_;
    int domain_;
};

const BoostCatalogue& Russian() {
    static const BoostCatalogue russian("ru_RU.UTF-8");
    return russian;
}

// An entry without a weight counts as 1, and one whose weight is no number as 0, which
// ChosenLanguage never picks. Five characters hold the longest weight HTTP allows, such as
// "0.125"; the copy gives strtod its terminating null.
double WeightOf(std::string_view entry) {
    const auto q = entry.find(";q=");
    if (q == std::string_view::npos) {
        return 1.0;
    }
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
        // Strictly greater, so the earlier entry wins a tie. "de,en;q=0.5,ru;q=0.8" skips de,
        // takes en at 0.5, then ru at 0.8.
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

// Once the messages' locale is "C", gettext gives every thread the English
// text, whatever LANGUAGE says.
void Words::Prepare() {
    std::setlocale(LC_MESSAGES, "C");
    Russian();
}

std::string Words::In(Language language, const std::function<std::string()>& render) {
    if (language == Language::English) {
        return render();
    }
    // Has to stay a named object: the thread's language is tied to its lifetime, which must span
    // the whole of render().
    const translation::ThreadSpeaks russian(Russian());
    return render();
}

}  // namespace server
