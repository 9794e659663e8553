/*
 * Runs measurements of the console program inside the test process and checks the exit code, the
 * text on each stream and the JSON report. Most tests change the fields of a measure::Machine,
 * such as its CPUs, clocks and workload, hand it to RunConsole with the options as a struct, and
 * read the Outcome, often through JsonOf. Misuse and mode options go through ParseOnly or the
 * parser itself, which stop before anything is measured. Further down, clocks that the fake
 * workload moves on make run times exact, so that verdicts and rounds can be compared with known
 * figures. The last tests need no measurement: they give the timeline recorder and the stress view
 * made-up progress and compare what comes back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/series.h"
#include "bench/workload.h"
#include "cli/command_definition.h"
#include "cli/commands/measure.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/progress.h"
#include "measure/machine.h"
#include "measure/observation.h"
#include "measure/registry.h"
#include "measure/stress.h"
#include "sys/activity.h"
#include "sys/topology.h"
#include "tests/support/known_good_state.h"
#include "tests/support/temp_folder.h"

#ifndef PELLUCOR_FIXTURES
#error "PELLUCOR_FIXTURES must name the folder of the test fixtures"
#endif

namespace {

// The stress tests here keep their journal in a folder of this process's
// own: neither the tester's journal nor another test's running beside them.
class StressJournalOfItsOwn : public testing::Environment {
public:
    // The variable is set for the whole process before the first test runs, and the 1 overwrites a
    // value that the tester's shell may have set. The empty last part of the path gives it a
    // trailing slash. setenv copies the string, so the temporary path may go at the end of the
    // statement.
    void SetUp() override { setenv("PELLUCOR_STATE_DIR", (folder_ / "").c_str(), 1); }

private:
    // A member and no local of SetUp, so that the folder's object lives on while the tests run and
    // not only while the variable is set.
    TempFolder folder_{"state"};
};

// GoogleTest takes ownership of the environment, so nothing here deletes it. The call has to come
// before the tests are run, and initializing a variable of the namespace is what makes it without
// a main of this file's own.
const testing::Environment* const stressJournalOfItsOwn =
    testing::AddGlobalTestEnvironment(new StressJournalOfItsOwn);

// What one call gave back. From RunConsole the exit code is the command's; from ParseOnly it may
// also be -1, which says that the command line was accepted and no exit code came of it.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// A measurement, as pellucor-cli runs it where no command's word is given.
Outcome RunConsole(const cli::SharedOptions& shared, const cli::MeasureCommand::Options& options,
                   const measure::Machine& machine) {
    // Two streams, so that a test can tell the report from messages: JSON on the one must parse
    // even where a wrong run is named on the other.
    std::ostringstream out, err;
    // Each variable looked up through the console is found unset, so that what stands in the
    // tester's shell does not change the output that the tests compare.
    const cli::Console console{.machine = machine,
                               .variable = [](const char*) { return std::nullopt; }};
    // The command is built straight from the options and skips the command line's parser. A test
    // can therefore set any field of the request, and a refusal seen through here comes from
    // running the command, not from parsing its words.
    const int code = cli::RunCommand(
        {.shared = shared,
         .command = std::make_unique<cli::InvocationOf<cli::MeasureCommand>>(options)},
        console, out, err);
    return {code, out.str(), err.str()};
}

// The defaults, which give the text report. Tests that need another shared option, such as quiet,
// write it out at the call.
const cli::SharedOptions InText{};
const cli::SharedOptions InJson{.json = true};

// The parser returns either an exit code, where it has already answered (help or misuse), or the
// parsed command. The second becomes -1, which matches neither Success nor Usage, so a misuse case
// that is wrongly accepted fails on its exit code.
Outcome ParseOnly(std::vector<std::string_view> args) {
    std::ostringstream out, err;
    const auto parsed = cli::ParseCommandLine(args, out, err);
    const int code = std::holds_alternative<int>(parsed) ? std::get<int>(parsed) : -1;
    return {code, out.str(), err.str()};
}

using Json = nlohmann::ordered_json;

// Parsing throws where stdout is no JSON or has more text after the document, and GoogleTest
// reports the exception as a failure. So each use also checks that the report stands alone on
// stdout.
Json JsonOf(const Outcome& outcome) {
    return Json::parse(outcome.out);
}

// The real workload, except that run `wrongRun` leaves one element off by
// one bit, as an unstable processor would.
measure::Machine WithWrongRun(int wrongRun) {
    // Only the workload is replaced; the clocks, the CPUs and the rest keep the defaults of
    // measure::Machine. Tests whose outcome must not depend on this computer start from Machine()
    // below instead.
    measure::Machine environment;
    // The count is kept in the closure itself, which is why the lambda is mutable, and it begins
    // at 1 with the first call. It counts over all CPUs together, so a run is named by its number
    // only where a single series is run.
    environment.workload = [wrongRun, run = 0](bench::TBenchMatrix& m, int) mutable {
        bench::RunWorkload(m);
        if (++run == wrongRun)
            m[123][45] = std::nextafter(m[123][45], 0.0);
    };
    // nextafter towards 0.0 gives the next smaller magnitude, the least error there can be. It
    // would leave an element that is exactly zero as it is, so the element chosen must not be zero
    // in the final state.
    return environment;
}

// One command line that is refused. The name becomes the end of the test's name, so it must be
// unique in its list and hold only letters, digits and underscores.
struct MisuseCase {
    const char* name;
    std::vector<std::string_view> args;
    std::string message;  // between "pellucor-cli: " and " (see --help)"
};

class Misuse : public testing::TestWithParam<MisuseCase> {};

// In Pellucor's own words, never the command-line library's.
TEST_P(Misuse, GivesOneLineReasonAndExits2) {
    // The parser answers for itself, so no machine is needed. For --cpu abc the whole of stderr
    // must be "pellucor-cli: --cpu: 'abc' is not a CPU number (see --help)" and a line break.
    const auto outcome = ParseOnly(GetParam().args);
    EXPECT_EQ(outcome.exitCode, cli::Usage);
    EXPECT_EQ(outcome.out, "");
    // Compared whole and not searched for, so that a second line, a usage text or another
    // library's wording fails the test.
    EXPECT_EQ(outcome.err, "pellucor-cli: " + GetParam().message + " (see --help)\n");
}

// The values at the edge of what is taken are here on purpose: 0 is no result id, no limit and no
// number of series, and 99999999999999999999 is more than 18446744073709551615, the greatest
// number of 64 bits. The kernel lists differ in where the empty name stands, since a lone comma
// names nothing while "x87," names one kernel and then an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Misuse,
    testing::Values(
        MisuseCase{"unknown_option", {"--json", "--fast"}, "no such option or argument: --fast"},
        MisuseCase{"cpu_not_a_number", {"--cpu", "abc"}, "--cpu: 'abc' is not a CPU number"},
        MisuseCase{"cpu_empty", {"--cpu", ""}, "--cpu: '' is not a CPU number"},
        MisuseCase{"cpu_negative", {"--cpu", "-3"}, "--cpu: '-3' is not a CPU number"},
        MisuseCase{"compare_one_id",
                   {"compare", "1"},
                   "compare takes two result ids: pellucor-cli compare ID ID"},
        MisuseCase{"show_no_id", {"show"}, "show takes one result id: pellucor-cli show ID"},
        MisuseCase{"id_beyond_64_bits",
                   {"show", "99999999999999999999"},
                   "id: '99999999999999999999' is not a result id"},
        MisuseCase{"id_zero", {"show", "0"}, "id: '0' is not a result id"},
        MisuseCase{"limit_zero",
                   {"history", "--limit", "0"},
                   "--limit: '0' is not a whole number of 1 or more"},
        MisuseCase{"unknown_mode",
                   {"history", "--mode", "turbo"},
                   "--mode: 'turbo' is not a mode (series, per-core, all-cores, stress)"},
        MisuseCase{"two_modes",
                   {"--per-core", "--all-cores"},
                   "--per-core and --all-cores cannot be given together"},
        MisuseCase{"no_series", {"--series", "0"}, "--series: '0' is not a number of series"},
        MisuseCase{"page_of_a_list",
                   {"history", "--html", "list.html"},
                   "history and --html cannot be given together"},
        MisuseCase{"series_of_a_stress_test",
                   {"--stress", "10", "--series", "2"},
                   "--stress and --series cannot be given together"},
        MisuseCase{"unknown_pattern",
                   {"--stress", "10", "--pattern", "waves"},
                   "--pattern: 'waves' is not a pattern (steady, bursts)"},
        MisuseCase{"warmup_not_a_duration",
                   {"--per-core", "--warmup", "soon"},
                   "--warmup: 'soon' is not a duration: give seconds (90, 90s) or hours, minutes "
                   "and seconds (15m, 2h, 1h30m)"},
        MisuseCase{
            "cycle_of_another_mode", {"--per-core", "--cycle", "5"}, "--cycle requires --stress"},
        MisuseCase{"saved_system_report",
                   {"--system", "--save"},
                   "--system and --save cannot be given together"},
        MisuseCase{"metrics_of_a_saved_result",
                   {"show", "1", "--prometheus", "show.prom"},
                   "show and --prometheus cannot be given together"},
        // A list never takes the option after it, nor a name that is none.
        MisuseCase{"kernels_of_no_name_before_an_option",
                   {"--stress", "5", "--kernels", ",", "-q"},
                   "--kernels: ',' names nothing: give names separated by commas"},
        MisuseCase{"kernels_of_no_name_joined_to_the_option",
                   {"--stress", "5", "--kernels=,", "-q"},
                   "--kernels: ',' names nothing: give names separated by commas"},
        MisuseCase{"kernels_empty",
                   {"--stress", "5", "--kernels", ""},
                   "--kernels: '' names nothing: give names separated by commas"},
        MisuseCase{"kernels_with_an_empty_name",
                   {"--stress", "5", "--kernels", "x87,,avx2"},
                   "--kernels: 'x87,,avx2' has an empty name: give names separated by commas"},
        MisuseCase{"kernels_ending_in_a_comma",
                   {"--stress", "5", "--kernels", "x87,"},
                   "--kernels: 'x87,' has an empty name: give names separated by commas"},
        MisuseCase{"kernels_left_out_before_an_option",
                   {"--stress", "5", "--kernels", "-q"},
                   "--kernels: '-q' begins with '-', as an option does: give names separated by "
                   "commas"},
        MisuseCase{"kernels_left_out_at_the_end",
                   {"--stress", "5", "--kernels"},
                   "--kernels takes one value: --kernels K,K..."},
        MisuseCase{"kernels_as_two_arguments",
                   {"--stress", "5", "--kernels", "x87", "avx2"},
                   "no such option or argument: avx2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each mode option's command-line option, with a value it takes.
struct ModeOptionArgs {
    // The enumerator that a mode's set of taken options is asked about.
    measure::ModeOption option;
    // The option's word comes first, then a valid value where it takes one. The refusal test looks
    // for the first entry in the message, so the order matters, and an invalid value would be
    // refused for the wrong reason.
    std::vector<std::string_view> args;
};

// Written out by hand, so an option added to the enumeration needs a row here as well.
// EveryOneIsTried fails until it has one.
const ModeOptionArgs EveryModeOption[]{
    {measure::ModeOption::Cycle, {"--cycle", "1"}},
    {measure::ModeOption::StopOnError, {"--stop-on-error"}},
    {measure::ModeOption::Resume, {"--resume"}},
    {measure::ModeOption::Kernels, {"--kernels", "x87"}},
    {measure::ModeOption::Pattern, {"--pattern", "bursts"}},
    {measure::ModeOption::Memory, {"--memory", "64M"}},
    {measure::ModeOption::Series, {"--series", "2"}},
    {measure::ModeOption::Warmup, {"--warmup", "1s"}},
};

// How the command line chooses the mode; the series also without an option.
std::vector<std::vector<std::string_view>> WaysToChoose(const measure::ModeInfo& mode) {
    // Starts with the mode's own option and adds the value it needs, so that the line is valid
    // before a test adds anything: a mode that takes a duration becomes, for stress, --stress 10,
    // which is ten seconds.
    std::vector<std::string_view> chosen{mode.option};
    switch (mode.value) {
    // CPU 0 need not be one this process may run on. Only the words are parsed here, and whether
    // the CPU is allowed is asked when the command runs.
    case measure::OptionValue::Cpu: chosen.push_back("0"); break;
    case measure::OptionValue::Duration: chosen.push_back("10"); break;
    case measure::OptionValue::None: break;
    }
    // The mode that the options hold by default can be chosen in two ways, by its option or by no
    // words at all. The empty list stands for the second, so that a mode option given alone is
    // tried too.
    if (mode.name == cli::MeasureCommand::Options{}.mode) {
        return {chosen, {}};
    }
    // Any other mode has just the one way, returned as a list of a single command line.
    return {chosen};
}

// Guards the table above: without it, an option left out of the table would go untested with no
// sign of it.
TEST(ModeOptions, EveryOneIsTried) {
    std::set<measure::ModeOption> listed;
    for (const auto& [option, args] : EveryModeOption) {
        // A set, so that a row written twice counts once and cannot make up for one that is
        // missing.
        listed.insert(option);
    }
    // Count is taken as the number of options, which holds while it stands last in the enumeration
    // and the others count up from zero.
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(measure::ModeOption::Count));
}

// The command line takes a mode option with the modes that declare it, and
// refuses it in one line with every other.
TEST(ModeOptions, AreTakenWithTheModesThatDeclareThemAlone) {
    // Tries each pair of a mode and a mode option. What is expected comes from the mode's own
    // declaration, so a new mode, or one that takes a further option, is covered without a change
    // here.
    for (const measure::ModeInfo& mode : measure::Registry::Infos) {
        for (auto args : WaysToChoose(mode)) {
            for (const auto& [option, optionArgs] : EveryModeOption) {
                // A copy for each option, or the options of earlier rounds would pile up on the
                // same command line.
                auto given = args;
                given.insert(given.end(), optionArgs.begin(), optionArgs.end());
                SCOPED_TRACE(testing::PrintToString(given));
                std::ostringstream out, err;
                const auto parsed = cli::ParseCommandLine(given, out, err);
                // A declared option has to parse and that is all: its effect on the measurement is
                // for other tests to check.
                if (mode.takes.Has(option)) {
                    EXPECT_TRUE(std::holds_alternative<cli::ParsedCommandLine>(parsed))
                        << err.str();
                    continue;
                }
                // An assertion that ends the test, since std::get on the next line would throw if
                // the parser had accepted the pair.
                ASSERT_TRUE(std::holds_alternative<int>(parsed));
                EXPECT_EQ(std::get<int>(parsed), cli::Usage);
                EXPECT_TRUE(err.str().ends_with(" (see --help)\n")) << err.str();
                // Just one line break: the reason and the hint at the help share one line.
                EXPECT_EQ(std::ranges::count(err.str(), '\n'), 1) << err.str();
                // The message has to name the option that does not fit. --per-core with --cycle 1
                // is refused with "--cycle requires --stress", in which --cycle is found.
                EXPECT_NE(err.str().find(optionArgs.front()), std::string::npos) << err.str();
            }
        }
    }
}

// Which options exclude which is said once, not on every mode's line.
TEST(CommandLine, HelpListsEachOptionPlainly) {
    // The page is taken whole as one string, so the words are looked for on each option's line and
    // around them.
    const auto outcome = ParseOnly({"--help"});
    EXPECT_EQ(outcome.out.find("Excludes"), std::string::npos);
    EXPECT_EQ(outcome.out.find("Needs"), std::string::npos);
    // The two searches before this would also succeed on an empty page. These show that the
    // options are listed, with the names of their values.
    EXPECT_NE(outcome.out.find("--stress TIME"), std::string::npos);
    EXPECT_NE(outcome.out.find("--cpu N"), std::string::npos);
}

TEST(CommandLine, HelpSaysWhatItDoesAndThatSmallerIsFaster) {
    const auto outcome = ParseOnly({"--help"});
    EXPECT_EQ(outcome.exitCode, cli::Success);
    EXPECT_NE(outcome.out.find("Usage: pellucor-cli"), std::string::npos);
    EXPECT_NE(outcome.out.find("smaller is faster"), std::string::npos);
    // Help that was asked for is output and no error: it goes to stdout with the exit code of
    // success and leaves stderr empty.
    EXPECT_EQ(outcome.err, "");
}

TEST(Console, AWrongRunIsNamedAndFailsTheRunner) {
    // The real engine computes here, in the default mode of one series, so the comparison with the
    // known-good result is tested on a matrix that was truly worked out and is off in one element.
    const auto outcome = RunConsole(InJson, {}, WithWrongRun(4));
    EXPECT_EQ(outcome.exitCode, cli::Failed);
    EXPECT_NE(outcome.err.find("run 4 computed a wrong result"), std::string::npos);
    // The run before the wrong one must not be blamed. The space after the number keeps the search
    // from finding a longer number that begins with 3.
    EXPECT_EQ(outcome.err.find("run 3 "), std::string::npos);
    const auto report = JsonOf(outcome);
    EXPECT_EQ(report["verified"], false);
    // Runs are counted from 1 in the report, as in the message, so the fourth call of the workload
    // is the 4 in the list.
    EXPECT_EQ(report["wrong_runs"], Json::array({4}));
}

TEST(Console, TextReportListsEveryRunAndTheMean) {
    measure::Machine environment;
    // A fixed processor name, so that the line of the header can be compared in full on whatever
    // computer the test runs.
    environment.systemReport = [] { return sys::SystemReport{.processor = "Test CPU @ 1.00GHz"}; };
    environment.realtimeGranted = [] { return true; };
    // Quiet: whatever this machine does meanwhile is not this test's business.
    const auto outcome = RunConsole({.quiet = true}, {}, environment);
    EXPECT_EQ(outcome.exitCode, cli::Success);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("Processor: Test CPU @ 1.00GHz\n"), std::string::npos);
    // The tenth is the last run of a series, so finding it shows that the list was printed to its
    // end.
    EXPECT_NE(outcome.out.find("Run 10: "), std::string::npos);
    EXPECT_NE(outcome.out.find("Mean: "), std::string::npos);
    EXPECT_NE(outcome.out.find("All 10 runs computed the known-good result."), std::string::npos);
}

// A processor name as the system might give it. The string is handed on as raw bytes, so it may
// hold what neither JSON nor UTF-8 allows as it stands.
struct NameCase {
    const char* name;
    std::string cpuModel;
    std::string expected;  // as read back from the JSON
};

class JsonProcessorName : public testing::TestWithParam<NameCase> {};

TEST_P(JsonProcessorName, StaysValidJson) {
    // Starts from the plain machine and gives only the system report, so these cases run the real
    // workload.
    measure::Machine environment;
    environment.systemReport = [name = GetParam().cpuModel] {
        return sys::SystemReport{.processor = name};
    };
    const auto outcome = RunConsole(InJson, {}, environment);
    EXPECT_EQ(outcome.exitCode, cli::Success);
    // The parse is half of the test: an unescaped quote, a bare control character or an invalid
    // byte in the output would make it throw.
    const auto report = JsonOf(outcome);
    EXPECT_EQ(report["system"]["processor"], GetParam().expected);
    // Nothing here sets realtimeGranted, and the report then says false. That differs from null,
    // which a stress test gives.
    EXPECT_EQ(report["system"]["realtime"], false);
}

// In the last name, C3 announces a character of two bytes but 28, a "(", cannot be its second. The
// C3 is read back as the replacement character, the bytes EF BF BD, and the "(" stays. The first
// two names must come back unchanged, since escaping is undone by reading.
INSTANTIATE_TEST_SUITE_P(
    Names, JsonProcessorName,
    testing::Values(NameCase{"quotes_and_backslashes", R"(Odd "CPU" \ model)",
                             R"(Odd "CPU" \ model)"},
                    NameCase{"control_characters", "tab\there\x01\n", "tab\there\x01\n"},
                    NameCase{"bytes_that_are_not_utf8", "CPU \xC3\x28 X", "CPU \xEF\xBF\xBD( X"}),
    [](const auto& info) { return std::string(info.param.name); });

// CPUs of two kinds, from a recorded topology. Nine are asked for, but the results built on it
// hold CPUs 0 to 6, which makes 7 a CPU that the process may not run on. CPUs 0 and 1 share a
// performance core, and CPU 5 is an efficiency core of its own.
std::vector<sys::LogicalCpu> HybridCpus() {
    const auto topology =
        sys::Topology::FromXml(std::string(PELLUCOR_FIXTURES) + "/hybrid-topology.xml");
    return topology.Cpus({0, 1, 2, 3, 4, 5, 6, 7, 8});
}

// One package with two cores of one thread each: CPUs 0 and 1 are of one kind and share no core,
// so neither differs from the other except by what a test makes it do.
std::vector<sys::LogicalCpu> TwoCpus() {
    return sys::Topology::FromSynthetic("pack:1 core:2 pu:1").Cpus({0, 1});
}

// Runs end in the known-good state at once, except on the CPUs in
// `wrongOn`, whose every run is one bit off.
measure::Machine Machine(std::vector<sys::LogicalCpu> cpus, std::set<int> wrongOn = {}) {
    // The base of the tests that follow: the engine is not run, so a series takes next to no time
    // and its result is decided by the test. Tests that need exact times put their own clocks and
    // workload over the ones set here.
    measure::Machine environment;
    environment.cpus = std::move(cpus);
    // No /proc or /sys to read, and threads that ran throughout their runs:
    // how busy this machine is decides no test.
    environment.root = std::filesystem::path(testing::TempDir()) / "no_such_root";
    // The thread's own time is read from the clock that goes on regardless. A run's thread time
    // then comes out about as long as the run itself, which leaves nothing for other tasks to have
    // taken.
    environment.readThreadCpuNs = bench::SteadyClockNs;
    // The set is captured by copy, since the machine is returned and used after this function has
    // ended.
    environment.workload = [wrongOn](bench::TBenchMatrix& m, int cpu) {
        // The whole matrix is assigned, so a run does not depend on what the one before it left
        // there.
        m = KnownGoodFinalState();
        if (wrongOn.contains(cpu))
            m[7][7] = std::nextafter(m[7][7], 0.0);
    };
    return environment;
}

// Without a cycle the test loads every CPU given at the same time; tests that want turns set
// request.cycle on what this returns.
cli::MeasureCommand::Options StressFor(int seconds) {
    return {.mode = "stress", .request = {.stressDuration = std::chrono::seconds(seconds)}};
}

// The codes in the report's order, so that a comparison with a list also checks which warning
// comes first.
std::vector<std::string> Codes(const Json& warnings) {
    std::vector<std::string> codes;
    for (const auto& warning : warnings)
        codes.push_back(warning["code"].get<std::string>());
    return codes;
}

// Also in the report's order. Many tests compare this list before they index the entries, because
// the position is used as the CPU's number afterwards.
std::vector<int> Cpus(const Json& entries) {
    std::vector<int> cpus;
    for (const auto& entry : entries)
        cpus.push_back(entry["cpu"].get<int>());
    return cpus;
}

TEST(Cpu, OutsideTheAllowedSetExits2ListingThem) {
    // The words would have parsed, since 7 is a CPU number; it is the machine's list of CPUs that
    // refuses it. The exit code is nevertheless the one of misuse, and nothing is printed as a
    // result.
    const auto outcome = RunConsole(InText, {.request = {.cpu = 7}}, Machine(HybridCpus()));
    EXPECT_EQ(outcome.exitCode, cli::Usage);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "pellucor-cli: --cpu 7: this process may not run on CPU 7 (allowed: 0-6)\n");
}

TEST(Cpu, PinsTheSeriesAndSaysWhere) {
    auto environment = Machine(HybridCpus());
    std::vector<int> pinned;
    // Records the request instead of pinning, and returns true to say it worked. The test thus
    // runs on a computer that has no CPU 4.
    environment.pinCallingThread = [&pinned](int cpu) {
        pinned.push_back(cpu);
        return true;
    };
    const auto outcome = RunConsole(InJson, {.request = {.cpu = 4}}, environment);
    EXPECT_EQ(outcome.exitCode, cli::Success);
    // One entry for ten runs: the series is pinned once, before it starts, and not again for each
    // run.
    EXPECT_EQ(pinned, std::vector<int>{4});
    const auto report = JsonOf(outcome);
    EXPECT_EQ(report["pinned_cpu"], 4);
    EXPECT_EQ(report["runs_ms"].size(), 10u);
    EXPECT_EQ(report["verified"], true);
}

TEST(PerCore, MapsEveryCpuWithItsCoreAndKind) {
    // The kinds, cores and siblings below are those of the recorded topology, whatever processor
    // the test runs on.
    const auto outcome = RunConsole(InJson, {.mode = "per-core"}, Machine(HybridCpus()));
    EXPECT_EQ(outcome.exitCode, cli::Success);
    const auto report = JsonOf(outcome);
    // Ends the test if it fails, since the lines after it take entry 1 for CPU 1 and entry 5 for
    // CPU 5.
    ASSERT_EQ(Cpus(report["cpus"]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(report["cpus"][1]["kind"], "performance");
    EXPECT_EQ(report["cpus"][1]["core_type"], "IntelCore");
    EXPECT_EQ(report["cpus"][1]["efficiency"], 1);
    // The siblings are the other CPUs of the same core: CPU 1 lists 0 and not itself, and a core
    // of one thread has an empty list rather than none.
    EXPECT_EQ(report["cpus"][1]["siblings"], Json::array({0}));
    EXPECT_EQ(report["cpus"][1]["core"], 0);
    EXPECT_EQ(report["cpus"][5]["kind"], "efficiency");
    EXPECT_EQ(report["cpus"][5]["core_type"], "IntelAtom");
    EXPECT_EQ(report["cpus"][5]["siblings"], Json::array());
    // Cores are counted apart from CPUs, so CPU 5 is on core 3 and the two numbers must not be
    // mixed up.
    EXPECT_EQ(report["cpus"][5]["core"], 3);
    EXPECT_EQ(report["cpus"][5]["package"], 0);
    for (const auto& entry : report["cpus"]) {
        EXPECT_EQ(entry["runs_ms"].size(), 10u);
        EXPECT_EQ(entry["verified"], true);
    }
    // Only that they are there: the times come from a real clock over a fake workload, so which
    // CPU is the fastest is chance.
    EXPECT_TRUE(report.contains("fastest") && report.contains("slowest"));
    EXPECT_GE(report["mean_spread"].get<double>(), 0.0);
}

TEST(PerCore, TextTableShowsTheKinds) {
    // The same machine as in the JSON test; the hybrid one is needed for the table to have two
    // kinds to show.
    const auto outcome = RunConsole(InText, {.mode = "per-core"}, Machine(HybridCpus()));
    EXPECT_EQ(outcome.exitCode, cli::Success);
    EXPECT_NE(outcome.out.find("Kind"), std::string::npos);
    EXPECT_NE(outcome.out.find("performance"), std::string::npos);
    EXPECT_NE(outcome.out.find("efficiency"), std::string::npos);
    // Which words follow depends on whether the rounds part the CPUs: runs
    // on a fixture clock decide nothing about them.
    EXPECT_NE(outcome.out.find("pread "), std::string::npos) << outcome.out;
}

TEST(AllCores, RunsEveryCpuAtOnceAfterTheFirstAlone) {
    const auto outcome = RunConsole(InJson, {.mode = "all-cores"}, Machine(HybridCpus()));
    EXPECT_EQ(outcome.exitCode, cli::Success);
    const auto report = JsonOf(outcome);
    // The first CPU of the list runs alone before all run together. Its figure is what the
    // multi-core ratio compares with, and it appears both here and among the CPUs.
    EXPECT_EQ(report["single"]["cpu"], 0);
    EXPECT_EQ(report["single"]["verified"], true);
    EXPECT_EQ(Cpus(report["cpus"]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    // The workload does almost nothing, so the mean is close to nothing and only its type can be
    // checked.
    EXPECT_TRUE(report["all_core_mean_ms"].is_number_integer());
    EXPECT_TRUE(report.contains("multi_core_ratio"));
}

// One mode and the words by which it must name the wrong CPU.
struct WrongCpuCase {
    const char* name;
    std::string_view mode;
    // Each run of CPU 1 is wrong, so the cases may look for different ones: the first run per core
    // and the tenth on all cores. Under stress only run 1 can be named, because the CPU is not
    // used again after it.
    std::string message;  // on stderr
};

class WrongCpu : public testing::TestWithParam<WrongCpuCase> {};

// CPU 1 computes every run one bit off; the runner names it and fails.
TEST_P(WrongCpu, IsNamedAndFailsTheRunner) {
    cli::MeasureCommand::Options options{.mode = GetParam().mode};
    // The stress mode needs to be told how long to run; the other modes have a fixed amount of
    // work.
    if (GetParam().mode == "stress")
        options.request.stressDuration = std::chrono::seconds(1);
    const auto outcome = RunConsole(InJson, options, Machine(TwoCpus(), {1}));
    EXPECT_EQ(outcome.exitCode, cli::Failed);
    EXPECT_NE(outcome.err.find(GetParam().message), std::string::npos) << outcome.err;
    // CPU 0 computed rightly and must not be mentioned on stderr at all, so a message that blames
    // the whole machine fails too.
    EXPECT_EQ(outcome.err.find("CPU 0"), std::string::npos) << outcome.err;
    const auto report = JsonOf(outcome);
    EXPECT_EQ(report["verified"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WrongCpu,
    testing::Values(WrongCpuCase{"per_core", "per-core", "CPU 1, run 1 computed a wrong result"},
                    WrongCpuCase{"all_cores", "all-cores", "CPU 1, run 10 computed a wrong result"},
                    WrongCpuCase{
                        "stress", "stress",
                        "CPU 1 computed a wrong result in its run 1 at 0:00 into the test; "
                        "it is not used again"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stress, EveryCpuRunsAndIsVerified) {
    // Two separate tests of a second each, one for the text and one for the JSON. Their counts
    // differ, so no number of one is compared with the other.
    const auto outcome = RunConsole(InText, StressFor(1), Machine(TwoCpus()));
    EXPECT_EQ(outcome.exitCode, cli::Success);
    EXPECT_NE(outcome.out.find("Stable: every CPU computed every unit right."), std::string::npos);
    const auto report = JsonOf(RunConsole(InJson, StressFor(1), Machine(TwoCpus())));
    EXPECT_EQ(Cpus(report["cpus"]), (std::vector<int>{0, 1}));
    for (const auto& cpu : report["cpus"]) {
        EXPECT_GT(cpu["runs_verified"].get<int>(), 0);
        EXPECT_EQ(cpu["result"], "passed");
    }
    // The test may run over its time, because a run under way is finished, but not end before it.
    EXPECT_GE(report["duration_s"].get<double>(), 1.0);
    EXPECT_EQ(report["interrupted"], false);
    // The header names the kernels it ran; beside others, the mean is the
    // workload's alone, and says so.
    std::string ran;
    // Rebuilds the header's list from the JSON, as in "x87, integer" for two kernels. The names
    // are read and not written out, so the check holds for whichever kernels the machine runs when
    // none are asked for.
    for (const auto& kernel : report["cpus"][0]["kernels"]) {
        ran += (ran.empty() ? "" : ", ") + kernel["name"].get<std::string>();
    }
    EXPECT_NE(outcome.out.find("\nKernels: " + ran), std::string::npos) << outcome.out;
    // Both sides are yes or no: the note must be there when other kernels ran and must be missing
    // when x87 ran alone, where it would say nothing.
    EXPECT_EQ(
        outcome.out.find("Mean ms is of the runs of the x87 workload alone") != std::string::npos,
        ran != "x87")
        << outcome.out;
}

TEST(Stress, AFailedCpuStopsWhileTheOthersGoOn) {
    const auto report = JsonOf(RunConsole(InJson, StressFor(1), Machine(TwoCpus(), {1})));
    EXPECT_EQ(report["cpus"][1]["result"], "failed");
    // A single entry, though each run of CPU 1 would be wrong: the first one takes the CPU out of
    // the test, before any run of it was verified.
    EXPECT_EQ(report["cpus"][1]["wrong_runs"], Json::array({1}));
    EXPECT_EQ(report["cpus"][1]["runs_verified"], 0);
    EXPECT_GT(report["cpus"][0]["runs_verified"].get<int>(), 1);
    // The failure of one CPU leaves the verdict of the other alone, and the test goes on for its
    // full second.
    EXPECT_EQ(report["cpus"][0]["verdict"]["verdict"], "ok") << report["cpus"][0]["verdict"];
    EXPECT_GE(report["duration_s"].get<double>(), 1.0);
}

TEST(Stress, StopOnErrorEndsTheTestAtTheFirstWrongResult) {
    // Thirty seconds are asked for so that an early end can be told from a full test. The test
    // itself is over soon, since CPU 1 is wrong from its first run.
    auto options = StressFor(30);
    options.request.stopOnError = true;
    const auto outcome = RunConsole(InJson, options, Machine(TwoCpus(), {1}));
    EXPECT_EQ(outcome.exitCode, cli::Failed);
    const auto report = JsonOf(outcome);
    EXPECT_LT(report["duration_s"].get<double>(), 30.0);
    EXPECT_EQ(report["cpus"][1]["result"], "failed");
}

TEST(Stress, CycleModeTakesOneCpuAtATimeAndSkipsAFailedOne) {
    auto options = StressFor(3);
    // Three seconds of one-second turns are enough for the three CPUs kept below, and a shorter
    // test would be refused.
    options.request.cycle = std::chrono::seconds(1);
    auto environment = Machine(HybridCpus(), {0});
    // Keeps CPUs 0, 1 and 2 of the hybrid machine, the first of which computes wrongly.
    environment.cpus.resize(3);
    std::atomic<int> running{0}, mostAtOnce{0};
    // A copy taken before the field is replaced. Calling environment.workload from inside the new
    // lambda would call the lambda itself without end.
    const auto workload = environment.workload;
    environment.workload = [&, workload](bench::TBenchMatrix& m, int cpu) {
        // Counts the calls under way, up before the work and down after it, and keeps the highest
        // count. With one CPU at a time it stays at 1.
        mostAtOnce = std::max(mostAtOnce.load(), ++running);
        workload(m, cpu);
        --running;
    };
    const auto report = JsonOf(RunConsole(InJson, options, environment));
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_EQ(report["cycle_s"], 1);
    EXPECT_EQ(report["cpus"][0]["result"], "failed");
    // One wrong run only: later turns pass over the failed CPU instead of trying it again.
    EXPECT_EQ(report["cpus"][0]["wrong_runs"], Json::array({1}));
    // CPU 0 failed at once, so CPU 1 had the first second and CPU 2 the next.
    EXPECT_EQ(report["cpus"][1]["result"], "passed");
    EXPECT_EQ(report["cpus"][2]["result"], "passed");
}

TEST(Stress, TooShortToReachEveryCpuInTurnIsRefused) {
    auto options = StressFor(4);
    // Four seconds hold one turn of four seconds, which reaches one of the two CPUs. Each needs a
    // turn, so the least the message can ask for is 2 times 4, or 8 seconds.
    options.request.cycle = std::chrono::seconds(4);
    const auto outcome = RunConsole(InText, options, Machine(TwoCpus()));
    EXPECT_EQ(outcome.exitCode, cli::Usage);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "pellucor-cli: --stress 4s with --cycle 4s reaches only 1 of the 2 CPUs: give "
              "--stress at least 8s\n");
}

// Stopped at CPU 0's first wrong run, the test never reached CPU 1: that CPU
// is not tested, never passed.
TEST(Stress, ACpuNeverReachedIsReportedAsNotTested) {
    auto options = StressFor(30);
    // Thirty seconds hold three turns of ten, enough for two CPUs, so the request is accepted. It
    // is stopOnError that keeps CPU 1 from its turn.
    options.request.cycle = std::chrono::seconds(10);
    options.request.stopOnError = true;
    const auto text = RunConsole(InText, options, Machine(TwoCpus(), {0}));
    EXPECT_EQ(text.exitCode, cli::Failed);
    // The row is compared to its end: no verified run, dashes for the figures and the word
    // untested, so that no zero looks like a time.
    EXPECT_NE(text.out.find("   1              0        -     -    -  -          untested -\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Not stable: CPU 0 computed wrongly.\nNot tested: CPU 1"),
              std::string::npos)
        << text.out;
    const auto report = JsonOf(RunConsole(InJson, options, Machine(TwoCpus(), {0})));
    EXPECT_EQ(report["cpus"][1]["result"], "not_tested");
    // The CPUs that were not reached have a list apart from the failed ones, since a reader must
    // not take one for the other.
    EXPECT_EQ(report["untested_cpus"], Json::array({1}));
    EXPECT_EQ(report["failed_cpus"], Json::array({0}));
}

struct KernelRequestCase {
    const char* name;
    // An empty list asks for no kernel by name and leaves the choice to the machine.
    std::vector<std::string> kernels;
    int exitCode;
    // For a refused name the text here stops inside the line, so only the beginning is compared.
    // Empty means that stderr must be empty too, which the count of line breaks checks.
    std::string err;                      // how its one line begins
    std::vector<std::string> kernelsRun;  // by CPU 0, where it ran
};

class StressKernelRequest : public testing::TestWithParam<KernelRequestCase> {};

// On a processor without AVX-512: a kernel it lacks is skipped with why,
// and one line refuses a request left with none, or with an unknown name.
TEST_P(StressKernelRequest, RunsWhatItCanOrRefusesInOneLine) {
    auto options = StressFor(1);
    options.request.kernels = GetParam().kernels;
    auto environment = Machine(TwoCpus());
    // Takes the feature away whether or not it was there, so the cases for a missing AVX-512 come
    // out alike on every processor.
    environment.features = environment.features.Without(sys::CpuFeature::Avx512F);
    const auto outcome = RunConsole(InJson, options, environment);
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode);
    // One line or none; the known names go on with any kernel added later.
    EXPECT_EQ(outcome.err.substr(0, GetParam().err.size()), GetParam().err);
    EXPECT_EQ(std::ranges::count(outcome.err, '\n'), GetParam().err.empty() ? 0 : 1) << outcome.err;
    // A refused request printed no report, and parsing the empty output would throw, so the case
    // ends here.
    if (GetParam().exitCode != cli::Success) {
        EXPECT_EQ(outcome.out, "");
        return;
    }
    std::vector<std::string> run;
    const auto report = JsonOf(outcome);
    for (const auto& kernel : report["cpus"][0]["kernels"]) {
        run.push_back(kernel["name"].get<std::string>());
        // A kernel that is listed must have done verified work; being named in the report is not
        // enough.
        EXPECT_GT(kernel["units_verified"].get<int>(), 0) << run.back();
    }
    // The order counts: integer and x87 asked for in that order are run and listed as x87,
    // integer.
    EXPECT_EQ(run, GetParam().kernelsRun);
}

// The cases follow what is left of the request. With avx512 and integer one kernel remains, so the
// test runs and a line says what was skipped; with avx512 alone none remains and the request is
// refused. An unknown name refuses the request even beside a known one.
INSTANTIATE_TEST_SUITE_P(
    Requests, StressKernelRequest,
    testing::Values(
        KernelRequestCase{"the_machines_own", {}, cli::Success, "", {"x87"}},
        KernelRequestCase{"named_in_the_registrys_order",
                          {"integer", "x87"},
                          cli::Success,
                          "",
                          {"x87", "integer"}},
        KernelRequestCase{"one_it_lacks_is_skipped",
                          {"avx512", "integer"},
                          cli::Success,
                          "pellucor-cli: the avx512 kernel is skipped: this processor has no "
                          "AVX-512\n",
                          {"integer"}},
        KernelRequestCase{"none_left",
                          {"avx512"},
                          cli::Usage,
                          "pellucor-cli: none of the stress kernels asked for runs on this "
                          "processor\n",
                          {}},
        KernelRequestCase{"unknown",
                          {"x87", "sse"},
                          cli::Usage,
                          "pellucor-cli: no stress kernel named sse: known are x87, avx2, avx512, "
                          "integer",
                          {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal and the exit code it must lead to.
struct InterruptCase {
    const char* name;
    int signal;
    // By the shell's convention this is 128 plus the signal's number: 130 for SIGINT, which is 2,
    // and 143 for SIGTERM, which is 15.
    int exitCode;
};

class StressInterrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(StressInterrupt, EndsWithTheSummaryAndTheSignalsExitCode) {
    auto environment = Machine(TwoCpus());
    // Taken before the test starts, so the 300 milliseconds below include setting it up.
    const auto start = std::chrono::steady_clock::now();
    bool caught = false;
    // Replaces the installing of signal handlers, and so no real signal is sent to the test
    // process. The flag shows that the program asked to catch them.
    environment.catchInterrupts = [&caught] { caught = true; };
    // What the program asks to learn of a signal: 0 stands for none, and after 300 milliseconds
    // the answer stays the signal. By then CPU 0 must have verified runs, which the last check
    // needs.
    environment.pendingInterrupt = [&] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)
                   ? GetParam().signal
                   : 0;
    };
    const auto outcome = RunConsole(InJson, StressFor(60), environment);
    EXPECT_TRUE(caught);
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode);
    const auto report = JsonOf(outcome);
    // An interrupted test still prints its whole report, with the time it really ran instead of
    // the 60 seconds asked for.
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_LT(report["duration_s"].get<double>(), 60.0);
    EXPECT_GT(report["cpus"][0]["runs_verified"].get<int>(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StressInterrupt,
                         testing::Values(InterruptCase{"ctrl_c", SIGINT, 130},
                                         InterruptCase{"sigterm", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stress, NeitherRaisesThePriorityNorClaimsRealtime) {
    auto environment = Machine(TwoCpus());
    bool raised = false;
    environment.raisePriority = [&raised] { raised = true; };
    // Real-time priority would be granted if it were asked for, so the null below shows that a
    // stress test does not ask, and not that it was denied.
    environment.realtimeGranted = [] { return true; };
    const auto report = JsonOf(RunConsole(InJson, StressFor(1), environment));
    EXPECT_FALSE(raised);
    EXPECT_EQ(report["system"]["realtime"], nullptr);
}

// Every reading a millisecond after the one before, whichever thread reads:
// runs of exactly one millisecond, which spread not at all.
std::int64_t SteppingClockNs() {
    // The counter is shared by all threads and tests of the process and is not set back, so only
    // the difference of two readings has a meaning. The atomic keeps two threads from getting the
    // same reading.
    static std::atomic<std::int64_t> readings{0};
    return ++readings * 1'000'000;
}

// A machine that draws known warnings: the hypervisor gives virtual_machine, and real-time
// priority, which nothing here grants, gives no_realtime where a mode asks for it. Its runs take
// the same time, so no warning of a spread joins them.
measure::Machine VirtualMachine() {
    auto environment = Machine(TwoCpus());
    environment.readClockNs = SteppingClockNs;
    environment.readThreadCpuNs = SteppingClockNs;
    environment.systemReport = [] {
        sys::SystemReport report;
        report.allowedCpus = {0, 1};
        report.hypervisor = {.present = true, .name = "KVM"};
        return report;
    };
    // 1,800,000,000 seconds after the start of 1970 is 2027-01-15 at 08:00:00 UTC, the time that
    // the report must give.
    environment.wallClock = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    };
    return environment;
}

// One way to ask for output and whether the warning is then seen on stderr.
struct WarningOutputCase {
    const char* name;
    cli::SharedOptions shared;
    bool warnedOnStderr;
};

class WarningOutput : public testing::TestWithParam<WarningOutputCase> {};

// Warnings go to stderr in text, into the object's codes in JSON, and
// change neither the score nor the exit status.
TEST_P(WarningOutput, GoesWhereTheModeSays) {
    // The default mode on a machine that is warned of twice; the exit code must be the same with
    // the warnings shown, hidden or moved into the JSON.
    const auto outcome = RunConsole(GetParam().shared, {}, VirtualMachine());
    EXPECT_EQ(outcome.exitCode, cli::Success);
    const bool warned =
        outcome.err.find("pellucor-cli: warning: running in a virtual machine (KVM)") !=
        std::string::npos;
    EXPECT_EQ(warned, GetParam().warnedOnStderr) << outcome.err;
    // In text the codes are not printed as such, so only the JSON case can check them, in their
    // order.
    if (GetParam().shared.json) {
        const auto report = JsonOf(outcome);
        EXPECT_EQ(Codes(report["warnings"]),
                  (std::vector<std::string>{"virtual_machine", "no_realtime"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, WarningOutput,
                         testing::Values(WarningOutputCase{"text", {}, true},
                                         WarningOutputCase{"text_quiet", {.quiet = true}, false},
                                         WarningOutputCase{"json", {.json = true}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Report, EveryModeCarriesTheSystemConditionsAndWarnings) {
    // The mode named system is left out, since it measures nothing and has its own test below.
    for (const std::string_view mode : {"series", "per-core", "all-cores", "stress"}) {
        cli::MeasureCommand::Options options{.mode = mode};
        if (mode == "stress")
            options.request.stressDuration = std::chrono::seconds(1);
        const auto report = JsonOf(RunConsole(InJson, options, VirtualMachine()));
        SCOPED_TRACE(report["mode"].get<std::string>());
        EXPECT_EQ(report["system"]["hypervisor"]["name"], "KVM");
        EXPECT_EQ(report["system"]["measured_at"], "2027-01-15T08:00:00Z");
        // Compared word for word, so a change of the engine's flags has to be made here as well.
        // Results computed with other flags are not the same measurement.
        EXPECT_EQ(report["system"]["pellucor"]["engine_flags"],
                  "-O2 -march=x86-64 -mtune=generic -fno-fast-math -fno-math-errno "
                  "-falign-loops=64");
        EXPECT_TRUE(report["conditions"].contains("others_cpu_share"));
        // Only that the fields are there: the root has no such folder to read, so their values say
        // nothing about this computer.
        EXPECT_TRUE(report["conditions"].contains("throttled"));
        // Run times under a stress test are not a score: no spread for it.
        EXPECT_EQ(report["conditions"]["run_spread"].is_number(), mode != "stress");
        EXPECT_EQ(report["warnings"][0]["code"], "virtual_machine");
        // Only a stress test does not ask for real-time priority.
        EXPECT_EQ(report["system"]["realtime"].is_null(), mode == "stress");
    }
}

TEST(Report, SystemAloneMeasuresNothing) {
    auto environment = VirtualMachine();
    int runs = 0;
    // Counts its calls and leaves the matrix alone, which is enough because it must not be called.
    environment.workload = [&runs](bench::TBenchMatrix&, int) { ++runs; };
    const auto outcome = RunConsole(InJson, {.mode = "system"}, environment);
    EXPECT_EQ(outcome.exitCode, cli::Success);
    EXPECT_EQ(runs, 0);
    const auto report = JsonOf(outcome);
    EXPECT_EQ(report["mode"], "system");
    EXPECT_EQ(report["system"]["cpufreq"], nullptr);
    // no_realtime is missing, though the same machine draws it in a measurement: with nothing to
    // measure, no priority is asked for.
    EXPECT_EQ(Codes(report["warnings"]), std::vector<std::string>{"virtual_machine"});
    EXPECT_FALSE(report.contains("runs_ms"));
}

TEST(Report, MicrosecondsStandBesideTheMilliseconds) {
    const auto report = JsonOf(RunConsole(InJson, {}, VirtualMachine()));
    // Ten runs of one step of the clock each, 1,000,000 nanoseconds. That is 1 in milliseconds and
    // 1000 in microseconds, for each run and for the mean.
    EXPECT_EQ(report["runs_ms"], Json(std::vector<int>(10, 1)));
    EXPECT_EQ(report["runs_us"], Json(std::vector<int>(10, 1000)));
    EXPECT_EQ(report["mean_ms"], 1);
    EXPECT_EQ(report["mean_us"], 1000);
}

}  // namespace

namespace {

// A clock that the fake workload moves on: each run on a CPU takes the
// time its `runUs` says, so that the modes' figures are known exactly.
struct FakeTime {
    // Held through a shared pointer, so that the copies in the clock's and the workload's lambdas
    // move and read the same time, which lives as long as one of them. It is atomic because
    // workers on other threads may move it.
    std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
};

// runUs gets the CPU and the number of its run, from 1 and with the untimed warming run counted
// in. The time moves only in the workload, so a run lasts exactly what runUs returns, provided
// that CPUs run one at a time: on a shared clock, another's run would be added.
measure::Machine Timed(std::vector<sys::LogicalCpu> cpus,
                       std::function<std::int64_t(int cpu, int run)> runUs) {
    auto environment = Machine(std::move(cpus));
    FakeTime time;
    environment.readClockNs = [time] { return time.ns->load(); };
    // The same clock for the thread's own time, so no run seems to have lost time to other tasks.
    environment.readThreadCpuNs = environment.readClockNs;
    // Shared between copies of the workload, or a copied machine would count from 1 again. The map
    // has no lock, which is another reason to use this with one CPU at a time.
    auto runs = std::make_shared<std::map<int, int>>();
    environment.workload = [time, runUs, runs](bench::TBenchMatrix& m, int cpu) {
        m = KnownGoodFinalState();
        time.ns->fetch_add(runUs(cpu, ++(*runs)[cpu]) * 1000);
    };
    return environment;
}

// Watches that say what a series saw, and note when they were asked.
class ScriptedWatch : public measure::SeriesWatch {
public:
    ScriptedWatch(measure::Observation observed, std::shared_ptr<std::vector<std::string>> log)
        : observed_(std::move(observed)), log_(std::move(log)) {}
    // Writes into the log that the test's clock also writes into, so one list shows the order of
    // both.
    void BetweenRuns() override { log_->push_back("between"); }
    // The same answer whatever the series took, since the test decides what was seen.
    measure::Observation End(int) override { return observed_; }

private:
    measure::Observation observed_;
    std::shared_ptr<std::vector<std::string>> log_;
};

}  // namespace

TEST(Verdicts, AFaultyCpuIsRetestedAndItsErrorCalledReproducibleOrSeenOnce) {
    struct Case {
        const char* name;
        // Multiplied by the ten runs of a series to get the number of calls that go wrong.
        int wrongSeries;  // of CPU 1's series, the first this many compute wrongly
        bool reproducible;
    };
    for (const Case& c : {Case{"every_series", 99, true}, Case{"first_series_only", 1, false}}) {
        SCOPED_TRACE(c.name);
        auto environment = Machine(TwoCpus());
        environment.workload = [c, runs = std::make_shared<int>(0)](bench::TBenchMatrix& m,
                                                                    int cpu) {
            m = KnownGoodFinalState();
            // The counter moves only for CPU 1, because the right side is not evaluated for
            // another. With 1, its first 10 calls are wrong, the warming run and nine timed ones,
            // and all of the retest is right. With 99 the limit is 990 calls, which the test does
            // not reach.
            if (cpu == 1 && (*runs)++ < 10 * c.wrongSeries)
                m[7][7] = std::nextafter(m[7][7], 0.0);
        };
        const auto outcome = RunConsole(InJson, {.mode = "per-core"}, environment);
        EXPECT_EQ(outcome.exitCode, cli::Failed);
        const auto report = JsonOf(outcome);
        EXPECT_EQ(report["cpus"][0]["verdict"]["verdict"], "ok");
        const auto& verdict = report["cpus"][1]["verdict"];
        // The CPU stays faulty even where three further series are right: the retest tells how the
        // error behaves and does not take it back.
        EXPECT_EQ(verdict["verdict"], "faulty");
        EXPECT_EQ(verdict["retest"]["series"], 3);
        EXPECT_EQ(verdict["retest"]["reproducible"], c.reproducible);
        EXPECT_EQ(verdict["retest"]["wrong_series"], c.reproducible ? 3 : 0);
    }
}

TEST(Verdicts, ACpuSlowerThanItsKindBeyondItsIntervalIsSlow) {
    // CPU 1 takes 60 ms a run, CPU 0 50 ms, each with a little jitter.
    const auto outcome =
        RunConsole(InJson, {.mode = "per-core"}, Timed(TwoCpus(), [](int cpu, int run) {
                       // The jitter is 0, 10 or 20 microseconds in turn, so CPU 1's runs take
                       // 60,000, 60,010 or 60,020 and their median is 60,010. Without it the runs
                       // would be equal and the confidence interval would have no width to check.
                       return (cpu == 1 ? 60'000 : 50'000) + run % 3 * 10;
                   }));
    const auto report = JsonOf(outcome);
    EXPECT_EQ(report["cpus"][0]["verdict"]["verdict"], "ok");
    EXPECT_EQ(report["cpus"][1]["verdict"]["verdict"], "slow");
    // The first round made it look slow; four more rounds of every CPU judged it.
    EXPECT_EQ(report["cpus"][0]["rounds"]["series"].size(), 5u);
    const auto& statistics = report["cpus"][1]["statistics"];
    EXPECT_NEAR(statistics["median_us"].get<double>(), 60'010.0, 0.1);
    // The two ends of the interval of the mean, the lower first.
    EXPECT_LT(statistics["mean_ci95_us"][0].get<double>(),
              statistics["mean_ci95_us"][1].get<double>());
    EXPECT_NE(outcome.out.find("slower than the median of its kind"), std::string::npos);
}

// One CPU at a time, CPU 3's thread runs 48 ms of each of its 50 ms x87
// runs, as every CPU's thread does of its 48 ms runs: others took 4 % of
// CPU 3's runs, which made them longer by more than the host's 2 % between
// measurements, and its mean is 4.2 % slower than its kind's.
TEST(Verdicts, AStressCpuSlowerOnlyByWhatOthersTookOfItsRunsIsDisturbedNeverSlow) {
    // Eight seconds in turns of one second give each of the four CPUs two turns.
    auto options = StressFor(8);
    options.request.cycle = std::chrono::seconds(1);
    auto environment =
        Machine(sys::Topology::FromSynthetic("pack:1 core:4 pu:1").Cpus({0, 1, 2, 3}));
    // Two clocks, since the test is about the difference between them: wall for how long a run
    // lasted, own for how long its thread ran.
    FakeTime wall, own;
    environment.readClockNs = [wall] { return wall.ns->load(); };
    environment.readThreadCpuNs = [own] { return own.ns->load(); };
    environment.workload = [wall, own](bench::TBenchMatrix& m, int cpu) {
        m = KnownGoodFinalState();
        own.ns->fetch_add(48'000'000);
        // CPU 3 loses 50 minus 48, or 2 of its 50 milliseconds, which is the share of 0.04
        // expected below. For the others both clocks move alike and the share is 0.
        wall.ns->fetch_add(cpu == 3 ? 50'000'000 : 48'000'000);
    };
    const auto report = JsonOf(RunConsole(InJson, options, environment));
    const auto& cpus = report["cpus"];
    ASSERT_EQ(Cpus(cpus), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(cpus[3]["mean_us"], 50'000);
    EXPECT_EQ(cpus[3]["verdict"]["verdict"], "disturbed") << cpus[3]["verdict"];
    EXPECT_EQ(cpus[3]["verdict"]["reasons"][0],
              "other tasks took 4.0 % of its time while it was measured");
    // The figure that the reason gives is the CPU's share in the result.
    const auto& shares = report["conditions"]["others_cpu_share"];
    // The shares are an object keyed by the CPU's number as text, unlike the list of CPUs, so the
    // number has to be turned into a string.
    EXPECT_EQ(shares["3"], 0.04);
    for (const int cpu : {0, 1, 2}) {
        EXPECT_EQ(cpus[cpu]["mean_us"], 48'000);
        EXPECT_EQ(cpus[cpu]["verdict"]["verdict"], "ok") << "CPU " << cpu;
        EXPECT_EQ(shares[std::to_string(cpu)], 0.0);
    }
}

// The kernel's busy and idle ticks of each CPU in a /proc/stat of the
// test's own, counted on as the test tells; from any thread.
class TickedStat {
public:
    // Writes the file at once, so that it is there for a reading taken before any ticks are added.
    // No lock is needed yet, as no other thread can know the object.
    TickedStat(std::filesystem::path root, std::vector<int> cpus) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ / "proc");
        for (const int cpu : cpus) {
            busy_[cpu] = 0;
        }
        Write();
    }

    void AddBusy(int cpu, std::int64_t ticks) {
        // Held over the addition and the writing both, since the worker's thread calls this and
        // two writers would use the same temporary name.
        const std::lock_guard lock(mutex_);
        // Only a CPU given to the constructor can be counted on; at() throws for another instead
        // of adding a line to the file.
        busy_.at(cpu) += ticks;
        Write();
    }

private:
    // Whole, under a name of its own first: the program may read it meanwhile.
    void Write() {
        std::ostringstream text;
        for (const auto& [cpu, busy] : busy_) {
            // The kernel's columns begin with user, nice, system and idle. The busy ticks go under
            // user, and idle stays at 1000, so that between two readings only busy time passes.
            text << "cpu" << cpu << " " << busy << " 0 0 1000 0 0 0 0 0 0\n";
        }
        const auto written = root_ / "proc" / "stat.new";
        // The stream is a temporary, closed at the end of this statement, so the text is complete
        // on disk before the rename.
        std::ofstream(written) << text.str();
        // Renaming replaces the old file in one step: a reader finds the former counts or the new
        // ones, but no half-written file.
        std::filesystem::rename(written, root_ / "proc" / "stat");
    }

    std::filesystem::path root_;
    // Guards the counts and the file together; Write does not take it and relies on its caller.
    std::mutex mutex_;
    std::map<int, std::int64_t> busy_;
};

// Every CPU at once, here one: the worker's making of its kernels, before
// the test's time, keeps its CPU busy for ten seconds of this program's own
// work, which is no other task's; others' ticks in its runs are.
TEST(Verdicts, AStressTestsSettingUpIsNoOtherTasksTimeButTheirTimeInItsRunsIs) {
    // How many ticks a run of 50 milliseconds is. At 100 ticks a second each is 10 milliseconds,
    // which gives 5.
    const std::int64_t runTicks = 50'000'000 / sys::NsPerTick();
    struct Case {
        std::int64_t othersTicksPerRun;
        const char* verdict;
        double share;
    };
    // In the second case others add a fifth of the run's ticks: at 5 ticks a run that is 1 more,
    // so 1 of 6 busy ticks is not the program's, a share of about 0.167.
    for (const Case& expected : {Case{0, "ok", 0.0}, Case{runTicks / 5, "disturbed", 1.0 / 6.0}}) {
        SCOPED_TRACE(expected.verdict);
        // A folder for each case, so that the ticks of the first are not in the second's file.
        TempFolder root("stress-ticks");
        TickedStat stat(root.path(), {0});
        auto environment = Machine(sys::Topology::FromSynthetic("pack:1 core:1 pu:1").Cpus({0}));
        // Replaces the root that does not exist, so that the program finds the test's proc/stat.
        environment.root = root.path();
        FakeTime wall, own;
        environment.readClockNs = [wall] { return wall.ns->load(); };
        environment.readThreadCpuNs = [own] { return own.ns->load(); };
        // Pinning is the hook that stands before the worker's setting up. Ten seconds of ticks are
        // added there without moving either clock; if they were taken for other tasks' time, the
        // first case would not be ok.
        environment.pinCallingThread = [&stat](int cpu) {
            stat.AddBusy(cpu, 10'000'000'000 / sys::NsPerTick());
            return true;
        };
        environment.workload = [&, wall, own](bench::TBenchMatrix& m, int cpu) {
            m = KnownGoodFinalState();
            wall.ns->fetch_add(50'000'000);
            own.ns->fetch_add(50'000'000);
            // Both clocks moved by the same 50 milliseconds, so only these ticks can show that
            // another task ran.
            stat.AddBusy(cpu, runTicks + expected.othersTicksPerRun);
        };
        const auto report = JsonOf(RunConsole(InJson, StressFor(2), environment));
        EXPECT_EQ(report["cpus"][0]["verdict"]["verdict"], expected.verdict)
            << report["cpus"][0]["verdict"];
        // A tolerance, because a sixth has no exact value in the report.
        EXPECT_NEAR(report["conditions"]["others_cpu_share"]["0"].get<double>(), expected.share,
                    0.001);
    }
}

TEST(Verdicts, WhatTheWatchSawIsKeptAndItLooksOnlyBetweenRuns) {
    auto environment = Machine(TwoCpus());
    auto log = std::make_shared<std::vector<std::string>>();
    // Notes each reading and moves on by a millisecond, so all runs are equally long and no
    // further rounds are called for, which would add to the count below.
    environment.readClockNs = [log, ns = std::make_shared<std::int64_t>(0)] {
        log->push_back("clock");
        return *ns += 1'000'000;
    };
    // A new watch for each series, told by its CPU: CPU 0 sees 3.0 GHz and 93 of at most 95
    // degrees, CPU 1 sees 2.0 GHz and 93 of 105. Each thus has one thing wrong and not the
    // other's.
    environment.watchSeries = [log](int cpu) {
        measure::Observation observed{.clock = measure::CpuClock{"dependent-adds", 3.0 - cpu},
                                      .maxTemperatureC = 93.0,
                                      .criticalTemperatureC = cpu == 0 ? 95.0 : 105.0};
        return std::make_unique<ScriptedWatch>(observed, log);
    };
    const auto report = JsonOf(RunConsole(InJson, {.mode = "per-core"}, environment));
    // Each run is a clock reading, the workload, a clock reading; the watch
    // looks only after the second.
    for (std::size_t i = 0; i < log->size(); ++i) {
        if ((*log)[i] == "between") {
            // Without this, i - 2 would wrap round for the first entries and read far outside the
            // log.
            ASSERT_GE(i, 2u);
            EXPECT_EQ((*log)[i - 1], "clock");
            EXPECT_EQ((*log)[i - 2], "clock");
        }
    }
    // Ten timed runs on each of two CPUs. The warming runs are not followed by a look, or there
    // would be more.
    EXPECT_EQ(std::ranges::count(*log, "between"), 20);
    EXPECT_EQ(report["cpus"][1]["observed"]["clock_ghz"], 2.0);
    EXPECT_EQ(report["cpus"][1]["observed"]["clock_source"], "dependent-adds");
    // CPU 1's clock is a third below its kind's median; CPU 0 is within
    // 5 °C of its critical temperature.
    EXPECT_EQ(report["cpus"][1]["verdict"]["verdict"], "throttled");
    EXPECT_EQ(report["cpus"][0]["verdict"]["verdict"], "hot");
}

TEST(Verdicts, AMachineCheckDuringTheMeasurementIsWarnedOfAndFaultsItsCpu) {
    auto environment = Machine(TwoCpus());
    // The first reading is the one before the measurement, with no machine check of CPU 1; later
    // ones show 2. CPU 0 keeps its 1 and the memory errors stay at 5, so they were there before
    // and must be neither warned of nor held against anyone.
    environment.readMachineErrors = [reads = std::make_shared<int>(0)] {
        return sys::MachineErrorCounts{
            .correctedMemory = 5,
            .uncorrectedMemory = 0,
            .machineChecksByCpu = {{0, 1}, {1, (*reads)++ == 0 ? 0u : 2u}}};
    };
    const auto outcome = RunConsole(InJson, {.mode = "per-core"}, environment);
    const auto report = JsonOf(outcome);
    EXPECT_EQ(report["cpus"][0]["verdict"]["verdict"], "ok");
    EXPECT_EQ(report["cpus"][1]["verdict"]["verdict"], "faulty");
    const auto codes = Codes(report["warnings"]);
    EXPECT_NE(std::ranges::find(codes, "machine_check"), codes.end());
    EXPECT_EQ(std::ranges::find(codes, "memory_errors"), codes.end());
}

TEST(Rounds, GoRoundEveryCpuAndKeepTheFirstRoundAsTheScore) {
    auto environment = Timed(TwoCpus(), [](int cpu, int run) {
        // Every CPU's second series is 20 % slower, its runs steady; each
        // series follows a run that warms its CPU (runs 1, 12 and 23).
        return ((run - 1) / 11 == 1 ? 60'000 : 50'000) + cpu;
    });
    std::vector<int> order;
    // Each series pins its thread first, so the list of pinned CPUs is the order in which the
    // series ran.
    environment.pinCallingThread = [&order](int cpu) {
        order.push_back(cpu);
        return true;
    };
    const auto report =
        JsonOf(RunConsole(InJson, {.mode = "per-core", .request = {.series = 3}}, environment));
    // One series of each CPU and then round again, rather than three of CPU 0 first: a slow spell
    // of the machine then falls on all CPUs and not on one.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 0, 1, 0, 1}));
    const auto& rounds = report["cpus"][1]["rounds"];
    ASSERT_EQ(rounds["series"].size(), 3u);
    // The mean of the first round alone, untouched by the slower second one.
    EXPECT_EQ(report["cpus"][1]["mean_us"], 50'001);
    EXPECT_EQ(rounds["series"][1]["mean_us"], 60'001);
    // The middle one of 50,001, 60,001 and 50,001: a single slow round does not move it, as it
    // would a mean.
    EXPECT_EQ(rounds["median_of_means_us"], 50'001.0);
    const auto codes = Codes(report["warnings"]);
    EXPECT_NE(std::ranges::find(codes, "slower_series"), codes.end());
}

// The runs of each series that a CPU of a per-core or all-cores result
// timed, over every round (all at once, one CPU's runs may take in
// another's time, which can make one look slow and call for more rounds).
std::vector<std::int64_t> RunsOfEachSeries(const Json& report, int cpu) {
    // The CPU's number serves as the position in the list, which holds for the machines of CPUs 0
    // and 1 used here.
    const auto& entry = report["cpus"][static_cast<std::size_t>(cpu)];
    std::vector<std::int64_t> runs;
    // Where there was one series only, rounds is null and the runs stand on the CPU itself.
    if (entry["rounds"].is_null()) {
        runs.push_back(static_cast<std::int64_t>(entry["runs_us"].size()));
    } else {
        for (const auto& series : entry["rounds"]["series"]) {
            runs.push_back(static_cast<std::int64_t>(series["runs_us"].size()));
        }
    }
    // In an all-cores result the CPU that ran alone first has that series as well. With ten runs
    // in each, CPU 0 gives 10 and 10 where CPU 1 gives 10. The key is looked for first, because
    // reading a missing one from a constant object is not allowed.
    if (report.contains("single") && report["single"]["cpu"] == cpu) {
        runs.push_back(static_cast<std::int64_t>(report["single"]["runs_us"].size()));
    }
    return runs;
}

// Each CPU's first run after it is chosen takes 90 ms and the rest 50 ms:
// that first run warms it and no figure holds it, while the workload runs
// once more on each CPU than the timed runs of each series (or of each turn
// of a stress test).
TEST(WarmUp, EachCpuRunsOnceUntimedBeforeItsTimedRuns) {
    // Two CPUs and two turns, so each CPU is chosen once and warmed once; a longer test would warm
    // them again and the count below would be off.
    auto inTurns = StressFor(2);
    inTurns.request.cycle = std::chrono::seconds(1);
    const std::vector<cli::MeasureCommand::Options> modes{
        {.mode = "per-core"}, {.mode = "all-cores"}, inTurns};
    for (const auto& options : modes) {
        SCOPED_TRACE(options.mode);
        // Counts calls of the workload for each CPU. They are atomic because under all-cores two
        // workers count at the same time.
        auto calls = std::make_shared<std::array<std::atomic<int>, 2>>();
        auto environment = Machine(TwoCpus());
        FakeTime time;
        environment.readClockNs = [time] { return time.ns->load(); };
        environment.readThreadCpuNs = environment.readClockNs;
        environment.workload = [calls, time](bench::TBenchMatrix& m, int cpu) {
            m = KnownGoodFinalState();
            // True for the CPU's very first call only. Warming runs of later series take 50
            // milliseconds like the rest, so they are found by the count and not by their time.
            const bool first = ++(*calls)[static_cast<std::size_t>(cpu)] == 1;
            time.ns->fetch_add(first ? 90'000'000 : 50'000'000);
        };
        const auto report = JsonOf(RunConsole(InJson, options, environment));
        ASSERT_EQ(Cpus(report["cpus"]), (std::vector<int>{0, 1}));
        for (const int cpu : {0, 1}) {
            SCOPED_TRACE(cpu);
            const auto& entry = report["cpus"][static_cast<std::size_t>(cpu)];
            std::int64_t expected = 0;
            if (options.mode == "stress") {
                // Two CPUs in two seconds, a turn of a second each.
                expected = entry["runs_verified"].get<std::int64_t>() + 1;
                // One untimed run of 90 milliseconds in the mean would push it above 50,000, so
                // the exact value shows that it was left out.
                EXPECT_EQ(entry["mean_us"], 50'000);
            } else {
                for (const std::int64_t runs : RunsOfEachSeries(report, cpu)) {
                    // For a single series of ten runs the workload was called 11 times; each
                    // further series adds its own runs and one more.
                    expected += runs + 1;
                }
            }
            EXPECT_EQ((*calls)[static_cast<std::size_t>(cpu)].load(), expected);
        }
        // One at a time, each run's time is its own: none is the warm-up's.
        if (options.mode == "per-core") {
            for (const auto& entry : report["cpus"]) {
                // Not checked for all-cores, where both CPUs move the same clock and one's run may
                // hold the other's 50 milliseconds.
                EXPECT_EQ(entry["runs_us"], Json(std::vector<int>(10, 50'000)));
            }
        }
    }
}

TEST(StressTimeline, StaysWithinItsSamplesEvenlySpacedFromTheStart) {
    measure::TimelineRecorder recorder;
    // One offer for each second of a test of nearly three hours, more than the recorder may keep.
    for (int second = 1; second <= 10'000; ++second) {
        recorder.Offer({.elapsed = std::chrono::seconds(second), .cpus = {{.cpu = 0}}});
    }
    const auto& samples = recorder.Samples();
    ASSERT_LE(samples.size(), measure::MaxTimelineSamples);
    // The lower bound keeps the recorder from thinning out more than it has to: half of the room
    // must still be in use.
    ASSERT_GE(samples.size(), measure::MaxTimelineSamples / 2);
    EXPECT_EQ(samples.front().at, std::chrono::seconds(1));
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Starting at 1 and going up by 4, the samples are at 1, 5, 9 seconds and so on, at most
        // 2,500 of the 10,000 offered. An uneven step would show that samples were dropped from
        // one part only.
        ASSERT_EQ(samples[i].at - samples[i - 1].at, std::chrono::seconds(4)) << "sample " << i;
    }
}

TEST(StressTimeline, KeepsEveryCpuAboutOnceASecond) {
    // Four seconds: a loaded machine may delay a sample, never two.
    const auto report = JsonOf(RunConsole(InJson, StressFor(4), Machine(TwoCpus())));
    const auto& timeline = report["timeline"];
    ASSERT_GE(timeline["at_s"].size(), 2u);
    ASSERT_EQ(Cpus(timeline["cpus"]), (std::vector<int>{0, 1}));
    // Each last run named by its kernel, one the CPU ran.
    std::set<std::string> ran;
    // Gathers the kernels from the results of all CPUs, to hold against the names that the
    // timeline uses.
    for (const auto& cpu : report["cpus"]) {
        for (const auto& kernel : cpu["kernels"]) {
            ran.insert(kernel["name"].get<std::string>());
        }
    }
    const auto named = timeline["kernels"].get<std::vector<std::string>>();
    for (const std::string& kernel : named) {
        EXPECT_TRUE(ran.contains(kernel)) << kernel;
    }
    for (const auto& cpu : timeline["cpus"]) {
        // The timeline is kept in columns: entry i of each CPU's list belongs to entry i of at_s,
        // so the lengths must agree.
        ASSERT_EQ(cpu["runs_verified"].size(), timeline["at_s"].size());
        // The count is a running total, so it may stand still between samples but not fall.
        EXPECT_LE(cpu["runs_verified"].front().get<int>(), cpu["runs_verified"].back().get<int>());
        for (std::size_t i = 0; i < cpu["last_run_us"].size(); ++i) {
            // A sample without a last run has neither time nor kernel, and one with a run has
            // both.
            EXPECT_EQ(cpu["last_run_us"][i].is_null(), cpu["last_run_kernel"][i].is_null()) << i;
        }
    }
}

// One CPU at a time: CPU 0's turn, CPU 1's turns passed, CPU 2 not yet
// reached, CPU 3 faulty.
measure::StressProgress FourCpusInTurns() {
    // The 26 verified runs are the sum of those below: 10, 9 and 7, with none for the CPU that
    // waits.
    measure::StressProgress progress{.elapsed = std::chrono::seconds(65),
                                     .remaining = std::chrono::seconds(55),
                                     .runsVerified = 26};
    // One turn for each CPU, by its number.
    const std::array turns{measure::CpuTurn::Running, measure::CpuTurn::Passed,
                           measure::CpuTurn::Waiting, measure::CpuTurn::Faulty};
    for (int cpu = 0; cpu < 4; ++cpu) {
        measure::CpuProgress seen{
            .cpu = cpu, .kind = cpu < 2 ? "performance" : "efficiency", .turn = turns[cpu]};
        // CPU 2 keeps the empty defaults, which the view must show as dashes. Its entry in the
        // array of kernels below is there to keep the positions and is not read.
        if (cpu != 2) {
            seen.kernel = std::array{"x87", "avx512", "", "integer"}[cpu];
            seen.runsVerified = 10 - cpu;
            seen.lastRunUs = 58'000 + cpu * 1'000;
            seen.minRunUs = 54'000 + cpu * 1'000;
            // The times grow by a millisecond with the CPU's number, so a row that shows another
            // CPU's figures is noticed: CPU 3 has 57,000, 58,000 and 64,000, shown as 57.0, 58.0
            // and 64.0.
            seen.medianRunUs = 55'000 + cpu * 1'000;
            seen.maxRunUs = 61'000 + cpu * 1'000;
            seen.ghz = 3.0 - cpu * 0.25;
        }
        // Only one CPU has a temperature, so the column is tested with a figure and with a dash.
        if (cpu == 0) {
            seen.temperatureC = 71.0;
        }
        progress.cpus.push_back(seen);
    }
    return progress;
}

TEST(StressView, ShowsEachCpusRunTimesAndWhereItStands) {
    // Forty rows are more than enough, so nothing is left out: the summary, the header and a line
    // for each CPU in the order of their numbers.
    const auto tall = cli::StressViewLines(FourCpusInTurns(), 40);
    ASSERT_EQ(tall.size(), 6u);
    // The progress sets no count of errors, so the line says 0 although CPU 3 stands as faulty:
    // the count is not worked out from the turns.
    EXPECT_EQ(tall[0], "1:05 elapsed, 0:55 left: 26 runs verified, 0 errors");
    EXPECT_EQ(tall[1], " CPU    Runs   Min ms Median ms   Max ms   GHz   °C  Load      State");
    EXPECT_EQ(tall[2], "   0      10     54.0      55.0     61.0  3.00   71  x87       running");
    EXPECT_EQ(tall[3], "   1       9     55.0      56.0     62.0  2.75    -  avx512    passed");
    EXPECT_EQ(tall[4], "   2       0        -         -        -     -    -  -         waiting");
    EXPECT_EQ(tall[5], "   3       7     57.0      58.0     64.0  2.25    -  integer   faulty");
}

// A screen too short for every CPU shows the faulty and the running ones
// first and counts the rest; one too short for any, only the count.
TEST(StressView, FitsAScreenTooShortForEveryCpu) {
    const auto progress = FourCpusInTurns();
    // Rows of the screen and how the lines below the summary begin. At 6 rows 5 lines may be
    // drawn: summary, header, two CPUs and the count. At 5 one CPU is left, the faulty one. At 4
    // there would be a header with no CPU under it, so the count stands alone.
    const std::vector<std::pair<int, std::vector<std::string_view>>> cases{
        {6, {"   0      10", "   3       7", "… 2 more CPUs: 1 passed, 1 waiting, none faulty"}},
        {5, {"   3       7", "… 3 more CPUs: 1 running, 1 passed, 1 waiting, none faulty"}},
        {4, {"4 CPUs: 1 running, 1 passed, 1 waiting, faulty: CPU 3"}},
        {1, {"4 CPUs: 1 running, 1 passed, 1 waiting, faulty: CPU 3"}},
    };
    for (const auto& [rows, expected] : cases) {
        const auto lines = cli::StressViewLines(progress, rows);
        // One row less than the screen has, but at least the summary and the count, even on a
        // screen of one row.
        ASSERT_LE(lines.size(), static_cast<std::size_t>(std::max(rows - 1, 2))) << rows;
        // The summary line, the header where any CPU is shown, then the CPUs
        // and the count.
        const std::size_t header = expected.size() > 1 ? 2 : 1;
        ASSERT_EQ(lines.size(), header + expected.size()) << rows;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(lines[header + i].starts_with(expected[i]))
                << rows << " rows, line " << header + i << ": " << lines[header + i];
        }
    }
}

// A machine of 192 CPUs on a screen of 30 rows: 29 lines, the two faulty
// CPUs among them wherever they are, none wider than the screen.
TEST(StressView, FitsTheScreenOnAMachineOf192Cpus) {
    measure::StressProgress progress{.elapsed = std::chrono::seconds(20),
                                     .remaining = std::chrono::seconds(40)};
    // The figures are as wide as they are likely to get, so that columns are filled. The faulty
    // CPUs, 100 and 190, lie far behind those that would fit by number alone.
    for (int cpu = 0; cpu < 192; ++cpu) {
        const bool faulty = cpu == 100 || cpu == 190;
        progress.cpus.push_back({.cpu = cpu,
                                 .kind = cpu < 128 ? "performance" : "efficiency",
                                 .kernel = "avx512",
                                 .runsVerified = 12'345'678,
                                 .ghz = 5.55,
                                 .temperatureC = 101.0,
                                 .turn = faulty      ? measure::CpuTurn::Faulty
                                         : cpu < 150 ? measure::CpuTurn::Running
                                                     : measure::CpuTurn::Waiting,
                                 .minRunUs = 123'456'789,
                                 .medianRunUs = 123'456'789,
                                 .maxRunUs = 123'456'789});
    }
    const auto lines = cli::StressViewLines(progress, 30);
    // Thirty rows less one. Without summary, header and count, 26 lines are left for CPUs: the two
    // faulty ones and 24 running ones, 0 to 23.
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_TRUE(lines[2].starts_with("   0 ")) << lines[2];
    EXPECT_TRUE(lines[25].starts_with("  23 ")) << lines[25];
    // Chosen by state but drawn by number, so the faulty CPUs come after 0 to 23 and not at the
    // top.
    EXPECT_TRUE(lines[26].starts_with(" 100 ")) << lines[26];
    EXPECT_TRUE(lines[27].starts_with(" 190 ")) << lines[27];
    // Of 192 CPUs 26 are shown, which leaves 166. Running are 0 to 149 without 100, or 149, less
    // the 24 shown: 125. Waiting are 150 to 191 without 190: 41.
    EXPECT_EQ(lines[28], "… 166 more CPUs: 125 running, 41 waiting, none faulty");
    // Drawn on a screen 40 columns wide, no line reaches its last column.
    progress.cpus[0].kernel = std::string(200, 'k');
    cli::TerminalView view(40);
    std::ostringstream out;
    view.Show(cli::StressViewLines(progress, 30), out);
    // Takes out the carriage returns and the escape sequences, which move the cursor or clear and
    // take no column. The line breaks stay, to split the frame into its lines.
    const std::string drawn =
        std::regex_replace(out.str(), std::regex("\\r|\x1b\\[[0-9]*[A-Z]"), "");
    std::istringstream drawnLines(drawn);
    for (std::string line; std::getline(drawnLines, line);) {
        // Counts characters and not bytes: in UTF-8 the second and later bytes of a character have
        // 10 as their top bits and are passed over. The "…" of a cut line is thus one and not
        // three.
        const auto characters = std::ranges::count_if(
            line, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; });
        EXPECT_LT(characters, 40) << line;
    }
}

// Line by line over the frame before and below it, never the whole screen
// from its top left corner, which tmux would first push into its scrollback;
// no line as wide as the terminal, which would wrap.
TEST(StressView, RedrawsInPlaceAndClearsWhatItDrew) {
    // With a width of 0 the lines are drawn as they are, as for a terminal whose width is not
    // known to the view.
    cli::TerminalView view(0);
    std::ostringstream out;
    view.Show({"a", "b", "c"}, out);
    // A shorter frame than the one before, so the two lines left over have to be cleared.
    view.Show({"d"}, out);
    view.Clear(out);
    // The first frame ends each line by clearing to its right and the last by clearing below. The
    // cursor is then on the third line, so the second frame goes up 2, draws d and clears b and c
    // below it. After one line there is nothing to go up, and Clear only wipes the line it is on.
    EXPECT_EQ(out.str(), "\ra\x1b[K\nb\x1b[K\nc\x1b[K\x1b[J\r\x1b[2Ad\x1b[K\x1b[J\r\x1b[2K");
    cli::TerminalView narrow(10);
    std::ostringstream cut;
    narrow.Show({"0123456789abc"}, cut);
    // Of 13 characters 8 are kept and the "…" is the ninth, which leaves the tenth column free.
    EXPECT_EQ(cut.str(), "\r01234567\u2026\x1b[K\x1b[J");
}
