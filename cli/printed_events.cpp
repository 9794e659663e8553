/*
 * Makes the callbacks through which a running measurement prints: errors and notes go to err,
 * progress to out. They share one TerminalView, so a callback that writes to err can first clear
 * the frame that a progress callback drew. A second shared value, the time of the last plain line,
 * spaces out a stress test's lines where the output is not a terminal.
 */
#include "cli/printed_events.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "cli/program.h"
#include "cli/progress.h"
#include "measure/series.h"
#include "report/text.h"
#include "sys/translation.h"

namespace cli {
namespace {

// Goes from the fullest form to the barest: with a time into the test, with a CPU alone, with the
// run alone. Each form is a whole sentence, so that a translation can order its words freely.
std::string WrongRunLine(const measure::WrongRun& wrong) {
    if (wrong.at) {
        // The cast drops the fraction: 65.9 s into the test is said as 1:05.
        const std::string at =
            report::FormatClock(std::chrono::duration_cast<std::chrono::seconds>(*wrong.at));
        if (!wrong.kernel.empty()) {
            return fmt::format(
                fmt::runtime(_("CPU {} computed a wrong result in its run {} at {} into the test, "
                               "in the {} kernel; it is not used again")),
                wrong.cpu.value_or(0), wrong.run, at, wrong.kernel);
        }
        return fmt::format(
            fmt::runtime(_("CPU {} computed a wrong result in its run {} at {} into the test; it "
                           "is not used again")),
            wrong.cpu.value_or(0), wrong.run, at);
    }
    if (wrong.cpu) {
        return fmt::format(fmt::runtime(_("CPU {}, run {} computed a wrong result: this processor "
                                          "does not compute reliably")),
                           *wrong.cpu, wrong.run);
    }
    return fmt::format(
        fmt::runtime(_("run {} computed a wrong result: this processor does not compute reliably")),
        wrong.run);
}

// Where the output is a file or a pipe, a stress test says how it goes
// this often, in plain lines that a log keeps.
constexpr std::chrono::seconds PlainProgressEvery{10};

}  // namespace

measure::Events PrintedEvents(bool json, const Console& console, std::ostream& out,
                              std::ostream& err) {
    const bool onTerminal = console.progressOnTerminal && !json;
    const bool plain = !console.progressOnTerminal && !json;
    // Shared, because the callbacks outlive this function and must see the same count of drawn
    // lines. out and err are held by reference and must outlive the callbacks.
    const auto view = std::make_shared<TerminalView>(console.terminalColumns);
    const auto clearProgress = [view, &out] { view->Clear(out); };
    const int rows = console.terminalRows;
    // Starts at 0, so the first plain line comes once 10 s have passed. One printed at 10.2 s
    // moves the mark there, and the next waits until 20.2 s.
    const auto lastPlain = std::make_shared<std::chrono::milliseconds>(0);
    return {.wrongRun =
                [clearProgress, &err](const measure::WrongRun& wrong) {
                    clearProgress();
                    err << Program << ": " << WrongRunLine(wrong) << '\n';
                },
            .pinRefused =
                [clearProgress, &err](int cpu) {
                    clearProgress();
                    // The exception is made for its message and not thrown.
                    err << Program << ": " << measure::CannotPin(cpu).what() << '\n';
                },
            .stressProgress =
                [onTerminal, plain, rows, view, lastPlain,
                 &out](const measure::StressProgress& progress) {
                    if (onTerminal) {
                        view->Show(StressViewLines(progress, rows), out);
                    } else if (plain && progress.elapsed - *lastPlain >= PlainProgressEvery) {
                        *lastPlain = progress.elapsed;
                        out << ProgressLine(progress) << '\n';
                    }
                },
            .seriesProgress =
                [onTerminal, view, &out](const measure::SeriesProgress& progress) {
                    if (onTerminal) {
                        view->Show({ProgressLine(progress)}, out);
                    }
                },
            .measuringEnded = clearProgress,
            .kernelNote =
                [clearProgress, &err](const std::string& why) {
                    clearProgress();
                    err << Program << ": " << why << '\n';
                }};
}

}  // namespace cli
