// The pages speak the reader's language, the API and the log English.
// gettext reads its language from the process (LANGUAGE), not the thread:
// a page is rendered in its language with every other lookup held off,
// and the API's checks look up their words with it set to English.
#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

namespace server {

enum class Language { English, Russian };

// ?lang=ru|en where given, else the Accept-Language entry of the highest
// weight that is one of the two, else English.
Language ChosenLanguage(const std::optional<std::string>& asked, const std::string& acceptLanguage);

const char* CodeOf(Language language);

class Words {
public:
    // Binds the catalogue and makes English the language between pages;
    // once, before the service starts.
    static void Prepare();
    static std::string In(Language language, const std::function<std::string()>& render);
    // Held while words that must be English (an API error) are looked up.
    static std::shared_lock<std::shared_mutex> English();

private:
    static void Speak(Language language);
    static std::shared_mutex mutex_;
};

}  // namespace server
