// A machine's place among a results service's: its model's other machines,
// outliers and itself left out, and the models around its score.
#include <gtest/gtest.h>

#include "analysis/standing.h"

namespace {

using analysis::MachineScore;
using analysis::ModelScores;
using analysis::OwnScore;

// The median and both percentiles are the same number, so a model has no spread and the tests
// place it by one value.
ModelScores Model(const std::string& name, double medianUs) {
    return {
        .model = name, .machines = 2, .medianUs = medianUs, .p10Us = medianUs, .p90Us = medianUs};
}

// The cases below are laid out around this score of 10; a lower score is a faster machine.
const OwnScore Own{
    .resultId = 4, .model = "Mine", .mode = "series", .scoreUs = 10.0, .machine = "me"};

// In the first case b and c are slower than 10 and d is faster: 2 of 3 is 66.67 %, expected as 66,
// so the percentage is cut, not rounded. With no other machine there is no percentage at all,
// rather than 0.
TEST(Standing, CountsOnlyTheOtherRankedMachinesOfItsModel) {
    struct Case {
        const char* what;
        std::optional<std::string> ownMachine;
        std::vector<MachineScore> machines;
        int others;
        int slower;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {"itself and an outlier left out",
         "me",
         {{.machine = "me", .scoreUs = 10.0},
          {.machine = "a", .scoreUs = 5.0, .outlier = true},
          {.machine = "b", .scoreUs = 20.0},
          {.machine = "c", .scoreUs = 30.0},
          {.machine = "d", .scoreUs = 8.0}},
         3,
         2,
         66},
        {"an equal score is not slower", "me", {{.machine = "b", .scoreUs = 10.0}}, 1, 0, 0},
        {"no machine id: an anonymous machine is another",
         std::nullopt,
         {{.machine = std::nullopt, .scoreUs = 12.0}},
         1,
         1,
         100},
        {"none but itself", "me", {{.machine = "me", .scoreUs = 10.0}}, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        OwnScore own = Own;
        own.machine = c.ownMachine;
        const auto standing = analysis::StandingAmong(own, {}, c.machines);
        EXPECT_EQ(standing.otherMachines, c.others) << c.what;
        EXPECT_EQ(standing.slowerMachines, c.slower) << c.what;
        EXPECT_EQ(analysis::PercentSlower(standing), c.percent) << c.what;
    }
}

// The two places are found separately. The model stands second by its median of 12, behind A; the
// machine's own score of 10 also comes after A's 5 alone, so it is second too.
TEST(Standing, PlacesItsModelAndItsScoreAmongTheModels) {
    const auto standing = analysis::StandingAmong(
        Own, {Model("A", 5.0), Model("Mine", 12.0), Model("B", 15.0), Model("C", 40.0)}, {});
    EXPECT_EQ(standing.models, 4);
    EXPECT_EQ(standing.modelPlace, 2);
    EXPECT_EQ(standing.scorePlace, 2);

    // A model that is not in the list has no place, but the score still has one: slower than both
    // 5 and 6, it comes third, one past the last model.
    const auto unknown = analysis::StandingAmong(Own, {Model("A", 5.0), Model("B", 6.0)}, {});
    EXPECT_EQ(unknown.modelPlace, std::nullopt);
    EXPECT_EQ(unknown.scorePlace, 3);
}

// Model M1 has the median 1, M2 has 2 and so on, so name and place agree. A score of 5.5 falls
// between M5 and M6 and shows three models on either side. At the ends the window is cut, not
// shifted: 0.5 has none before it and shows three, and so does 99.
TEST(Standing, ShowsTheModelsAroundThePlaceOfItsScore) {
    std::vector<ModelScores> models;
    for (int i = 1; i <= 10; ++i) {
        models.push_back(Model("M" + std::to_string(i), i));
    }
    // (score, the places shown)
    const std::vector<std::pair<double, std::vector<int>>> cases{
        {5.5, {3, 4, 5, 6, 7, 8}}, {0.5, {1, 2, 3}}, {99.0, {8, 9, 10}}};
    for (const auto& [score, places] : cases) {
        OwnScore own = Own;
        own.scoreUs = score;
        std::vector<int> shown;
        for (const auto& placed : analysis::StandingAmong(own, models, {}).nearby) {
            shown.push_back(placed.place);
            EXPECT_EQ(placed.scores.model, "M" + std::to_string(placed.place));
        }
        EXPECT_EQ(shown, places) << score;
    }
}

}  // namespace
