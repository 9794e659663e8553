#include "cli/progress.h"

#include <fmt/format.h>

#include <ostream>

#include "report/text.h"

namespace cli {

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
    return line;
}

std::string ProgressLine(const measure::SeriesProgress& progress) {
    return fmt::format("Series {} of {} done{}", progress.done, progress.total,
                       progress.cpu ? fmt::format(" (CPU {})", *progress.cpu) : "");
}

void ShowOnProgressLine(const std::string& text, std::ostream& out) {
    // Carriage return, then erase to the end of the line.
    out << "\r\x1b[K" << text << std::flush;
}

}  // namespace cli
