// Progress on a terminal: a series count, or a stress test's view of every
// CPU, redrawn in place; plain lines where the output is not a terminal.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "measure/events.h"

namespace cli {

// "1:05 elapsed, 28:55 left: 1204 runs verified, 0 errors, on CPU 3".
std::string ProgressLine(const measure::StressProgress& progress);

// "Series 3 of 8 done (CPU 2)".
std::string ProgressLine(const measure::SeriesProgress& progress);

// The summary line, a header and one line per CPU (runs verified; its
// fastest, median and slowest run; clock, temperature; whether it waits,
// runs, has passed or is faulty), in fewer than `rows` lines: where not
// every CPU fits, the faulty and the running ones first, and a line that
// counts how the rest stand.
std::vector<std::string> StressViewLines(const measure::StressProgress& progress, int rows);

// Lines drawn at the bottom of a terminal `columns` wide (0 where that is
// not known: report::TextColumns) and redrawn in place, over the lines
// drawn before: the terminal's scrollback keeps none of them.
class TerminalView {
public:
    explicit TerminalView(int columns);
    void Show(const std::vector<std::string>& lines, std::ostream& out);
    void Clear(std::ostream& out);

private:
    void BackToTheFirstLine(std::ostream& out) const;
    static void BackUp(int lines, std::ostream& out);

    std::size_t width_;
    int drawn_ = 0;
};

}  // namespace cli
