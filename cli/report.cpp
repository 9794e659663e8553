#include "cli/report.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

#include "bench/series.h"
#include "cli/duration.h"

namespace cli {
namespace {

using json = nlohmann::ordered_json;

std::string YesNo(bool value) {
    return value ? "yes" : "no";
}

std::string Runs(const json& runs) {
    std::string text;
    for (const auto& run : runs) {
        text += (text.empty() ? "" : ",") + run.dump();
    }
    return text.empty() ? "-" : text;
}

void PrintHeader(const json& result, std::ostream& out) {
    const auto& name = result.at("cpu");
    out << "Processor: " << (name.is_string() ? name.get<std::string>() : "unknown") << '\n';
    const bool realtime = result.at("realtime").get<bool>();
    if (result.at("mode") == "stress") {
        out << "Priority: normal (a stress test leaves the desktop usable)\n";
    } else {
        out << "Real-time priority: "
            << (realtime ? "granted" : "not granted (timed at normal priority)") << '\n';
    }
}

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

void PrintCpuTable(const json& cpus, std::ostream& out) {
    fmt::print(out, "{:>4} {:>5} {:>8} {:<13} {:>8} {:>10}  {}\n", "CPU", "Core", "Package",
               "Kind", "Mean ms", "Mean µs", "Verified");
    for (const auto& cpu : cpus) {
        fmt::print(out, "{:>4} {:>5} {:>8} {:<13} {:>8} {:>10}  {}\n", cpu.at("cpu").get<int>(),
                   cpu.at("core").get<int>(), cpu.at("package").get<int>(),
                   cpu.at("kind").get<std::string>(), cpu.at("mean_ms").get<int>(),
                   cpu.at("mean_us").get<std::int64_t>(),
                   cpu.at("verified").get<bool>() ? "yes" : "no, runs " + Runs(cpu.at("wrong_runs")));
    }
}

void PrintPerCore(const json& result, std::ostream& out) {
    PrintCpuTable(result.at("cpus"), out);
    const auto& fastest = result.at("fastest");
    const auto& slowest = result.at("slowest");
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
    if (const auto& ratio = result.at("multi_core_ratio"); !ratio.is_null()) {
        fmt::print(out, "Multi-core ratio: {:.2f} ({} CPUs; {} would be perfect scaling)\n",
                   ratio.get<double>(), result.at("cpus").size(), result.at("cpus").size());
    }
}

void PrintStress(const json& result, std::ostream& out) {
    const auto duration = std::chrono::seconds(
        static_cast<std::int64_t>(result.at("duration_s").get<double>()));
    fmt::print(out, "Stress test: {} of {} ({}){}\n", FormatClock(duration),
               FormatClock(std::chrono::seconds(result.at("planned_s").get<std::int64_t>())),
               result.at("cycle_s").is_null()
                   ? std::string("every CPU at once")
                   : fmt::format("one CPU at a time, {} s each", result.at("cycle_s").get<std::int64_t>()),
               result.at("interrupted").get<bool>() ? ", interrupted" : "");
    fmt::print(out, "{:>4} {:>14}  {:<8} {}\n", "CPU", "Runs verified", "Failed", "Wrong runs");
    for (const auto& cpu : result.at("cpus")) {
        fmt::print(out, "{:>4} {:>14}  {:<8} {}\n", cpu.at("cpu").get<int>(),
                   cpu.at("runs_verified").get<std::int64_t>(), YesNo(cpu.at("failed").get<bool>()),
                   Runs(cpu.at("wrong_runs")));
    }
    const std::string failed = result.at("failed_cpus").get<std::string>();
    out << (failed.empty() ? "No CPU failed.\n" : "Failed: CPU " + failed + "\n");
}

}  // namespace

json SeriesJson(const VerifiedSeries& series) {
    return {{"runs_ms", series.times.runTimes},   {"runs_us", series.times.runTimesUs},
            {"mean_ms", series.times.mean},       {"mean_us", series.times.meanUs},
            {"verified", series.Verified()},      {"wrong_runs", series.wrongRuns}};
}

json CpuSeriesJson(const sys::LogicalCpu& cpu, const VerifiedSeries& series) {
    json entry = {{"cpu", cpu.cpu}, {"package", cpu.package}, {"core", cpu.core}, {"kind", cpu.kind}};
    entry.update(SeriesJson(series));
    return entry;
}

std::string JsonLine(const json& result) {
    return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

void PrintText(const json& result, std::ostream& out) {
    PrintHeader(result, out);
    const std::string mode = result.at("mode").get<std::string>();
    if (mode == "per-core") {
        PrintPerCore(result, out);
    } else if (mode == "all-cores") {
        PrintAllCores(result, out);
    } else if (mode == "stress") {
        PrintStress(result, out);
    } else {
        PrintSeries(result, out);
    }
}

}  // namespace cli
