// The service's pages: the ranking and one processor model's machines,
// each self-contained (styles and script inline, nothing loaded from
// anywhere), in the language they are rendered in (see Words::In).
#pragma once

#include <string>
#include <vector>

#include "server/language.h"
#include "server/ranking.h"

namespace server {

std::string RankingPage(const std::string& mode, const std::vector<RankedProcessor>& ranking,
                        Language language);
std::string ProcessorPage(const std::string& mode, const RankedProcessor& processor,
                          Language language);

}  // namespace server
