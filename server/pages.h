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
// A model's machines: its physical ones, then its virtual ones; `groups`
// those of one model, RankProcessors's order, not empty.
std::string ProcessorPage(const std::string& mode, const std::vector<RankedProcessor>& groups,
                          Language language);
// What a page address answers where it has nothing to show: `why`, in the
// page's language already, and the way back to the ranking.
std::string ErrorPage(int status, const std::string& why, Language language);

}  // namespace server
