/*
 * Drives the command line program inside the test process, with string streams in place of its
 * output and error, and judges it by exit code and text. Parsing is tried apart from running,
 * while the running tests pass in an environment whose workload or processor name they have
 * replaced. JSON reports are parsed back rather than compared as text, so their layout is free to
 * change.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/workload.h"
#include "cli/console.h"

namespace {

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

Outcome RunConsole(cli::Options options, const cli::Environment& environment) {
    std::ostringstream out, err;
    const int code = cli::Run(options, environment, out, err);
    return {code, out.str(), err.str()};
}

// Returns the exit code when parsing ends the program, as for help or misuse, and -1 when it
// yields options to run with.
Outcome ParseOnly(std::vector<std::string_view> args) {
    std::ostringstream out, err;
    const auto parsed = cli::ParseCommandLine(args, out, err);
    const int code = std::holds_alternative<int>(parsed) ? std::get<int>(parsed) : -1;
    return {code, out.str(), err.str()};
}

// The real workload, except that run `wrongRun` leaves one element off by
// one bit, as an unstable processor would.
cli::Environment WithWrongRun(int wrongRun) {
    cli::Environment environment;
    // The count lives in the closure, so it begins at zero for each environment built here and
    // must persist from run to run; that is why the lambda is mutable.
    environment.series.workload = [wrongRun, run = 0](bench::TBenchMatrix& m) mutable {
        bench::RunWorkload(m);
        // Counted before the comparison, so runs are numbered from 1. std::nextafter moves the
        // element to the adjacent double towards zero, the least change that a comparison of
        // results has to notice.
        if (++run == wrongRun) m[123][45] = std::nextafter(m[123][45], 0.0);
    };
    return environment;
}

TEST(CommandLine, MisuseGivesOneLineReasonAndExits2) {
    const auto outcome = ParseOnly({"--json", "--fast"});
    EXPECT_EQ(outcome.exitCode, cli::Usage);
    EXPECT_EQ(outcome.out, "");
    // The whole text is compared, so a usage page or a second line after the reason would fail.
    EXPECT_EQ(outcome.err, "pellucor-cli: The following argument was not expected: --fast (see --help)\n");
}

TEST(CommandLine, HelpSaysWhatItDoesAndThatSmallerIsFaster) {
    const auto outcome = ParseOnly({"--help"});
    EXPECT_EQ(outcome.exitCode, cli::Success);
    EXPECT_NE(outcome.out.find("Usage: pellucor-cli"), std::string::npos);
    EXPECT_NE(outcome.out.find("smaller is faster"), std::string::npos);
    EXPECT_EQ(outcome.err, "");
}

TEST(Console, AWrongRunIsNamedAndFailsTheRunner) {
    const auto outcome = RunConsole({.json = true}, WithWrongRun(4));
    EXPECT_EQ(outcome.exitCode, cli::WrongResult);
    EXPECT_NE(outcome.err.find("run 4 computed a wrong result"), std::string::npos);
    // The run before the wrong one must not be blamed; a count from zero would name run 3 here.
    EXPECT_EQ(outcome.err.find("run 3 "), std::string::npos);
    const auto report = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(report["verified"], false);
    EXPECT_EQ(report["wrong_runs"], nlohmann::json::array({4}));
}

TEST(Console, TextReportListsEveryRunAndTheMean) {
    cli::Environment environment;
    environment.cpuModel = "Test CPU @ 1.00GHz";
    const auto outcome = RunConsole({}, environment);
    EXPECT_EQ(outcome.exitCode, cli::Success);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("Processor: Test CPU @ 1.00GHz\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("Run 10: "), std::string::npos);
    EXPECT_NE(outcome.out.find("Mean: "), std::string::npos);
    EXPECT_NE(outcome.out.find("All 10 runs computed the known-good result."), std::string::npos);
}

struct NameCase {
    const char* name;
    std::string cpuModel;
    // Differs from cpuModel where the name has bytes that JSON cannot carry.
    std::string expected;  // as read back from the JSON
};

class JsonProcessorName : public testing::TestWithParam<NameCase> {};

TEST_P(JsonProcessorName, StaysValidJson) {
    cli::Environment environment;
    environment.cpuModel = GetParam().cpuModel;
    const auto outcome = RunConsole({.json = true}, environment);
    EXPECT_EQ(outcome.exitCode, cli::Success);
    // Throws on malformed JSON, which fails the test, so a name that is not escaped properly is
    // caught here.
    const auto report = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(report["cpu"], GetParam().expected);
    EXPECT_EQ(report["realtime"], false);
}

// In the last case 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it. The lone
// byte is expected as U+FFFD, which is EF BF BD in UTF-8, and 0x28 stays as the parenthesis it is.
INSTANTIATE_TEST_SUITE_P(
    Names, JsonProcessorName,
    testing::Values(NameCase{"quotes_and_backslashes", R"(Odd "CPU" \ model)", R"(Odd "CPU" \ model)"},
                    NameCase{"control_characters", "tab\there\x01\n", "tab\there\x01\n"},
                    NameCase{"bytes_that_are_not_utf8", "CPU \xC3\x28 X", "CPU \xEF\xBF\xBD( X"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
