/*
 * Pins how URL patterns and paths fit together. FieldOf matches a path against a pattern and gives
 * what the field took, Overlap tells whether two patterns could both take some path, and Filled
 * builds a client's path from a pattern. The first two run over tables of cases, one test for each
 * row.
 */
#include "server/routes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "store/results_api.h"

namespace server {
namespace {

struct Taken {
    std::string_view pattern;
    std::string_view path;
    std::optional<std::string_view> field;  // none: the pattern does not take the path
};

class Paths : public testing::TestWithParam<Taken> {};

TEST_P(Paths, AreTakenByTheirPatternWithTheRestInTheField) {
    EXPECT_EQ(FieldOf(GetParam().pattern, GetParam().path), GetParam().field);
}

// An empty field still means a match; nullopt means none. A field takes the whole rest of the
// path, slashes too, and may be empty as long as the slash before it is there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Paths,
    testing::Values(Taken{"/healthz", "/healthz", ""}, Taken{"/healthz", "/healthz/", std::nullopt},
                    Taken{"/", "/", ""}, Taken{"/", "/x", std::nullopt},
                    Taken{"/api/v1/results/{id}", "/api/v1/results/12", "12"},
                    Taken{"/api/v1/results/{id}", "/api/v1/results/", ""},
                    Taken{"/api/v1/results/{id}", "/api/v1/results", std::nullopt},
                    Taken{"/processors/{model}", "/processors/a/b", "a/b"},
                    Taken{"/processors/{model}", "/api/v1/processors/a", std::nullopt}));

struct Pair {
    std::string_view first;
    std::string_view second;
    bool overlap;
};

class Patterns : public testing::TestWithParam<Pair> {};

TEST_P(Patterns, OverlapWhereSomePathIsTakenByBoth) {
    EXPECT_EQ(Overlap(GetParam().first, GetParam().second), GetParam().overlap);
    // The order of the two patterns must not matter.
    EXPECT_EQ(Overlap(GetParam().second, GetParam().first), GetParam().overlap);
}

// "/a/{x}" and "/a/b/{y}" overlap because "/a/b/c" fits both, with "b/c" as the first one's field.
INSTANTIATE_TEST_SUITE_P(
    Cases, Patterns,
    testing::Values(Pair{"/metrics", "/metrics", true}, Pair{"/metrics", "/healthz", false},
                    Pair{"/api/v1/results", "/api/v1/results/{id}", false},
                    Pair{"/a/{x}", "/a/b", true}, Pair{"/a/{x}", "/a/", true},
                    Pair{"/a/{x}", "/a", false}, Pair{"/a/{x}", "/a/b/{y}", true},
                    Pair{"/a/{x}", "/ab/{y}", false}, Pair{"/{x}", "/", true}));

TEST(Patterns, AreFilledWithTheirFieldAsTheClientAsks) {
    // The value goes in as given: one that is percent-encoded already is not encoded again.
    EXPECT_EQ(store::api::Filled(store::api::Result, "12"), "/api/v1/results/12");
    EXPECT_EQ(store::api::Filled(store::api::Processor, "Fixture%20CPU%2F2"),
              "/api/v1/processors/Fixture%20CPU%2F2");
}

}  // namespace
}  // namespace server
