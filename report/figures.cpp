/*
 * Turns a measurement into the sentences and metrics that the outputs print, and holds the wording
 * they share. FiguresOf is the entry for a whole result: it lets the result's own mode describe
 * itself, puts the priority in front, adds warm-up and conditions behind, and appends the common
 * metrics last. A figure that was not recorded mostly leaves its line or metric out, so that it
 * can't be mistaken for a zero. The texts about differences build on each other: Shown rounds,
 * SignKeepingDecimals picks one precision for both bounds, and the text functions print at it.
 * Nothing here keeps state between calls.
 */
#include "report/figures.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <ranges>

#include "report/figures/cells.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace report {
namespace {

// Absence is tested first, so the value is dereferenced only where there is one.
std::string OnOff(const std::optional<bool>& value) {
    return !value ? _("unknown") : *value ? _("on") : _("off");
}

Line PriorityLine(const measure::Measurement& measurement) {
    if (!measurement.Mode().asksForRealtime) {
        return {_("Priority: normal (a stress test leaves the desktop usable)")};
    }
    // A result that doesn't say whether real-time priority was granted reads as not granted.
    return {measurement.realtime.value_or(false)
                ? _("Real-time priority: granted")
                : _("Real-time priority: not granted (timed at normal priority)")};
}

// Shares and spreads are kept as ratios and become percentages here; what was not recorded yields
// no line.
std::vector<Line> ConditionsLines(const measure::Conditions& conditions) {
    std::vector<Line> lines;
    if (!conditions.othersShare.empty()) {
        // People get the worst CPU alone: shares of 0.02 and 0.135 give "up to 13.5 %".
        // AddConditionsMetrics gives programs the share of each CPU.
        double most = 0.0;
        for (const auto& [cpu, share] : conditions.othersShare) {
            most = std::max(most, share);
        }
        lines.push_back({fmt::format(
            fmt::runtime(_("Other processes: up to {:.1f} % of a used CPU")), 100.0 * most)});
    }
    // The test is needed for more than the wording: std::ranges::max must not be called on an
    // empty range.
    if (!conditions.stealShare.empty()) {
        lines.push_back(
            {fmt::format(fmt::runtime(_("Taken by the virtual machine's host: up to {:.1f} % of a "
                                        "used CPU")),
                         100.0 * std::ranges::max(conditions.stealShare | std::views::values))});
    }
    if (conditions.runSpread) {
        lines.push_back({fmt::format(fmt::runtime(_("Spread of the runs: {:.1f} %")),
                                     100.0 * *conditions.runSpread)});
    }
    // Two questions in one optional: whether throttling is known at all, then, dereferenced,
    // whether it happened.
    if (conditions.throttled) {
        if (conditions.throttledCpus.empty()) {
            lines.push_back({*conditions.throttled ? _("Thermal throttling: yes")
                                                   : _("Thermal throttling: no")});
        } else {
            lines.push_back({fmt::format(
                fmt::runtime(*conditions.throttled ? _("Thermal throttling: yes (CPU {})")
                                                   : _("Thermal throttling: no (CPU {})")),
                sys::FormatCpuList(
                    {conditions.throttledCpus.begin(), conditions.throttledCpus.end()}))});
        }
    }
    return lines;
}

// Follows the presence rules of ConditionsLines, but leaves ratios as they are: 0.135 is exported
// as 0.135, not 13.5.
void AddConditionsMetrics(std::vector<Metric>& metrics, const measure::Conditions& conditions) {
    for (const auto& [cpu, share] : conditions.othersShare) {
        metrics.push_back({"pellucor_others_cpu_share_ratio",
                           "gauge",
                           "Share of a used CPU's time that other processes took during the "
                           "measurement.",
                           {{"cpu", std::to_string(cpu)}},
                           share});
    }
    for (const auto& [cpu, share] : conditions.stealShare) {
        metrics.push_back({"pellucor_steal_cpu_share_ratio",
                           "gauge",
                           "Share of a used CPU's time that the virtual machine's host took "
                           "during the measurement.",
                           {{"cpu", std::to_string(cpu)}},
                           share});
    }
    if (conditions.runSpread) {
        metrics.push_back({"pellucor_run_spread_ratio",
                           "gauge",
                           "(slowest - fastest) / fastest run of the measurement, the slowest "
                           "run of each series left out.",
                           {},
                           *conditions.runSpread});
    }
    // With the metric absent where throttling is unknown, an exported 0 means that it is known not
    // to have happened.
    if (conditions.throttled) {
        metrics.push_back({"pellucor_thermal_throttled",
                           "gauge",
                           "1 when the processor was throttled for heat during the measurement.",
                           {},
                           *conditions.throttled ? 1.0 : 0.0});
    }
}

// ISO 8601 in UTC, as results carry it, in seconds since the epoch.
std::optional<double> EpochSeconds(const std::string& utc) {
    // Zeroed first, because strptime sets just the fields that its format names.
    std::tm time{};
    // A text that doesn't fit the format, an empty one included, gives nothing.
    if (strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &time) == nullptr) {
        return std::nullopt;
    }
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone:
    // "1970-01-01T00:01:00Z" gives 60.
    return static_cast<double>(timegm(&time));
}

void AddMeasurementMetrics(std::vector<Metric>& metrics, const measure::Measurement& m) {
    if (m.conditions) {
        AddConditionsMetrics(metrics, *m.conditions);
    }
    if (m.Mode().measures) {
        metrics.push_back({"pellucor_verified",
                           "gauge",
                           "1 when every run computed the known-good result.",
                           {},
                           m.Verified() ? 1.0 : 0.0});
    }
    // A time that can't be read leaves the metric out; a 0 would claim a result from 1970.
    if (const auto taken = EpochSeconds(m.measuredAt)) {
        metrics.push_back({"pellucor_last_result_timestamp_seconds",
                           "gauge",
                           "When the last result was taken, in seconds since the epoch.",
                           {},
                           *taken});
    }
    // The facts are in the labels and the value is a constant 1, as is usual for Prometheus info
    // metrics. An unknown processor keeps its label, with an empty value.
    metrics.push_back({"pellucor_build_info",
                       "gauge",
                       "Pellucor's version and engine build.",
                       {{"version", m.build.version},
                        {"engine_digest", m.build.engineDigest},
                        {"processor", m.system.processor.value_or("")}},
                       1.0});
}

}  // namespace

std::string FormatClock(std::chrono::seconds duration) {
    const auto total = duration.count();
    // 3723 s gives 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3, so "1:02:03"; 3599 s is still
    // "59:59".
    if (total >= 3600) {
        return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
    }
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

double Shown(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // std::round takes halves away from zero. Adding 0.0 turns a negative zero into a plain one:
    // -0.03 at one decimal becomes -0.3, rounds to -0, and would print as "-0.0" without it.
    return std::round(value * scale) / scale + 0.0;
}

namespace {

// Bounds the search in SignKeepingDecimals, which could otherwise go on very long for a value
// close to zero.
constexpr int MostDecimals = 3;

// An exact zero has no sign to lose, so it doesn't call for more decimals.
bool HidesSign(double value, int decimals) {
    return value != 0.0 && Shown(value, decimals) == 0.0;
}

// A magnitude, for words that carry the sign ("faster", "slower").
std::string UnsignedText(double value, int decimals) {
    return fmt::format("{:.{}f}", Shown(value, decimals), decimals);
}

std::string WithinVariationText(const measure::Interval& interval, Hosts hosts) {
    // Half the interval's width, whatever its centre: -3.1 to 5.1 gives ± 4.1.
    const double halfWidth = (interval.high - interval.low) / 2.0;
    switch (hosts) {
    case Hosts::One:
        return fmt::format(
            fmt::runtime(_("no difference beyond this host's variation (± {:.1f} %)")),
            Shown(halfWidth, 1));
    case Hosts::Two:
        return fmt::format(
            fmt::runtime(_("no difference beyond these hosts' variation (± {:.1f} %)")),
            Shown(halfWidth, 1));
    // Leaves the switch for the general wording below, which names no host.
    case Hosts::Unknown: break;
    }
    return fmt::format(
        fmt::runtime(_("no difference beyond the variation between measurements (± {:.1f} %)")),
        Shown(halfWidth, 1));
}

}  // namespace

int SignKeepingDecimals(const measure::Interval& interval, int fewest) {
    int decimals = fewest;
    // From one decimal, -0.004 to 0.8 shows its low bound as 0 at one and at two decimals and as
    // -0.004 at three, so the answer is 3. A bound still hidden at three stays so, and a `fewest`
    // of 3 or more comes back unchanged.
    while (decimals < MostDecimals &&
           (HidesSign(interval.low, decimals) || HidesSign(interval.high, decimals))) {
        ++decimals;
    }
    return decimals;
}

std::string SignedText(double value, int decimals) {
    const double shown = Shown(value, decimals);
    // Where rounding gives zero, the unrounded value is formatted instead, since it still carries
    // its sign: -0.0004 at three decimals prints "-0.000". Adding 0.0 keeps an exact negative zero
    // from printing a minus.
    return fmt::format("{:+.{}f}", shown == 0.0 ? value + 0.0 : shown, decimals);
}

std::string IntervalText(const measure::Interval& interval) {
    // One precision for both bounds, so that they can be compared digit by digit.
    const int decimals = SignKeepingDecimals(interval, 1);
    return fmt::format(fmt::runtime(_("{} to {} %")), SignedText(interval.low, decimals),
                       SignedText(interval.high, decimals));
}

std::string DifferenceText(const measure::Difference& difference, Hosts hosts) {
    const auto& interval = difference.percentInterval95;
    // `hosts` matters in this case alone; a significant difference is worded the same for any
    // hosts.
    if (!difference.significant) {
        return WithinVariationText(interval, hosts);
    }
    const int decimals = SignKeepingDecimals(interval, 1);
    // A negative percentage is less time, so faster. Negating the bounds reverses their order,
    // hence high before low: -3.2 with -5.3 to -1.1 reads "3.2 % faster (95 % CI 1.1 to 5.3 %)".
    if (difference.percent < 0) {
        return fmt::format(fmt::runtime(_("{} % faster (95 % CI {} to {} %)")),
                           UnsignedText(-difference.percent, decimals),
                           UnsignedText(-interval.high, decimals),
                           UnsignedText(-interval.low, decimals));
    }
    return fmt::format(fmt::runtime(_("{} % slower (95 % CI {} to {} %)")),
                       UnsignedText(difference.percent, decimals),
                       UnsignedText(interval.low, decimals), UnsignedText(interval.high, decimals));
}

std::string TestedCell(const std::optional<measure::Difference>& tested) {
    // A dash means that no test was made, as distinct from one that found nothing significant.
    if (!tested) {
        return "-";
    }
    const std::string interval = IntervalText(tested->percentInterval95);
    return tested->significant ? interval
                               : fmt::format(fmt::runtime(_("{} (not significant)")), interval);
}

std::string KernelText(const sys::SystemReport& system) {
    return fmt::format("{} {} ({})", system.kernel.name, system.kernel.release,
                       system.kernel.machine);
}

std::string CpusText(const sys::SystemReport& system) {
    return fmt::format(fmt::runtime(_("{} allowed, {} online; SMT {}")),
                       sys::FormatCpuList(system.allowedCpus),
                       sys::FormatCpuList(system.onlineCpus), OnOff(system.smt));
}

std::string FrequencyText(const std::optional<sys::FrequencyScaling>& scaling) {
    if (!scaling) {
        return _("none (the kernel has no cpufreq here, common in virtual machines)");
    }
    // The driver's part is there even when unknown, so the joined text is never empty.
    std::vector<std::string> parts{scaling->driver.value_or(_("unknown driver"))};
    if (!scaling->governors.empty()) {
        parts.push_back(
            fmt::format(fmt::runtime(_("governor {}")), fmt::join(scaling->governors, "/")));
    }
    // An unknown boost is left out, so OnOff can't answer "unknown" here, as it can for SMT in
    // CpusText.
    if (scaling->boost) {
        parts.push_back(fmt::format(fmt::runtime(_("boost {}")), OnOff(scaling->boost)));
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

std::string VirtualMachineText(const sys::SystemReport& system) {
    const auto& hypervisor = system.hypervisor;
    if (!hypervisor.present) {
        return _("no");
    }
    return fmt::format(fmt::runtime(_("yes, {}")),
                       hypervisor.name.value_or(_("unknown hypervisor")));
}

std::string HostText(const sys::Host& host) {
    const std::string name = host.name.value_or(_("not named"));
    if (!host.machineId) {
        return name;
    }
    // The first 16 characters are enough to show; substr returns a shorter id whole.
    return fmt::format(fmt::runtime(_("{} (machine {})")), name, host.machineId->substr(0, 16));
}

std::optional<std::string> FirmwareText(const sys::Host& host) {
    std::vector<std::string> parts;
    if (host.boardVendor || host.boardName) {
        // The space goes in only between two known parts, so a vendor or a name alone has no stray
        // blank.
        parts.push_back(fmt::format(fmt::runtime(_("board {}")),
                                    host.boardVendor.value_or("") +
                                        (host.boardVendor && host.boardName ? " " : "") +
                                        host.boardName.value_or("")));
    }
    if (host.biosVersion) {
        parts.push_back(fmt::format(fmt::runtime(_("BIOS {}")), *host.biosVersion));
    }
    if (host.microcode) {
        parts.push_back(fmt::format(fmt::runtime(_("microcode {}")), *host.microcode));
    }
    // Nothing rather than an empty text, so that a caller can tell that no firmware fact is known.
    if (parts.empty()) {
        return std::nullopt;
    }
    return fmt::format("{}", fmt::join(parts, "; "));
}

ModeFigures FiguresOf(const measure::Measurement& measurement) {
    // The type held in the result picks the DescribeMode overload. The figures may point into the
    // measurement, as the all-core charts do, so they must not be used after it is gone or
    // changed.
    ModeFigures figures =
        std::visit([&](const auto& result) { return DescribeMode(result, measurement.variation); },
                   measurement.result);
    if (measurement.Mode().measures) {
        // Inserted after the mode has filled its blocks, so that the priority comes before them.
        figures.blocks.insert(figures.blocks.begin(), PriorityLine(measurement));
    }
    if (measurement.warmup) {
        figures.blocks.emplace_back(
            Line{fmt::format(fmt::runtime(_("Warm-up: {} s, untimed, before the series")),
                             measurement.warmup->count())});
    }
    if (measurement.conditions) {
        for (Line& line : ConditionsLines(*measurement.conditions)) {
            figures.blocks.emplace_back(std::move(line));
        }
    }
    AddMeasurementMetrics(figures.metrics, measurement);
    return figures;
}

}  // namespace report
