// A result as one self-contained HTML page: its charts drawn by the chart
// library inlined into the page, its styles inline, nothing loaded from
// anywhere, readable in light and dark mode and on paper.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/compare.h"
#include "analysis/outliers.h"
#include "analysis/rankings.h"
#include "measure/measurement.h"
#include "record/saved_result.h"

namespace report {

// What a page shows beside the result itself.
struct PageContext {
    std::string chartLibrary;          // the library's code, inlined as it is
    std::optional<std::string> label;  // the result's, where it is saved with one
    // The store's machines, ranked; empty without a store.
    std::vector<analysis::ProcessorModel> machines;
    // This machine's results of the same mode, oldest first; empty without a store.
    std::vector<record::SavedResult> history;
};

// At most this many points of a stress test's timeline reach a page: an
// hour on 192 CPUs would otherwise make it tens of megabytes.
inline constexpr std::size_t PagePointsPerLine = 240;
// Beyond this many CPUs a strip of coloured cells stands for the bars.
inline constexpr std::size_t MostBarsPerChart = 32;

// The look every Pellucor page shares, whoever serves it: colours for light
// and dark mode, type, tables and paper. A page adds its own rules after it.
inline constexpr std::string_view PageStyle = R"(
:root { --fg: #1d2129; --bg: #ffffff; --muted: #5b6270; --grid: #d9dde3; --panel: #f4f6f8; color-scheme: light dark; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e6e8eb; --bg: #16191d; --muted: #9aa1ab; --grid: #353a41; --panel: #1f2328; }
}
body { font: 15px/1.45 system-ui, sans-serif; color: var(--fg); background: var(--bg); margin: 2em auto; max-width: 70em; padding: 0 1em; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; margin-top: 2em; border-bottom: 1px solid var(--grid); }
.muted { color: var(--muted); }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: 0.2em 0.7em; border-bottom: 1px solid var(--grid); text-align: right; }
@media print { body { max-width: none; margin: 0; color: #000; background: #fff; } }
)";

// Text from outside (a host or processor name, a label) as a page shows it:
// its markup escaped, its control characters shown as the text report
// shows them; safe inside an element and inside a quoted attribute.
std::string HtmlText(std::string_view text);

void WriteHtml(const measure::Measurement& measurement, const PageContext& context,
               std::ostream& out);
void WriteHtml(const analysis::Comparison& comparison, const PageContext& context,
               std::ostream& out);

}  // namespace report
