/*
 * Turns measured values into the JSON of a result and prints such an object as text. The functions
 * that build JSON write null for a value that is not known, so that its key stays present.
 * PrintText prints the system part, picks a printer by the result's mode and ends with the
 * conditions. The printers see nothing but the JSON, so a key or type changed where the object is
 * built must be changed where it is printed too: at() throws for a missing key and get for a wrong
 * type.
 */
#include "cli/report.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <ostream>

#include "bench/engine_build.h"
#include "bench/series.h"
#include "cli/duration.h"

#ifndef PELLUCOR_VERSION
#error "PELLUCOR_VERSION must be defined by the build"
#endif

namespace cli {
namespace {

using json = nlohmann::ordered_json;

std::string YesNo(bool value) {
    return value ? "yes" : "no";
}

// Keeps unknown apart from false or 0: an empty optional becomes null. Both branches are made json
// because the conditional needs one type.
template <typename Value>
json Nullable(const std::optional<Value>& value) {
    return value ? json(*value) : json(nullptr);
}

// A null, and likewise a number or an object, gives `otherwise`, so fields written by Nullable can
// be read without a check.
std::string TextOr(const json& value, const std::string& otherwise) {
    return value.is_string() ? value.get<std::string>() : otherwise;
}

// Null as a whole where there is no frequency scaling, which is what FrequencyText and
// PrintFrequencies test for; within the object single values can be null too.
json FrequencyJson(const std::optional<sys::FrequencyScaling>& scaling) {
    if (!scaling) {
        return nullptr;
    }
    json cpus = json::array();
    for (const auto& cpu : scaling->cpus) {
        cpus.push_back({{"cpu", cpu.cpu},
                        {"governor", Nullable(cpu.governor)},
                        {"current_khz", Nullable(cpu.currentKhz)},
                        {"max_khz", Nullable(cpu.maxKhz)}});
    }
    return {{"driver", Nullable(scaling->driver)},
            {"governors", scaling->governors},
            {"boost", Nullable(scaling->boost)},
            {"amd_pstate_status", Nullable(scaling->amdPstateStatus)},
            {"cpus", std::move(cpus)}};
}

std::string CpuList(const json& cpus) {
    return sys::FormatCpuList(cpus.get<std::vector<int>>());
}

// Driver `acpi-cpufreq`, governors `performance` and `powersave` and boost true give
// "acpi-cpufreq, governor performance/powersave, boost on". An empty list of governors or a null
// boost leaves its part out.
std::string FrequencyText(const json& cpufreq) {
    if (cpufreq.is_null()) {
        return "none (the kernel has no cpufreq here, common in virtual machines)";
    }
    std::string text = TextOr(cpufreq.at("driver"), "unknown driver");
    const auto& governors = cpufreq.at("governors");
    if (!governors.empty()) {
        text += ", governor " + governors.get<std::vector<std::string>>().front();
        for (std::size_t i = 1; i < governors.size(); ++i) {
            text += "/" + governors[i].get<std::string>();
        }
    }
    if (const auto& boost = cpufreq.at("boost"); !boost.is_null()) {
        text += boost.get<bool>() ? ", boost on" : ", boost off";
    }
    return text;
}

void PrintFrequencies(const json& cpufreq, std::ostream& out) {
    if (cpufreq.is_null()) {
        return;
    }
    for (const auto& cpu : cpufreq.at("cpus")) {
        // Whole megahertz, with the rest cut off: 3599999 kHz is shown as 3599.
        const auto megahertz = [](const json& khz) {
            return khz.is_null() ? std::string("?")
                                 : std::to_string(khz.get<std::uint64_t>() / 1000);
        };
        fmt::print(out, "  CPU {}: {} MHz now, {} MHz at most, governor {}\n",
                   cpu.at("cpu").get<int>(), megahertz(cpu.at("current_khz")),
                   megahertz(cpu.at("max_khz")), TextOr(cpu.at("governor"), "unknown"));
    }
}

// Leaves out the kernel's version and the engine's digest, which SystemJson also writes.
void PrintSystem(const json& system, std::ostream& out) {
    out << "Processor: " << TextOr(system.at("processor"), "unknown") << '\n';
    const auto& kernel = system.at("kernel");
    fmt::print(out, "Kernel: {} {} ({})\n", TextOr(kernel.at("name"), "?"),
               TextOr(kernel.at("release"), "?"), TextOr(kernel.at("machine"), "?"));
    const auto& smt = system.at("smt");
    // Null must be tested before get<bool>, which throws for it; the hypervisor's name below goes
    // through TextOr for the same reason.
    fmt::print(out, "CPUs: {} allowed, {} online; SMT {}\n", CpuList(system.at("allowed_cpus")),
               CpuList(system.at("online_cpus")),
               smt.is_null()     ? "unknown"
               : smt.get<bool>() ? "on"
                                 : "off");
    out << "Frequency scaling: " << FrequencyText(system.at("cpufreq")) << '\n';
    PrintFrequencies(system.at("cpufreq"), out);
    const auto& hypervisor = system.at("hypervisor");
    out << "Virtual machine: "
        << (hypervisor.at("present").get<bool>()
                ? "yes, " + TextOr(hypervisor.at("name"), "unknown hypervisor")
                : "no")
        << '\n';
    const auto& pellucor = system.at("pellucor");
    fmt::print(out, "Pellucor {}; engine built by {} with {}\n",
               pellucor.at("version").get<std::string>(),
               pellucor.at("engine_compiler").get<std::string>(),
               pellucor.at("engine_flags").get<std::string>());
    out << "Measured at: " << system.at("measured_at").get<std::string>() << '\n';
}

// For a stress test `realtime` is not read; for the other modes it must be true or false, since
// get<bool> throws for null.
void PrintPriority(const json& result, std::ostream& out) {
    if (result.at("mode") == "stress") {
        out << "Priority: normal (a stress test leaves the desktop usable)\n";
    } else {
        out << "Real-time priority: "
            << (result.at("realtime").get<bool>() ? "granted"
                                                  : "not granted (timed at normal priority)")
            << '\n';
    }
}

// A condition that is null is not known, and its line is left out rather than printed as 0 or no.
void PrintConditions(const json& conditions, std::ostream& out) {
    const auto& shares = conditions.at("others_cpu_share");
    if (!shares.is_null() && !shares.empty()) {
        // Shares of 0.0123 on CPU 0 and 0.0456 on CPU 3 print "up to 4.6 %", the larger one alone.
        double most = 0.0;
        for (const auto& [cpu, share] : shares.items()) {
            most = std::max(most, share.get<double>());
        }
        fmt::print(out, "Other processes: up to {:.1f} % of a used CPU\n", 100.0 * most);
    }
    if (const auto& spread = conditions.at("spread"); !spread.is_null()) {
        fmt::print(out, "Spread of the runs: {:.1f} %\n", 100.0 * spread.get<double>());
    }
    if (const auto& throttled = conditions.at("throttled"); !throttled.is_null()) {
        out << "Thermal throttling: " << (throttled.get<bool>() ? "yes" : "no") << '\n';
    }
}

// runs_ms and runs_us must hold the same runs in the same order: the loop counts by the first and
// indexes both without a bounds check.
void PrintSeries(const json& result, std::ostream& out) {
    if (!result.at("pinned_cpu").is_null()) {
        out << "Pinned to CPU " << result.at("pinned_cpu").get<int>() << '\n';
    }
    const auto& runsMs = result.at("runs_ms");
    const auto& runsUs = result.at("runs_us");
    for (std::size_t i = 0; i < runsMs.size(); ++i) {
        fmt::print(out, "Run {:>2}: {:>5} ms {:>9} µs\n", i + 1, runsMs[i].get<std::int64_t>(),
                   runsUs[i].get<std::int64_t>());
    }
    fmt::print(out, "Mean: {} ms ({} µs); smaller is faster\n", result.at("mean_ms").get<int>(),
               result.at("mean_us").get<std::int64_t>());
    if (result.at("verified").get<bool>()) {
        out << "All " << runsMs.size() << " runs computed the known-good result.\n";
    }
}

// Serves the per-core and the all-cores results. Header and rows use the same column widths, so a
// change to one format needs the same change in the other.
void PrintCpuTable(const json& cpus, std::ostream& out) {
    fmt::print(out, "{:>4} {:>5} {:>8} {:<13} {:>8} {:>10}  {}\n", "CPU", "Core", "Package", "Kind",
               "Mean ms", "Mean µs", "Verified");
    for (const auto& cpu : cpus) {
        fmt::print(
            out, "{:>4} {:>5} {:>8} {:<13} {:>8} {:>10}  {}\n", cpu.at("cpu").get<int>(),
            cpu.at("core").get<int>(), cpu.at("package").get<int>(),
            cpu.at("kind").get<std::string>(), cpu.at("mean_ms").get<int>(),
            cpu.at("mean_us").get<std::int64_t>(),
            cpu.at("verified").get<bool>() ? "yes" : "no, runs " + ListText(cpu.at("wrong_runs")));
    }
}

void PrintPerCore(const json& result, std::ostream& out) {
    PrintCpuTable(result.at("cpus"), out);
    const auto& fastest = result.at("fastest");
    const auto& slowest = result.at("slowest");
    // spread_percent is a percentage already, unlike the `spread` in the conditions, a fraction
    // that PrintConditions multiplies by 100.
    fmt::print(out, "Fastest: CPU {} ({} ms); slowest: CPU {} ({} ms); spread {:.1f} %\n",
               fastest.at("cpu").get<int>(), fastest.at("mean_ms").get<int>(),
               slowest.at("cpu").get<int>(), slowest.at("mean_ms").get<int>(),
               result.at("spread_percent").get<double>());
}

void PrintAllCores(const json& result, std::ostream& out) {
    const auto& single = result.at("single");
    fmt::print(out, "Single core: CPU {} alone, mean {} ms ({} µs), verified: {}\n",
               single.at("cpu").get<int>(), single.at("mean_ms").get<int>(),
               single.at("mean_us").get<std::int64_t>(), YesNo(single.at("verified").get<bool>()));
    fmt::print(out, "All {} CPUs at once:\n", result.at("cpus").size());
    PrintCpuTable(result.at("cpus"), out);
    fmt::print(out, "All-core mean: {} ms ({} µs); smaller is faster\n",
               result.at("all_core_mean_ms").get<int>(),
               result.at("all_core_mean_us").get<std::int64_t>());
    // A null ratio gets no line. By the help's formula 8 CPUs, a single-core mean of 100 ms and an
    // all-core mean of 125 ms make 8 x 100 / 125 = 6.40, against 8 for perfect scaling.
    if (const auto& ratio = result.at("multi_core_ratio"); !ratio.is_null()) {
        fmt::print(out, "Multi-core ratio: {:.2f} ({} CPUs; {} would be perfect scaling)\n",
                   ratio.get<double>(), result.at("cpus").size(), result.at("cpus").size());
    }
}

void PrintStress(const json& result, std::ostream& out) {
    const auto duration =
        std::chrono::seconds(static_cast<std::int64_t>(result.at("duration_s").get<double>()));
    fmt::print(
        out, "Stress test: {} of {} ({}){}\n", FormatClock(duration),
        FormatClock(std::chrono::seconds(result.at("planned_s").get<std::int64_t>())),
        result.at("cycle_s").is_null()
            ? std::string("every CPU at once")
            : fmt::format("one CPU at a time, {} s each", result.at("cycle_s").get<std::int64_t>()),
        result.at("interrupted").get<bool>() ? ", interrupted" : "");
    fmt::print(out, "{:>4} {:>14}  {:<8} {}\n", "CPU", "Runs verified", "Failed", "Wrong runs");
    for (const auto& cpu : result.at("cpus")) {
        fmt::print(out, "{:>4} {:>14}  {:<8} {}\n", cpu.at("cpu").get<int>(),
                   cpu.at("runs_verified").get<std::int64_t>(), YesNo(cpu.at("failed").get<bool>()),
                   ListText(cpu.at("wrong_runs")));
    }
    // A text and not an array, ready to print; empty means that no CPU failed.
    const std::string failed = result.at("failed_cpus").get<std::string>();
    out << (failed.empty() ? "No CPU failed.\n" : "Failed: CPU " + failed + "\n");
}

}  // namespace

json SeriesJson(const VerifiedSeries& series) {
    return {{"runs_ms", series.times.runTimes}, {"runs_us", series.times.runTimesUs},
            {"mean_ms", series.times.mean},     {"mean_us", series.times.meanUs},
            {"verified", series.Verified()},    {"wrong_runs", series.wrongRuns}};
}

json CpuSeriesJson(const sys::LogicalCpu& cpu, const VerifiedSeries& series) {
    json entry = {{"cpu", cpu.cpu},
                  {"package", cpu.package},
                  {"core", cpu.core},
                  {"siblings", cpu.siblings},
                  {"kind", cpu.kind},
                  {"core_type", Nullable(cpu.coreType)},
                  {"efficiency", Nullable(cpu.efficiency)}};
    // Merges the keys into the same object instead of nesting them. update overwrites equal keys,
    // so the two sets of names must stay distinct.
    entry.update(SeriesJson(series));
    return entry;
}

// Strings go in without the quotes that dump would add: [3, "5-7"] gives 3,5-7. An empty list
// gives "-", which keeps a table's column filled.
std::string ListText(const json& values) {
    std::string text;
    for (const auto& value : values) {
        text += (text.empty() ? "" : ",") +
                (value.is_string() ? value.get<std::string>() : value.dump());
    }
    return text.empty() ? "-" : text;
}

// The indent of -1 keeps the object on one line, and line breaks inside strings are escaped. Text
// stays UTF-8; bytes that are not valid UTF-8 are replaced by U+FFFD, where the default handler
// would throw.
std::string JsonLine(const json& result) {
    return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

json SystemJson(const sys::SystemReport& report, const std::string& measuredAt,
                std::optional<bool> realtime) {
    return {{"kernel",
             {{"name", report.kernel.name},
              {"release", report.kernel.release},
              {"version", report.kernel.version},
              {"machine", report.kernel.machine}}},
            {"processor", Nullable(report.processor)},
            {"allowed_cpus", report.allowedCpus},
            {"online_cpus", report.onlineCpus},
            {"smt", Nullable(report.smt)},
            {"cpufreq", FrequencyJson(report.frequency)},
            {"hypervisor",
             {{"present", report.hypervisor.present}, {"name", Nullable(report.hypervisor.name)}}},
            {"pellucor",
             {{"version", PELLUCOR_VERSION},
              {"engine_compiler", bench::EngineCompiler},
              {"engine_flags", bench::EngineFlags},
              {"engine_digest", bench::EngineDigest}}},
            {"measured_at", measuredAt},
            {"realtime", Nullable(realtime)}};
}

json ConditionsJson(const Conditions& conditions) {
    json shares = nullptr;
    if (!conditions.othersShare.empty()) {
        shares = json::object();
        for (const auto& [cpu, share] : conditions.othersShare) {
            // Rounded to four decimals, 0.123456 to 0.1235, which is a hundredth of a percent. The
            // CPU number becomes text, as JSON allows no other kind of key.
            shares[std::to_string(cpu)] = std::round(share * 10000.0) / 10000.0;
        }
    }
    return {{"others_cpu_share", std::move(shares)},
            {"throttled", Nullable(conditions.throttled)},
            {"spread", conditions.spread ? json(std::round(*conditions.spread * 10000.0) / 10000.0)
                                         : json(nullptr)}};
}

// Whole seconds in UTC; the Z in the format is written as it stands, so the time must come from
// gmtime_r and not from a local conversion.
std::string FormatUtc(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void PrintText(const json& result, std::ostream& out) {
    PrintSystem(result.at("system"), out);
    const std::string mode = result.at("mode").get<std::string>();
    // A system report measured nothing, so neither a priority nor conditions are looked up, and
    // its object may lack them.
    if (mode == "system") {
        return;
    }
    PrintPriority(result, out);
    if (mode == "per-core") {
        PrintPerCore(result, out);
    } else if (mode == "all-cores") {
        PrintAllCores(result, out);
    } else if (mode == "stress") {
        PrintStress(result, out);
    } else {
        // Takes whatever mode is not named above, so a new mode needs a branch of its own unless
        // its object has the keys PrintSeries reads.
        PrintSeries(result, out);
    }
    PrintConditions(result.at("conditions"), out);
}

}  // namespace cli
