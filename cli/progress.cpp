#include "cli/progress.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <ostream>

#include "report/text.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace cli {
namespace {

constexpr auto EraseToEndOfLine = "\x1b[K";

constexpr auto CpuRow = "{:>4} {:>7} {:>8} {:>9} {:>8} {:>5} {:>4}  {:<8}  {}";

std::string Optional(const std::optional<double>& value, const char* format) {
    return value ? fmt::format(fmt::runtime(format), *value) : "-";
}

std::optional<double> Ms(const std::optional<std::int64_t>& us) {
    return us ? std::optional(static_cast<double>(*us) / 1000.0) : std::nullopt;
}

std::string TurnWord(measure::CpuTurn turn) {
    switch (turn) {
    case measure::CpuTurn::Waiting: return _("waiting");
    case measure::CpuTurn::Running: return _("running");
    case measure::CpuTurn::Passed: return _("passed");
    default: return _("faulty");
    }
}

std::string CpuLine(const measure::CpuProgress& cpu) {
    return fmt::format(CpuRow, cpu.cpu, cpu.runsVerified, Optional(Ms(cpu.minRunUs), "{:.1f}"),
                       Optional(Ms(cpu.medianRunUs), "{:.1f}"),
                       Optional(Ms(cpu.maxRunUs), "{:.1f}"), Optional(cpu.ghz, "{:.2f}"),
                       Optional(cpu.temperatureC, "{:.0f}"),
                       cpu.kernel.empty() ? std::string("-") : cpu.kernel, TurnWord(cpu.turn));
}

// "2 running, 6 waiting, none faulty": how many of the CPUs stand where,
// those that failed by number.
std::vector<std::string> TurnsOf(const std::vector<const measure::CpuProgress*>& cpus) {
    std::map<measure::CpuTurn, int> counts;
    std::vector<int> faulty;
    for (const auto* cpu : cpus) {
        ++counts[cpu->turn];
        if (cpu->turn == measure::CpuTurn::Faulty) {
            faulty.push_back(cpu->cpu);
        }
    }
    std::vector<std::string> parts;
    // Each in the form that suits its count.
    const auto add = [&parts](int count, const char* said) {
        if (count > 0) {
            parts.push_back(fmt::format(fmt::runtime(said), count));
        }
    };
    const int running = counts[measure::CpuTurn::Running];
    const int passed = counts[measure::CpuTurn::Passed];
    const int waiting = counts[measure::CpuTurn::Waiting];
    add(running, P_("{} running", "{} running", running));
    add(passed, P_("{} passed", "{} passed", passed));
    add(waiting, P_("{} waiting", "{} waiting", waiting));
    parts.push_back(faulty.empty() ? std::string(_("none faulty"))
                                   : fmt::format(fmt::runtime(_("faulty: CPU {}")),
                                                 sys::FormatCpuList(faulty)));
    return parts;
}

// "efficiency, CPU 8-15: 1204 runs, runs 58.1-75.0 ms, 2.41-2.45 GHz, up to
// 71 °C, 8 running, none faulty".
std::string KindLine(const std::string& kind,
                     const std::vector<const measure::CpuProgress*>& cpus) {
    std::vector<int> numbers;
    std::int64_t runs = 0;
    std::vector<double> runMs, ghz, temperatures;
    for (const auto* cpu : cpus) {
        numbers.push_back(cpu->cpu);
        runs += cpu->runsVerified;
        for (const auto& us : {cpu->minRunUs, cpu->maxRunUs}) {
            if (const auto ms = Ms(us)) {
                runMs.push_back(*ms);
            }
        }
        if (cpu->ghz) {
            ghz.push_back(*cpu->ghz);
        }
        if (cpu->temperatureC) {
            temperatures.push_back(*cpu->temperatureC);
        }
    }
    // Only the figures this machine gives.
    std::vector<std::string> parts{fmt::format(fmt::runtime(P_("{} run", "{} runs", runs)), runs)};
    const auto addRange = [&parts](const std::vector<double>& values, const char* format) {
        if (!values.empty()) {
            const auto [low, high] = std::ranges::minmax(values);
            parts.push_back(fmt::format(fmt::runtime(format), low, high));
        }
    };
    addRange(runMs, _("runs {:.1f}-{:.1f} ms"));
    addRange(ghz, _("{:.2f}-{:.2f} GHz"));
    if (!temperatures.empty()) {
        parts.push_back(
            fmt::format(fmt::runtime(_("up to {:.0f} °C")), std::ranges::max(temperatures)));
    }
    for (std::string& part : TurnsOf(cpus)) {
        parts.push_back(std::move(part));
    }
    return fmt::format(fmt::runtime(_("{}, CPU {}: {}")), kind, sys::FormatCpuList(numbers),
                       fmt::join(parts, ", "));
}

}  // namespace

std::string ProgressLine(const measure::StressProgress& progress) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    std::vector<std::string> parts{
        fmt::format(fmt::runtime(_("{} elapsed, {} left: {} runs verified, {} errors")),
                    report::FormatClock(duration_cast<seconds>(progress.elapsed)),
                    report::FormatClock(duration_cast<seconds>(progress.remaining)),
                    progress.runsVerified, progress.wrongRuns)};
    if (progress.currentCpu) {
        parts.push_back(fmt::format(fmt::runtime(_("on CPU {}")), *progress.currentCpu));
    }
    if (progress.packageWatts) {
        parts.push_back(fmt::format(fmt::runtime(_("{:.1f} W")), *progress.packageWatts));
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

std::string ProgressLine(const measure::SeriesProgress& progress) {
    if (progress.cpu) {
        return fmt::format(fmt::runtime(_("Series {} of {} done (CPU {})")), progress.done,
                           progress.total, *progress.cpu);
    }
    return fmt::format(fmt::runtime(_("Series {} of {} done")), progress.done, progress.total);
}

std::vector<std::string> StressViewLines(const measure::StressProgress& progress, int rows) {
    std::vector<std::string> lines{ProgressLine(progress)};
    // The cursor can only go back up to the top of the screen: the view
    // leaves a row for the line it ends on.
    if (static_cast<int>(progress.cpus.size()) + 2 < rows) {
        lines.push_back(fmt::format(CpuRow, _("CPU"), _("Runs"), _("Min ms"), _("Median ms"),
                                    _("Max ms"), _("GHz"), "°C", _("Load"), _("State")));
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

TerminalView::TerminalView(int columns)
    : width_(static_cast<std::size_t>(columns > 1 ? columns : report::TextColumns) - 1) {}

// Each line ends short of the last column, so that none wraps and none
// leaves the cursor waiting to wrap there, where erasing to the end of the
// line would take its last character.
void TerminalView::Show(const std::vector<std::string>& lines, std::ostream& out) {
    BackToTheFirstLine(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out << (i == 0 ? "" : "\n") << report::CutTo(lines[i], width_) << EraseToEndOfLine;
    }
    // Below, what a taller frame left. The cursor is past this frame's text,
    // never at the top left corner, where erasing to the end of the screen
    // would have a terminal such as tmux keep the whole screen in its
    // scrollback first.
    out << "\x1b[J" << std::flush;
    drawn_ = static_cast<int>(lines.size());
}

// Line by line, so that the screen is never erased from its top left corner
// (see Show); the cursor ends where the frame began.
void TerminalView::Clear(std::ostream& out) {
    if (drawn_ > 0) {
        BackToTheFirstLine(out);
        for (int i = 0; i < drawn_; ++i) {
            out << (i == 0 ? "" : "\x1b[B") << "\x1b[2K";
        }
        BackUp(drawn_ - 1, out);
        out << std::flush;
        drawn_ = 0;
    }
}

void TerminalView::BackToTheFirstLine(std::ostream& out) const {
    out << '\r';
    BackUp(drawn_ - 1, out);
}

void TerminalView::BackUp(int lines, std::ostream& out) {
    if (lines > 0) {
        out << "\x1b[" << lines << 'A';
    }
}

}  // namespace cli
