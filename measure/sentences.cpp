#include "measure/sentences.h"

#include <algorithm>

namespace measure {

std::string Told(std::string_view english) {
    static const auto templates = [] {
        std::array<std::string_view, SentenceTemplates.size()> formats;
        std::ranges::transform(SentenceTemplates, formats.begin(), &SentenceTemplate::english);
        return formats;
    }();
    return translation::Retold(english, templates);
}

}  // namespace measure
