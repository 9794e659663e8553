#include "server/ranking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server {
namespace {

std::vector<store::MachineScore> ScoresOf(const std::vector<double>& scoresUs) {
    std::vector<store::MachineScore> scores;
    for (const double us : scoresUs) {
        scores.push_back({.machine = "m" + std::to_string(scores.size()),
                          .processor = "Model",
                          .scoreUs = us,
                          .results = 1});
    }
    return scores;
}

TEST(Ranking, PercentilesOnlyOfEnoughMachines) {
    struct Case {
        std::vector<double> scoresUs;
        bool percentiles;
    };
    for (const Case& shown : std::vector<Case>{
             {{1000.0}, false},
             {{1000.0, 1010.0, 1020.0, 1030.0}, false},
             {{1000.0, 1010.0, 1020.0, 1030.0, 1040.0}, true},
         }) {
        const auto ranked = RankProcessors(ScoresOf(shown.scoresUs)).front();
        EXPECT_EQ(ranked.p10Us.has_value(), shown.percentiles) << shown.scoresUs.size();
        EXPECT_EQ(ranked.p90Us.has_value(), shown.percentiles) << shown.scoresUs.size();
    }
}

TEST(Ranking, PercentilesOfTheCountedMachinesInterpolated) {
    const auto ranked =
        RankProcessors(ScoresOf({1000.0, 1010.0, 1020.0, 1030.0, 1040.0, 9000.0})).front();
    // 9000 µs is an outlier: of the other five, p10 lies 0.4 of the way from
    // the first to the second, p90 0.6 of the way from the fourth to the fifth.
    EXPECT_EQ(ranked.counted, 5);
    EXPECT_DOUBLE_EQ(*ranked.p10Us, 1004.0);
    EXPECT_DOUBLE_EQ(*ranked.p90Us, 1036.0);
    EXPECT_DOUBLE_EQ(ranked.medianUs, 1020.0);
}

}  // namespace
}  // namespace server
