#include "measure/sentences.h"

#include <vector>

#include "measure/warnings.h"

namespace measure {

std::string Told(std::string_view english) {
    // A sentence may hold warnings' words: "(busy, spread)".
    static const auto templates = [] {
        std::vector<std::string_view> formats = WarningWordsInEnglish();
        for (const SentenceTemplate& sentence : SentenceTemplates) {
            formats.push_back(sentence.english);
        }
        return formats;
    }();
    return translation::Retold(english, templates);
}

}  // namespace measure
