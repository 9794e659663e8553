// The result store through its interface, on real SQLite files in a
// temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "report/text.h"
#include "store/result_store.h"

namespace {

namespace fs = std::filesystem;

measure::Measurement SeriesOf(std::int32_t meanMs) {
    measure::Measurement m;
    measure::Series series{.runsMs = std::vector<std::int32_t>(10, meanMs),
                           .runsUs = std::vector<std::int64_t>(10, meanMs * 1000),
                           .meanMs = meanMs,
                           .meanUs = meanMs * 1000};
    m.result = measure::SeriesResult{.series = series};
    m.build = measure::ThisBuild();
    m.measuredAt = "2026-12-01T10:00:00Z";
    m.realtime = true;
    m.conditions = measure::Conditions{};
    m.warnings = {{measure::WarningCode::VirtualMachine, "running in a virtual machine"}};
    return m;
}

std::string Text(const measure::Measurement& measurement) {
    std::ostringstream out;
    report::PrintText(measurement, out);
    return out.str();
}

class Store : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(testing::TempDir()) /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string At(const char* name) const { return (folder / name).string(); }

    fs::path folder;
};

TEST_F(Store, KeepsWhatItIsGivenAndListsNewestFirst) {
    const auto location = At("sub/results.db");
    {
        const auto store = store::OpenStore(location, store::Access::Write);
        EXPECT_EQ(store->Save(SeriesOf(56), "stock"), 1);
        EXPECT_EQ(store->Save(SeriesOf(61), std::nullopt), 2);
        EXPECT_EQ(store->Where(), location);
    }
    const auto store = store::OpenStore(location, store::Access::Read);
    const auto newest = store->Newest(5, std::nullopt, {}).results;
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].id, 2);
    EXPECT_EQ(newest[1].label, "stock");
    EXPECT_EQ(Text(newest[1].measurement), Text(SeriesOf(56)));
    EXPECT_EQ(newest[1].measurement.warnings.front().text, "running in a virtual machine");
    EXPECT_TRUE(store->Newest(5, "per-core", {}).results.empty());
    EXPECT_EQ(store->Newest(1, "series", {}).results.size(), 1u);

    const auto found = store->Find(1);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->saved.measurement.Headline().ms, 56);
    EXPECT_NE(found->printedJson.find(R"("format_version":1)"), std::string::npos);
    EXPECT_FALSE(store->Find(3).has_value());
}

// What the rankings read back must be what they would find in the result.
TEST_F(Store, KeepsTheSummaryTheRankingsRead) {
    measure::Measurement perCore = SeriesOf(56);
    measure::PerCoreResult cpus;
    for (const int cpu : {0, 3}) {
        cpus.cpus.push_back({{.cpu = cpu, .kind = cpu == 0 ? "performance" : "efficiency"},
                             std::get<measure::SeriesResult>(perCore.result).series});
    }
    cpus.cpus[1].series.wrongRuns = {2};
    perCore.result = cpus;
    perCore.host = sys::Host{.name = "node7", .machineId = std::string(64, 'a')};
    perCore.system.processor = "Fixture CPU  ";
    const auto store = store::OpenStore(At("results.db"), store::Access::Write);
    store->Save(SeriesOf(61), std::nullopt);
    store->Save(perCore, std::nullopt);

    const auto page = store->Summaries();
    ASSERT_EQ(page.results.size(), 2u);
    const record::ResultSummary& read = page.results[1];
    const record::ResultSummary expected = record::Summarize(2, perCore);
    EXPECT_EQ(read.id, 2);
    EXPECT_EQ(read.machineKey, expected.machineKey);
    EXPECT_EQ(read.machineName, "node7");
    EXPECT_EQ(read.processor, "Fixture CPU");
    EXPECT_EQ(read.mode, "per-core");
    EXPECT_EQ(read.takenAt, expected.takenAt);
    EXPECT_EQ(read.headlineUs, expected.headlineUs);
    EXPECT_FALSE(read.verified);
    EXPECT_EQ(read.disturbedBy, std::vector{measure::WarningCode::VirtualMachine});
    EXPECT_EQ(read.wrongRunCpus, std::vector<std::optional<int>>{3});
    ASSERT_EQ(read.cpusTimedAlone.size(), 2u);
    EXPECT_EQ(read.cpusTimedAlone[1].cpu, 3);
    EXPECT_EQ(read.cpusTimedAlone[1].kind, "efficiency");
    EXPECT_EQ(read.cpusTimedAlone[1].meanUs, 56'000.0);
    EXPECT_EQ(page.results[0].headlineUs, 61'000.0);
    EXPECT_TRUE(page.results[0].cpusTimedAlone.empty());
}

TEST_F(Store, ReadingNeverCreatesADatabase) {
    const auto location = At("results.db");
    EXPECT_FALSE(store::StoreExists(location));
    EXPECT_THROW(store::OpenStore(location, store::Access::Read), store::StoreError);
    EXPECT_FALSE(fs::exists(location));
}

TEST_F(Store, LeavesAFileThatIsNotItsOwnAsItIs) {
    const auto location = At("notes.db");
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
