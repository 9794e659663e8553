/*
 * Keeps the plan and progress of a stress test in a framed log of JSON records, so that a test cut
 * short can be reported and carried on. The writer puts the plan first, then syncs, then a mark
 * that the test finished; Start has to come before Sync and Finish, because it fills the last sync
 * that a rewrite of the log needs. Reading replays the records in order, each sync replacing the
 * one before. What parses is then held against its own plan by BeyondItsPlan before a notice
 * quotes it or WhyNotResumable lets it through to ResumePoint.
 */
#include "record/stress_journal.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <map>
#include <utility>

#include "measure/kernels/registry.h"
#include "measure/stress.h"
#include "sys/framed_log.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace record {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

constexpr const char* JournalName = "stress-journal";
// The journal is started afresh, with its plan and last sync alone, once it
// is this many times the size of those two, and not before this size.
constexpr std::uintmax_t GrowthBeforeCompacting = 16;
constexpr std::uintmax_t SmallestCompactedBytes = 64U << 10U;
// The last millisecond of the year 9999: later is damage, and no calendar shows it.
constexpr std::int64_t LatestWallMs = 253402300799999;

// These names are what the journal holds on disk, and both directions of the conversion use this
// one table. Renaming one makes TurnNamed reject the syncs already written with the old name.
constexpr std::array<std::pair<measure::CpuTurn, const char*>, 4> TurnNames{{
    {measure::CpuTurn::Waiting, "waiting"},
    {measure::CpuTurn::Running, "running"},
    {measure::CpuTurn::Passed, "passed"},
    {measure::CpuTurn::Faulty, "faulty"},
}};

// Thrown for a value that is valid JSON but out of range or unknown. It is no Json::exception, so
// ReadJournal has to catch both.
class Unreadable : public std::exception {};

const char* TurnName(measure::CpuTurn turn) {
    // A turn needs its row in TurnNames before a sync can hold it: the result of the search is
    // used without a check for the end.
    const auto* found =
        std::ranges::find(TurnNames, turn, &std::pair<measure::CpuTurn, const char*>::first);
    return found->second;
}

measure::CpuTurn TurnNamed(const std::string& name) {
    for (const auto& [turn, turnName] : TurnNames) {
        if (name == turnName) {
            return turn;
        }
    }
    throw Unreadable();
}

std::int64_t WallMs(system_clock::time_point at) {
    return std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
}

system_clock::time_point WallAt(const Json& json) {
    const auto ms = json.get<std::int64_t>();
    if (ms < 0 || ms > LatestWallMs) {
        throw Unreadable();
    }
    return system_clock::time_point(milliseconds(ms));
}

// A count or a time that a test can have reached: a year's milliseconds
// and µs of runs fit, and no sum of them overflows.
std::int64_t Reached(const Json& json) {
    // 2^52 is 4503599627370496. As milliseconds, with Overrun added and turned into µs by
    // CpuBeyond, it comes to about 4.5e18, still below the 9.2e18 that 64 signed bits hold.
    constexpr std::int64_t Most = std::int64_t{1} << 52;
    const auto value = json.get<std::int64_t>();
    if (value < 0 || value > Most) {
        throw Unreadable();
    }
    return value;
}

template <typename Value>
Json Nullable(const std::optional<Value>& value) {
    return value ? Json(*value) : Json(nullptr);
}

template <typename Value>
std::optional<Value> Optional(const Json& json) {
    // Null stands for an empty optional, but the key itself must be there: the callers fetch it
    // with at(), which throws where it is missing.
    return json.is_null() ? std::nullopt : std::optional(json.get<Value>());
}

// PlanFrom reads these keys by name, so the two change together. The start is kept in whole
// milliseconds, and an unset cycle, memory size or label is written as null rather than left out.
std::string PlanRecord(const JournalPlan& plan) {
    return Json{
        {"record", "plan"},
        {"started_ms", WallMs(plan.started)},
        {"planned_s", plan.planned.count()},
        {"cycle_s", Nullable(plan.cycle ? std::optional(plan.cycle->count()) : std::nullopt)},
        {"stop_on_error", plan.stopOnError},
        {"kernels", plan.kernels},
        {"cpus", plan.cpus},
        {"memory_bytes", Nullable(plan.memoryBytes)},
        {"pattern", measure::PatternName(plan.bursts)},
        {"save", plan.save},
        {"label", Nullable(plan.label)}}
        .dump();
}

// Only the form and the range of single values are checked here. Whether the kernels exist, the
// CPUs are distinct and the cycle fits into the planned time is left to PlanBeyond, which can say
// what is wrong instead of just giving up the journal.
JournalPlan PlanFrom(const Json& json) {
    if (json.at("record") != "plan") {
        throw Unreadable();
    }
    const auto pattern = json.at("pattern").get<std::string>();
    // Without this check an unknown pattern would pass for the one without bursts, as the plan
    // keeps only whether the pattern is the one with bursts.
    if (pattern != measure::PatternName(true) && pattern != measure::PatternName(false)) {
        throw Unreadable();
    }
    JournalPlan plan{.started = WallAt(json.at("started_ms")),
                     .planned = std::chrono::seconds(Reached(json.at("planned_s"))),
                     .stopOnError = json.at("stop_on_error").get<bool>(),
                     .kernels = json.at("kernels").get<std::vector<std::string>>(),
                     .cpus = json.at("cpus").get<std::vector<int>>(),
                     .memoryBytes = Optional<std::uint64_t>(json.at("memory_bytes")),
                     .bursts = pattern == measure::PatternName(true),
                     .save = json.at("save").get<bool>(),
                     .label = Optional<std::string>(json.at("label"))};
    // Read in two steps because the cycle may be null: Optional settles that, and Reached then
    // puts the number under the same limits as the planned time.
    if (const auto cycle = Optional<std::int64_t>(json.at("cycle_s"))) {
        plan.cycle = std::chrono::seconds(Reached(*cycle));
    }
    return plan;
}

// Written as an array, with the places that MismatchFrom reads: part, word, address, expected,
// actual. Word and address may each be null.
Json MismatchJson(const std::optional<measure::KernelMismatch>& mismatch) {
    if (!mismatch) {
        return nullptr;
    }
    return {mismatch->part, Nullable(mismatch->word), Nullable(mismatch->address),
            mismatch->expected, mismatch->actual};
}

std::optional<measure::KernelMismatch> MismatchFrom(const Json& json) {
    if (json.is_null()) {
        return std::nullopt;
    }
    return measure::KernelMismatch{.part = json.at(0).get<std::string>(),
                                   .word = Optional<std::uint64_t>(json.at(1)),
                                   .address = Optional<std::uint64_t>(json.at(2)),
                                   .expected = json.at(3).get<std::uint64_t>(),
                                   .actual = json.at(4).get<std::uint64_t>()};
}

// Arrays without names keep a sync small, as one is written for each CPU and kernel again and
// again. The price is that the order is the format: operations are at 3, the parts at 5 and the
// first mismatch at 6, and KernelFrom must use the same places.
Json KernelJson(const measure::StressKernelResult& kernel) {
    Json parts = Json::array();
    for (const measure::StressPartWork& part : kernel.parts) {
        parts.push_back({part.name, part.operations, part.workNs});
    }
    return {kernel.name,
            kernel.unitsVerified,
            kernel.wrongUnits,
            kernel.operations,
            kernel.workNs,
            std::move(parts),
            MismatchJson(kernel.firstMismatch)};
}

// The operations are read as plain unsigned 64-bit numbers, while the units and times go through
// Reached, since CpuBeyond adds up and compares those as signed ones.
measure::StressKernelResult KernelFrom(const Json& json) {
    measure::StressKernelResult kernel{.name = json.at(0).get<std::string>(),
                                       .unitsVerified = Reached(json.at(1)),
                                       .wrongUnits = Reached(json.at(2)),
                                       .firstMismatch = MismatchFrom(json.at(6)),
                                       .operations = json.at(3).get<std::uint64_t>(),
                                       .workNs = Reached(json.at(4))};
    for (const Json& part : json.at(5)) {
        kernel.parts.push_back({.name = part.at(0).get<std::string>(),
                                .operations = part.at(1).get<std::uint64_t>(),
                                .workNs = Reached(part.at(2))});
    }
    return kernel;
}

// A CPU's array holds runsVerified at 3, verifiedUs at 4, workloadRunsVerified at 5 and workNs at
// 6, which is not the order in which SyncFrom names the fields. Swapping two of them on one side
// only would still parse.
std::string SyncRecord(const JournalSync& sync) {
    Json cpus = Json::array();
    for (const JournalCpu& cpu : sync.cpus) {
        const measure::StressCpuCounts& counts = cpu.counts;
        Json kernels = Json::array();
        for (const measure::StressKernelResult& kernel : counts.kernels) {
            kernels.push_back(KernelJson(kernel));
        }
        cpus.push_back({cpu.cpu, cpu.kernel, TurnName(cpu.turn), counts.runsVerified,
                        counts.verifiedUs, counts.workloadRunsVerified, counts.workNs,
                        std::move(kernels)});
    }
    Json wrongRuns = Json::array();
    for (const measure::WrongRun& wrong : sync.wrongRuns) {
        // The optional CPU and time of a wrong run are written as plain numbers: a missing CPU as
        // -1, a missing time as 0 ms. They come back as set values, not as empty ones.
        wrongRuns.push_back(
            {wrong.cpu.value_or(-1), wrong.run, wrong.at.value_or(milliseconds{}).count()});
    }
    return Json{{"record", "sync"},
                {"at_ms", WallMs(sync.at)},
                {"elapsed_ms", sync.elapsed.count()},
                {"in_turn", Nullable(sync.inTurn)},
                {"cpus", std::move(cpus)},
                {"wrong_runs", std::move(wrongRuns)}}
        .dump();
}

// Builds the whole sync before returning it, so a value that fails halfway throws without touching
// the journal's previous sync.
JournalSync SyncFrom(const Json& json) {
    JournalSync sync{.at = WallAt(json.at("at_ms")),
                     .elapsed = milliseconds(Reached(json.at("elapsed_ms"))),
                     .inTurn = Optional<int>(json.at("in_turn"))};
    for (const Json& cpu : json.at("cpus")) {
        JournalCpu read{.cpu = cpu.at(0).get<int>(),
                        .kernel = cpu.at(1).get<std::string>(),
                        .turn = TurnNamed(cpu.at(2).get<std::string>()),
                        .counts = {.runsVerified = Reached(cpu.at(3)),
                                   .workloadRunsVerified = Reached(cpu.at(5)),
                                   .verifiedUs = Reached(cpu.at(4)),
                                   .workNs = Reached(cpu.at(6))}};
        for (const Json& kernel : cpu.at(7)) {
            read.counts.kernels.push_back(KernelFrom(kernel));
        }
        sync.cpus.push_back(std::move(read));
    }
    for (const Json& wrong : json.at("wrong_runs")) {
        sync.wrongRuns.push_back({.cpu = wrong.at(0).get<int>(),
                                  .run = Reached(wrong.at(1)),
                                  .at = milliseconds(Reached(wrong.at(2)))});
    }
    return sync;
}

// The mark has to be one of the words that ReadRecord compares with; another one would end the
// reading of the journal.
std::string MarkRecord(const char* mark) {
    return Json{{"record", mark}}.dump();
}

// Reads one record into the journal; false where it is not one.
bool ReadRecord(const Json& json, Journal& journal) {
    // A record without this key, or one that is no object, throws here, and ReadJournal ends the
    // journal there as it does for false.
    const auto& kind = json.at("record");
    if (kind == "sync") {
        // Each sync holds complete figures rather than changes since the one before, so the last
        // readable one is enough.
        journal.last = SyncFrom(json);
    } else if (kind == "finished") {
        journal.finished = true;
    } else if (kind == "told") {
        journal.told = true;
    } else {
        // A second plan ends up here too: the plan is read only from the first record.
        return false;
    }
    return true;
}

// "1:02:03" or "2:03".
std::string Clock(milliseconds duration) {
    // Parts of a second are dropped and a negative duration shows as 0:00. 3723000 ms are 3723 s:
    // 1 hour, 3723 / 60 % 60 = 2 minutes and 3 seconds, so "1:02:03"; 123000 ms give "2:03".
    const auto seconds = std::max<std::int64_t>(0, duration.count() / 1000);
    const std::int64_t hours = seconds / 3600;
    return hours > 0 ? fmt::format("{}:{:02}:{:02}", hours, seconds / 60 % 60, seconds % 60)
                     : fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string LocalTime(system_clock::time_point at) {
    const std::time_t seconds = system_clock::to_time_t(at);
    std::tm local{};
    // A time that has no local calendar form is shown as bare seconds since the epoch, so that the
    // notice can still be written.
    if (localtime_r(&seconds, &local) == nullptr) {
        return fmt::format("{}", seconds);
    }
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
}

// "CPU 0-3 (x87), CPU 5 (avx2)".
std::string Suspects(const std::vector<JournalCpu>& underLoad) {
    if (underLoad.empty()) {
        return _("no CPU yet");
    }
    // Grouping by kernel lets the CPUs of one kernel share a single list. The map orders the
    // groups by kernel name, so avx2 is listed before x87.
    std::map<std::string, std::vector<int>> byKernel;
    for (const JournalCpu& cpu : underLoad) {
        byKernel[cpu.kernel].push_back(cpu.cpu);
    }
    std::string listed;
    for (const auto& [kernel, cpus] : byKernel) {
        listed += (listed.empty() ? "" : ", ") +
                  fmt::format(fmt::runtime(_("CPU {} ({})")), sys::FormatCpuList(cpus), kernel);
    }
    return listed;
}

// The options that ask for the plan's test, each as the command line has it.
std::vector<std::string> PlanOptions(const JournalPlan& plan) {
    // The duration is always there and always first: AbruptEndNotice takes the front as the option
    // to repeat with --resume, and OtherOption falls back on the front. New options go after it.
    std::vector<std::string> options{fmt::format("--stress {}s", plan.planned.count())};
    if (plan.cycle) {
        options.push_back(fmt::format("--cycle {}", plan.cycle->count()));
    }
    if (!plan.kernels.empty()) {
        options.push_back(fmt::format("--kernels {}", fmt::join(plan.kernels, ",")));
    }
    if (plan.memoryBytes) {
        options.push_back(fmt::format("--memory {}", *plan.memoryBytes));
    }
    if (plan.bursts) {
        options.push_back(fmt::format("--pattern {}", measure::PatternName(true)));
    }
    if (plan.stopOnError) {
        options.push_back("--stop-on-error");
    }
    return options;
}

// The first option of `asked` that is not the journal's, as given; a
// resume takes the journal's where it is left out, so there is one.
std::string OtherOption(const JournalPlan& journal, const JournalPlan& asked) {
    const std::vector<std::string> theirs = PlanOptions(journal);
    // The options are compared as finished texts. If the journal has "--stress 7200s" and
    // "--stress 3600s" is asked for, the latter is not among the journal's and is returned.
    const std::vector<std::string> options = PlanOptions(asked);
    const auto other = std::ranges::find_if(options, [&theirs](const std::string& option) {
        return std::ranges::find(theirs, option) == theirs.end();
    });
    return other != options.end() ? *other : options.front();
}

// A unit that began before the end of the test may end well after it: a
// memory unit on a loaded machine takes seconds.
constexpr milliseconds Overrun{60'000};

bool AmongPlanned(const std::vector<int>& planned, int cpu) {
    return std::ranges::find(planned, cpu) != planned.end();
}

bool AmongKernels(const std::vector<std::string>& planned, const std::string& kernel) {
    return std::ranges::find(planned, kernel) != planned.end();
}

std::optional<std::string> PlanBeyond(const JournalPlan& plan) {
    // The cycle may be as long as the whole test but not longer: with 3600 s planned, a cycle of
    // 3600 s passes and one of 3601 s does not.
    if (plan.planned <= std::chrono::seconds{} || plan.planned > measure::LongestDuration ||
        (plan.cycle && (*plan.cycle <= std::chrono::seconds{} || *plan.cycle > plan.planned))) {
        return fmt::format(fmt::runtime(_("its plan of {} is none that a test can have")),
                           fmt::join(PlanOptions(plan), " "));
    }
    for (const std::string& kernel : plan.kernels) {
        if (measure::kernels::FindKernel(kernel) == nullptr) {
            return fmt::format(fmt::runtime(_("it names a kernel {} that this program lacks")),
                               kernel);
        }
    }
    // Sorted as a copy, which leaves the plan's order alone. Afterwards the two ends show the
    // lowest and highest number, and duplicates lie side by side: 2, 0, 2 becomes 0, 2, 2 and is
    // turned down.
    std::vector<int> cpus = plan.cpus;
    std::ranges::sort(cpus);
    constexpr int MostCpus = 1 << 20;
    if (cpus.empty() || cpus.front() < 0 || cpus.back() >= MostCpus ||
        std::ranges::adjacent_find(cpus) != cpus.end()) {
        return _("its CPUs are none that a machine has");
    }
    return std::nullopt;
}

// A CPU's figures, which its time under test bounds.
std::optional<std::string> CpuBeyond(const JournalPlan& plan, const JournalCpu& cpu,
                                     milliseconds elapsed) {
    if (!AmongPlanned(plan.cpus, cpu.cpu)) {
        return fmt::format(fmt::runtime(_("it counts runs of CPU {}, which its test did not use")),
                           cpu.cpu);
    }
    const measure::StressCpuCounts& counts = cpu.counts;
    // An hour into the test, elapsed is 3600000 ms; with the overrun that makes 3660000 ms, so
    // 3660000000 µs is the most that one CPU may claim.
    const std::int64_t mostUs = (elapsed + Overrun).count() * 1000;
    std::int64_t units = 0;
    // An empty kernel name is allowed because JournalSync::Before gives it to CPUs whose plan
    // names no kernels.
    bool kernelsKnown = cpu.kernel.empty() || AmongKernels(plan.kernels, cpu.kernel);
    for (const measure::StressKernelResult& kernel : counts.kernels) {
        units += kernel.unitsVerified;
        kernelsKnown = kernelsKnown && AmongKernels(plan.kernels, kernel.name);
    }
    if (!kernelsKnown) {
        return fmt::format(
            fmt::runtime(_("it counts runs of CPU {} of a kernel that its test did not run")),
            cpu.cpu);
    }
    // Work time is in ns and is divided down to µs for the comparison. Where kernels are listed,
    // their units must add up exactly: 120 and 80 need 200 verified runs. A CPU with no kernels
    // listed is spared that sum.
    if (counts.verifiedUs > mostUs || counts.workNs / 1000 > mostUs ||
        counts.workloadRunsVerified > counts.runsVerified ||
        (!counts.kernels.empty() && units != counts.runsVerified)) {
        return fmt::format(
            fmt::runtime(_("the runs it counts of CPU {} do not add up to {} of testing")), cpu.cpu,
            Clock(elapsed));
    }
    return std::nullopt;
}

}  // namespace

// The first usable variable wins. PELLUCOR_STATE_DIR is taken as it is, even if relative, while
// the other two get a directory of the program's own below them: with only HOME=/home/u set, the
// result is /home/u/.local/state/pellucor. Nothing is created here.
std::optional<std::filesystem::path> StateDirectory(const StateVariables& variable) {
    if (const auto named = variable("PELLUCOR_STATE_DIR"); named && !named->empty()) {
        return std::filesystem::path(*named);
    }
    // The XDG base directory rules ignore a relative XDG_STATE_HOME.
    if (const auto xdg = variable("XDG_STATE_HOME");
        xdg && std::filesystem::path(*xdg).is_absolute()) {
        return std::filesystem::path(*xdg) / "pellucor";
    }
    if (const auto home = variable("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local/state/pellucor";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> JournalPath(const StateVariables& variable) {
    const auto directory = StateDirectory(variable);
    return directory ? std::optional(*directory / JournalName) : std::nullopt;
}

// Leaves out the start time, the saving and the label, which do not change what is tested.
// WhyNotResumable compares the label on its own. Kernels and CPUs must agree in their order too.
bool JournalPlan::operator==(const JournalPlan& other) const {
    return planned == other.planned && cycle == other.cycle && stopOnError == other.stopOnError &&
           kernels == other.kernels && cpus == other.cpus && memoryBytes == other.memoryBytes &&
           bursts == other.bursts;
}

// The state of a journal that has a plan but no sync yet. Without a cycle all CPUs count as
// running from the start, so an end before the first sync already names them as under load; with a
// cycle they are all still waiting.
JournalSync JournalSync::Before(const JournalPlan& plan) {
    JournalSync sync{.at = plan.started};
    const auto turn = plan.cycle ? measure::CpuTurn::Waiting : measure::CpuTurn::Running;
    for (const int cpu : plan.cpus) {
        sync.cpus.push_back(
            {.cpu = cpu, .kernel = plan.kernels.empty() ? "" : plan.kernels.front(), .turn = turn});
    }
    return sync;
}

std::vector<JournalCpu> Journal::UnderLoad() const {
    std::vector<JournalCpu> running;
    std::ranges::copy_if(last.cpus, std::back_inserter(running), [](const JournalCpu& cpu) {
        return cpu.turn == measure::CpuTurn::Running;
    });
    return running;
}

// Gives the first contradiction found, or nothing if the figures can belong to the plan. The plan
// is checked first, since its duration and CPUs are the measure for everything after it.
std::optional<std::string> BeyondItsPlan(const Journal& journal) {
    const JournalPlan& plan = journal.plan;
    if (auto beyond = PlanBeyond(plan)) {
        return beyond;
    }
    const JournalSync& last = journal.last;
    // For a test of 3600 s an elapsed time of up to 3660 s is accepted.
    if (last.elapsed > plan.planned + Overrun) {
        return fmt::format(fmt::runtime(_("it is {} into a test of {}")), Clock(last.elapsed),
                           Clock(plan.planned));
    }
    if (last.inTurn && !AmongPlanned(plan.cpus, *last.inTurn)) {
        return fmt::format(
            fmt::runtime(_("it gives the turn to CPU {}, which its test did not use")),
            *last.inTurn);
    }
    std::vector<int> seen;
    for (const JournalCpu& cpu : last.cpus) {
        // The same lookup serves here to find a CPU that an earlier entry already covered.
        if (AmongPlanned(seen, cpu.cpu)) {
            return fmt::format(fmt::runtime(_("it counts the runs of CPU {} twice")), cpu.cpu);
        }
        seen.push_back(cpu.cpu);
        if (auto beyond = CpuBeyond(plan, cpu, last.elapsed)) {
            return beyond;
        }
    }
    for (const measure::WrongRun& wrong : last.wrongRuns) {
        // Runs count from 1, so a run 0 is damage. A CPU of -1, as written for a wrong run without
        // one, is in no plan and fails here as well.
        if (!wrong.cpu || !AmongPlanned(plan.cpus, *wrong.cpu) || wrong.run < 1 ||
            wrong.at.value_or(milliseconds{}) > last.elapsed + Overrun) {
            return _("it tells of a wrong run that its test cannot have had");
        }
    }
    return std::nullopt;
}

std::optional<Journal> ReadJournal(const std::filesystem::path& path) {
    const std::vector<std::string> records = sys::ReadFramedLog(path);
    if (records.empty()) {
        return std::nullopt;
    }
    try {
        // Without a readable plan there is nothing to measure the rest against, so a failure here
        // gives no journal at all, whereas a bad later record only ends the reading and keeps what
        // came before it.
        Journal journal{.plan = PlanFrom(Json::parse(records.front()))};
        journal.last = JournalSync::Before(journal.plan);
        for (std::size_t i = 1; i < records.size(); ++i) {
            // A record that checks out but reads as none ends the journal,
            // as a torn one does.
            try {
                if (!ReadRecord(Json::parse(records[i]), journal)) {
                    break;
                }
            } catch (const Unreadable&) {
                break;
            } catch (const Json::exception&) {
                break;
            }
        }
        return journal;
    } catch (const Unreadable&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

bool EndedAbruptly(const std::filesystem::path& path, const Journal& journal) {
    // The missing mark alone proves nothing, as a test that is still running has not written it
    // either; the log must also no longer be kept.
    return !journal.finished && !sys::FramedLogKept(path);
}

int MarkTold(const std::filesystem::path& path) {
    // Rewritten whole rather than appended to: after a torn last record an
    // appended one could not be read.
    std::vector<std::string> records = sys::ReadFramedLog(path);
    // Starting a log with the mark alone would leave a journal without a plan, so an empty or
    // unreadable one is reported as an error instead.
    if (records.empty()) {
        return ENOENT;
    }
    records.push_back(MarkRecord("told"));
    return sys::FramedLog(path).Start(records);
}

// The plan record is built from plan_, because the parameter has been moved from by then. This
// needs plan_ to be declared before planRecord_ in the class.
JournalWriter::JournalWriter(std::filesystem::path path, JournalPlan plan)
    : log_(std::move(path)), plan_(std::move(plan)), planRecord_(PlanRecord(plan_)) {}

// Takes over the wrong runs of the first sync, so that those a resumed test brings along appear in
// the later syncs too.
int JournalWriter::Start(const JournalSync& first) {
    wrongRuns_ = first.wrongRuns;
    lastSync_ = SyncRecord(first);
    std::error_code ignored;
    // An error is not reported from here: if the directory is missing afterwards, writing the log
    // fails and Restart returns that error.
    std::filesystem::create_directories(log_.Path().parent_path(), ignored);
    return Restart({});
}

int JournalWriter::Sync(const measure::StressProgress& progress) {
    JournalSync sync{.at = system_clock::now(),
                     .elapsed = progress.elapsed,
                     .inTurn = plan_.cycle ? progress.currentCpu : std::nullopt,
                     .wrongRuns = wrongRuns_};
    // The counts are matched to the CPUs by position. A CPU beyond the end of the counts is
    // recorded with zeros rather than left out.
    for (std::size_t i = 0; i < progress.cpus.size(); ++i) {
        const measure::CpuProgress& cpu = progress.cpus[i];
        sync.cpus.push_back({.cpu = cpu.cpu,
                             .kernel = cpu.kernel,
                             .turn = cpu.turn,
                             .counts = i < progress.counts.size() ? progress.counts[i]
                                                                  : measure::StressCpuCounts{}});
    }
    // Kept before anything is written, so that if this write fails, the next Restart still has the
    // newest figures.
    lastSync_ = SyncRecord(sync);
    const std::uintmax_t compacted =
        sys::FramedRecord(planRecord_).size() + sys::FramedRecord(lastSync_).size();
    // With a plan and sync of 3000 bytes, 16 times that is 48000, so the floor of 65536 applies;
    // with 10000 bytes the limit is 160000. A failed write also leads to a restart, because
    // records appended after a torn one could not be read. The rewrite already contains this sync,
    // so nothing is appended as well.
    if (broken_ ||
        log_.Bytes() > std::max(SmallestCompactedBytes, GrowthBeforeCompacting * compacted)) {
        return Restart({});
    }
    return Appended(lastSync_);
}

int JournalWriter::Finish() {
    const std::string finished = MarkRecord("finished");
    // After a failed write the mark goes in with a fresh log, behind the plan and the last sync;
    // otherwise a finished test would later pass for one cut short.
    return broken_ ? Restart({finished}) : Appended(finished);
}

int JournalWriter::Restart(const std::vector<std::string>& then) {
    // The plan must stay first, as ReadJournal takes the first record for it, and the marks must
    // follow the sync they close.
    std::vector<std::string> records{planRecord_, lastSync_};
    records.insert(records.end(), then.begin(), then.end());
    const int error = log_.Start(records);
    broken_ = error != 0;
    return error;
}

int JournalWriter::Appended(const std::string& record) {
    const int error = log_.Append(record);
    // Remembered for the next call, which then rewrites the log instead of appending to it.
    broken_ = error != 0;
    return error;
}

std::string AbruptEndNotice(const Journal& journal) {
    return fmt::format(
        fmt::runtime(_("the last stress test ended abruptly: its journal was last written at {}, "
                       "{} into the test. Under load then: {}. A machine that freezes or resets "
                       "under load is most often unstable at its clock or voltage; pellucor-cli "
                       "{} --resume carries the test on.")),
        LocalTime(journal.last.at), Clock(journal.last.elapsed), Suspects(journal.UnderLoad()),
        PlanOptions(journal.plan).front());
}

std::optional<std::string> WhyNotResumable(const std::filesystem::path& path,
                                           const Journal& journal, const JournalPlan& asked) {
    // Asked first, because the journal of a running test has no finished mark either and would
    // otherwise look like an interrupted one. The later checks go from a damaged journal to a
    // request that does not match it. Whether the end has been told is not asked, so a test stays
    // resumable after its notice.
    if (sys::FramedLogKept(path)) {
        return _("the last stress test is still running");
    }
    if (journal.finished) {
        return _("the last stress test was not cut short: there is none to resume");
    }
    if (const auto beyond = BeyondItsPlan(journal)) {
        return fmt::format(fmt::runtime(_("the stress test's journal {} cannot be right: {}")),
                           path.string(), *beyond);
    }
    // The CPUs are part of the plan's comparison below as well, but PlanOptions does not list
    // them, so a difference needs its own message.
    if (journal.plan.cpus != asked.cpus) {
        return fmt::format(
            fmt::runtime(_("the interrupted stress test ran on CPU {}, not on CPU {} as this one "
                           "would: it cannot be resumed here")),
            sys::FormatCpuList(journal.plan.cpus), sys::FormatCpuList(asked.cpus));
    }
    if (!(journal.plan == asked)) {
        return fmt::format(
            fmt::runtime(_("the interrupted stress test was {}, not {}: --resume carries it on "
                           "with the options its journal keeps, which may be left out")),
            fmt::join(PlanOptions(journal.plan), " "), OtherOption(journal.plan, asked));
    }
    // Only a label in the journal is enforced; if the journal has none, one given now is accepted.
    if (journal.plan.label && asked.label != journal.plan.label) {
        return fmt::format(
            fmt::runtime(_("the interrupted stress test was to be saved as \"{}\": --resume takes "
                           "its label from the journal; leave --label out")),
            *journal.plan.label);
    }
    return std::nullopt;
}

// Checks nothing itself and passes the figures on as they are, so the journal should have got past
// WhyNotResumable first.
measure::StressResume ResumePoint(const Journal& journal) {
    measure::StressResume resume{.elapsed = journal.last.elapsed, .inTurn = journal.last.inTurn};
    for (const JournalCpu& cpu : journal.last.cpus) {
        measure::StressResume::Cpu carried{.cpu = cpu.cpu,
                                           .counts = cpu.counts,
                                           .passed = cpu.turn == measure::CpuTurn::Passed,
                                           .failed = cpu.turn == measure::CpuTurn::Faulty};
        for (const measure::WrongRun& wrong : journal.last.wrongRuns) {
            // The two lists grow together, so that the same index gives a wrong run and its time.
            if (wrong.cpu == cpu.cpu) {
                carried.wrongRuns.push_back(wrong.run);
                carried.wrongRunsAt.push_back(wrong.at.value_or(milliseconds{}));
            }
        }
        // A wrong run seen before the sync that marked its CPU.
        carried.failed = carried.failed || !carried.wrongRuns.empty();
        resume.cpus.push_back(std::move(carried));
    }
    return resume;
}

std::optional<std::string> AbruptEndToTell(const StateVariables& variable) {
    const auto path = JournalPath(variable);
    if (!path) {
        return std::nullopt;
    }
    const auto journal = ReadJournal(*path);
    if (!journal || journal->told || !EndedAbruptly(*path, *journal)) {
        return std::nullopt;
    }
    // Has to be asked before MarkTold, which writes the log anew and so replaces the files this is
    // about.
    const std::vector<std::string> notOwn = sys::FramedLogFilesNotOwn(*path);
    // The mark is set before the notice is returned, so that it is given once. If the mark cannot
    // be written, nothing is said, rather than repeating the notice at every start.
    if (MarkTold(*path) != 0) {
        return std::nullopt;
    }
    const auto beyond = BeyondItsPlan(*journal);
    // Figures that contradict their plan are not quoted: the notice then gives the contradiction
    // instead of a time, a progress and suspects that may be wrong.
    std::string notice =
        beyond ? fmt::format(fmt::runtime(_("the stress test's journal {} cannot be right: {}")),
                             path->string(), *beyond)
               : AbruptEndNotice(*journal);
    for (const std::string& file : notOwn) {
        notice += ' ' + fmt::format(fmt::runtime(_("{} was not this user's own file and is "
                                                   "replaced by one of its own.")),
                                    file);
    }
    return notice;
}

}  // namespace record
