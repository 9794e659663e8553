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

// Which CPUs a screen too short for all shows: the faulty first, then the
// running, then the rest by number; in the test's order.
std::vector<const measure::CpuProgress*> Shown(const std::vector<measure::CpuProgress>& cpus,
                                               std::size_t room) {
    std::vector<const measure::CpuProgress*> ranked;
    for (const auto& cpu : cpus) {
        ranked.push_back(&cpu);
    }
    const auto rank = [](const measure::CpuProgress* cpu) {
        return cpu->turn == measure::CpuTurn::Faulty    ? 0
               : cpu->turn == measure::CpuTurn::Running ? 1
                                                        : 2;
    };
    std::ranges::stable_sort(ranked, {}, rank);
    ranked.resize(std::min(room, ranked.size()));
    std::ranges::sort(ranked, {},
                      [&cpus](const measure::CpuProgress* cpu) { return cpu - cpus.data(); });
    return ranked;
}

// "… 180 more CPUs: 178 running, 2 waiting, none faulty".
std::string RestLine(const std::vector<const measure::CpuProgress*>& rest, bool anyShown) {
    const std::size_t count = rest.size();
    return fmt::format(fmt::runtime(anyShown ? P_("… {} more CPU: {}", "… {} more CPUs: {}", count)
                                             : P_("{} CPU: {}", "{} CPUs: {}", count)),
                       count, fmt::join(TurnsOf(rest), ", "));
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
    const std::size_t room = static_cast<std::size_t>(std::max(rows - 2, 0));
    const bool allFit = progress.cpus.size() + 1 <= room;
    // Where some are left out, a row says how the rest stand.
    const std::size_t cpuRows = allFit ? progress.cpus.size() : (room >= 3 ? room - 2 : 0);
    const auto shown = Shown(progress.cpus, cpuRows);
    if (!shown.empty()) {
        lines.push_back(fmt::format(CpuRow, _("CPU"), _("Runs"), _("Min ms"), _("Median ms"),
                                    _("Max ms"), _("GHz"), "°C", _("Load"), _("State")));
    }
    std::vector<const measure::CpuProgress*> rest;
    for (const auto& cpu : progress.cpus) {
        if (std::ranges::find(shown, &cpu) == shown.end()) {
            rest.push_back(&cpu);
        } else {
            lines.push_back(CpuLine(cpu));
        }
    }
    if (!rest.empty()) {
        lines.push_back(RestLine(rest, !shown.empty()));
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
