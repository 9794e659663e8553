#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/workload.h"
#include "console.h"

namespace {

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

Outcome RunConsole(std::vector<std::string_view> args, console::Environment environment) {
    std::ostringstream out, err;
    const int code = console::Run(args, environment, out, err);
    return {code, out.str(), err.str()};
}

// The real workload, except that run `wrongRun` leaves one element off by
// one bit, as an unstable processor would.
console::Environment WithWrongRun(int wrongRun) {
    console::Environment environment;
    environment.series.workload = [wrongRun, run = 0](bench::TBenchMatrix& m) mutable {
        bench::RunWorkload(m);
        if (++run == wrongRun) m[123][45] = std::nextafter(m[123][45], 0.0);
    };
    return environment;
}

TEST(Console, UnknownOptionPrintsUsageToStderrAndExits2) {
    const auto outcome = RunConsole({"--json", "--fast"}, {});
    EXPECT_EQ(outcome.exitCode, console::Usage);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("unknown option '--fast'"), std::string::npos);
    EXPECT_NE(outcome.err.find("Usage: pellucor-cli"), std::string::npos);
}

TEST(Console, AWrongRunIsNamedAndFailsTheRunner) {
    const auto outcome = RunConsole({"--json"}, WithWrongRun(4));
    EXPECT_EQ(outcome.exitCode, console::WrongResult);
    EXPECT_NE(outcome.err.find("run 4 computed a wrong result"), std::string::npos);
    EXPECT_EQ(outcome.err.find("run 3 "), std::string::npos);
    EXPECT_NE(outcome.out.find("\"verified\":false,\"wrong_runs\":[4]"), std::string::npos);
}

TEST(Console, TextReportListsEveryRunAndTheMean) {
    console::Environment environment;
    environment.cpuModel = "Test CPU @ 1.00GHz";
    const auto outcome = RunConsole({}, environment);
    EXPECT_EQ(outcome.exitCode, console::Success);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("Processor: Test CPU @ 1.00GHz\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("Run 10: "), std::string::npos);
    EXPECT_NE(outcome.out.find("Mean: "), std::string::npos);
    EXPECT_NE(outcome.out.find("All 10 runs computed the known-good result."), std::string::npos);
}

TEST(Console, JsonEscapesTheProcessorName) {
    console::Environment environment = WithWrongRun(0);
    environment.cpuModel = "Odd \"CPU\" \\ model\x01";
    const auto outcome = RunConsole({"--json"}, environment);
    EXPECT_EQ(outcome.exitCode, console::Success);
    EXPECT_NE(outcome.out.find(R"("cpu":"Odd \"CPU\" \\ model\u0001","realtime":false})"), std::string::npos);
}

TEST(CpuModelName, IsTheFirstModelNameLine) {
    std::istringstream cpuinfo(
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
        "model name\t: Intel(R) Xeon(R) Processor\n\nprocessor\t: 1\n"
        "model name\t: Second\n");
    EXPECT_EQ(console::CpuModelName(cpuinfo), "Intel(R) Xeon(R) Processor");
}

TEST(CpuModelName, IsAbsentWhereTheKernelGivesNone) {
    std::istringstream cpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\n");
    EXPECT_EQ(console::CpuModelName(cpuinfo), std::nullopt);
}

}  // namespace
