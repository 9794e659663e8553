// The pages speak the reader's language, the API and the log English. The
// service's process speaks English, and a page is rendered with its thread
// alone speaking the page's language, in words that Boost.Locale reads from
// the catalogue: gettext would give a thread its own language only through
// a locale of the system's (uselocale), which a server seldom has generated
// for Russian, and lets LANGUAGE overrule it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace server {

enum class Language { English, Russian };

// ?lang=ru|en where given, else the Accept-Language entry of the highest
// weight that is one of the two, else English.
Language ChosenLanguage(const std::optional<std::string>& asked, const std::string& acceptLanguage);

const char* CodeOf(Language language);

class Words {
public:
    // Makes the process speak English and reads the catalogues; once,
    // before the service's threads start.
    static void Prepare();
    // What `render` makes, with its thread's words in `language`.
    static std::string In(Language language, const std::function<std::string()>& render);
};

}  // namespace server
