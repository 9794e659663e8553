#include "cli/progress.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <ostream>

#include "report/text.h"
#include "sys/topology.h"

namespace cli {
namespace {

constexpr auto CpuRow = "{:>4} {:>9} {:>9} {:>6} {:>5}  {}";

std::string Optional(const std::optional<double>& value, const char* format) {
    return value ? fmt::format(fmt::runtime(format), *value) : "-";
}

std::string CpuLine(const measure::CpuProgress& cpu) {
    const auto lastMs =
        cpu.lastRunUs ? std::optional(static_cast<double>(*cpu.lastRunUs) / 1000.0) : std::nullopt;
    return fmt::format(CpuRow, cpu.cpu, cpu.runsVerified, Optional(lastMs, "{:.1f}"),
                       Optional(cpu.ghz, "{:.2f}"), Optional(cpu.temperatureC, "{:.0f}"),
                       cpu.failed ? "FAULTY" : "ok");
}

// "efficiency, CPU 8-15: 1204 runs, last 61.0-63.2 ms, 2.41-2.45 GHz, up to 71 °C, none faulty".
std::string KindLine(const std::string& kind,
                     const std::vector<const measure::CpuProgress*>& cpus) {
    std::vector<int> numbers, faulty;
    std::int64_t runs = 0;
    std::vector<double> lastMs, ghz, temperatures;
    for (const auto* cpu : cpus) {
        numbers.push_back(cpu->cpu);
        runs += cpu->runsVerified;
        if (cpu->failed) {
            faulty.push_back(cpu->cpu);
        }
        if (cpu->lastRunUs) {
            lastMs.push_back(static_cast<double>(*cpu->lastRunUs) / 1000.0);
        }
        if (cpu->ghz) {
            ghz.push_back(*cpu->ghz);
        }
        if (cpu->temperatureC) {
            temperatures.push_back(*cpu->temperatureC);
        }
    }
    // Only the figures this machine gives.
    std::vector<std::string> parts{fmt::format("{} runs", runs)};
    const auto addRange = [&parts](const std::vector<double>& values, const char* format) {
        if (!values.empty()) {
            const auto [low, high] = std::ranges::minmax(values);
            parts.push_back(fmt::format(fmt::runtime(format), low, high));
        }
    };
    addRange(lastMs, "last {:.1f}-{:.1f} ms");
    addRange(ghz, "{:.2f}-{:.2f} GHz");
    if (!temperatures.empty()) {
        parts.push_back(fmt::format("up to {:.0f} °C", std::ranges::max(temperatures)));
    }
    parts.push_back(faulty.empty() ? "none faulty" : "FAULTY: CPU " + sys::FormatCpuList(faulty));
    return fmt::format("{}, CPU {}: {}", kind, sys::FormatCpuList(numbers), fmt::join(parts, ", "));
}

}  // namespace

std::string ProgressLine(const measure::StressProgress& progress) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    std::string line = fmt::format("{} elapsed, {} left: {} runs verified, {} errors",
                                   report::FormatClock(duration_cast<seconds>(progress.elapsed)),
                                   report::FormatClock(duration_cast<seconds>(progress.remaining)),
                                   progress.runsVerified, progress.wrongRuns);
    if (progress.currentCpu) {
        line += fmt::format(", on CPU {}", *progress.currentCpu);
    }
    if (progress.packageWatts) {
        line += fmt::format(", {:.1f} W", *progress.packageWatts);
    }
    return line;
}

std::string ProgressLine(const measure::SeriesProgress& progress) {
    return fmt::format("Series {} of {} done{}", progress.done, progress.total,
                       progress.cpu ? fmt::format(" (CPU {})", *progress.cpu) : "");
}

std::vector<std::string> StressViewLines(const measure::StressProgress& progress, int rows) {
    std::vector<std::string> lines{ProgressLine(progress)};
    // The cursor can only go back up to the top of the screen: the view
    // leaves a row for the line it ends on.
    if (static_cast<int>(progress.cpus.size()) + 2 < rows) {
        lines.push_back(fmt::format(CpuRow, "CPU", "Runs", "Last ms", "GHz", "°C", "State"));
        for (const auto& cpu : progress.cpus) {
            lines.push_back(CpuLine(cpu));
        }
        return lines;
    }
    std::map<std::string, std::vector<const measure::CpuProgress*>> byKind;
    for (const auto& cpu : progress.cpus) {
        byKind[cpu.kind].push_back(&cpu);
    }
    for (const auto& [kind, cpus] : byKind) {
        lines.push_back(KindLine(kind, cpus));
    }
    return lines;
}

void TerminalView::Show(const std::vector<std::string>& lines, std::ostream& out) {
    BackToTheFirstLine(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out << (i == 0 ? "" : "\n") << lines[i];
    }
    out << std::flush;
    drawn_ = static_cast<int>(lines.size());
}

void TerminalView::Clear(std::ostream& out) {
    if (drawn_ > 0) {
        BackToTheFirstLine(out);
        out << std::flush;
        drawn_ = 0;
    }
}

void TerminalView::BackToTheFirstLine(std::ostream& out) const {
    out << '\r';
    if (drawn_ > 1) {
        out << "\x1b[" << drawn_ - 1 << 'A';
    }
    // Erases from there to the end of the screen.
    out << "\x1b[J";
}

}  // namespace cli
