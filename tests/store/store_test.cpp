// What the store does with a SQLite file that no other database has: a
// file to find or not, and another program's file to leave alone; and
// where the history lives. What both databases do is in contract_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "store/result_store.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(SqliteStore, IsThereOnceWrittenAndNotBefore) {
    const TempFolder folder;
    const auto location = (folder / "results.db").string();
    EXPECT_FALSE(store::StoreExists(location));
    store::OpenStore(location, store::Access::Write);
    EXPECT_TRUE(store::StoreExists(location));
}

TEST(SqliteStore, LeavesAFileThatIsNotItsOwnAsItIs) {
    const TempFolder folder;
    const auto location = (folder / "notes.db").string();
    std::ofstream(location) << std::string(4096, 'x');
    try {
        store::OpenStore(location, store::Access::Write);
        FAIL() << "opened a text file as a result store";
    } catch (const store::StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("it was left as it is"), std::string::npos);
    }
    EXPECT_EQ(fs::file_size(location), 4096u);
}

struct LocationCase {
    const char* name;
    std::map<std::string, std::string> variables;
    std::optional<std::string> chosen;
    std::string expected;
};

class Location : public testing::TestWithParam<LocationCase> {};

TEST_P(Location, FollowsTheOptionThenTheEnvironment) {
    const auto variables = GetParam().variables;
    const store::VariableReader read = [&variables](const char* name) {
        const auto found = variables.find(name);
        return found != variables.end() ? std::optional(found->second) : std::nullopt;
    };
    EXPECT_EQ(store::StoreLocation(GetParam().chosen, read), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Location,
    testing::Values(
        LocationCase{"option", {{"PELLUCOR_DATABASE", "/env.db"}}, "/own.db", "/own.db"},
        LocationCase{"pellucor_database", {{"PELLUCOR_DATABASE", "/env.db"}}, {}, "/env.db"},
        LocationCase{"xdg_data_home",
                     {{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}},
                     {},
                     "/data/pellucor/results.db"},
        LocationCase{"relative_xdg_is_ignored",
                     {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}},
                     {},
                     "/h/.local/share/pellucor/results.db"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocationWithoutHome, SaysHowToNameOne) {
    const store::VariableReader none = [](const char*) { return std::nullopt; };
    EXPECT_THROW(store::StoreLocation(std::nullopt, none), store::StoreError);
}

}  // namespace
