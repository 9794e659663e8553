// What a result shows, described once for every output: its tables
// (columns, rows, units, status words), its lines and lists, its metrics and
// what its charts draw. Text, Markdown, HTML, CSV and Prometheus only give
// it their syntax; each mode describes its own figures in report/figures/.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/compare.h"
#include "measure/measurement.h"
#include "measure/registry.h"
#include "record/saved_result.h"

namespace report {

// Who reads a column: a person (text, Markdown, a page), a program (CSV,
// a page's data), or both.
enum class Reader { Both, Person, Program };

enum class Align { Left, Right };

struct Column {
    std::string_view key;    // how programs name it: "mean_us"
    std::string_view title;  // how a person reads it: "Mean µs"
    Reader reader = Reader::Both;
    Align align = Align::Right;
    int width = 0;  // in fixed-width text, at least this many characters
    int gap = 1;    // in fixed-width text, the spaces before it
    // In fixed-width text too wide for the terminal, a column of text from
    // outside (a host name, a label) is cut short before the program's own.
    bool givesWayFirst = false;

    bool ForPeople() const { return reader != Reader::Program; }
    bool ForPrograms() const { return reader != Reader::Person; }
};

// One figure as a person reads it ("4.81", "-" where it is not known) and
// as a program does ("4.812", "" where it is not known). Text from outside
// (a label, a host name) is kept as it came: each output escapes it its way.
struct Cell {
    std::string text;
    std::string value;
    bool number = false;  // a spreadsheet may take a leading "-" of it as a sign
};

struct Table {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    // Plain text shows some short tables a row to a line, as a sentence
    // ("Run  1:    56 ms     56250 µs"); where these are given, it shows
    // them instead of the grid.
    std::vector<std::string> lines;
};

// A sentence: a line of text, a paragraph elsewhere.
struct Line {
    std::string text;
};

// Items of one kind, such as the reasons for verdicts: lines of text, a
// list elsewhere.
struct Items {
    std::vector<std::string> items;
};

using Block = std::variant<Line, Table, Items>;

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Metric {
    std::string_view name;
    std::string_view type;  // "gauge" or "counter"
    std::string_view help;
    Labels labels;
    double value = 0.0;
};

// A stress test's wrong run where a chart of its run times marks it.
struct WrongRunMark {
    int cpu = 0;
    std::int64_t run = 0;                         // the CPU's own run number
    std::optional<std::chrono::milliseconds> at;  // into the test, where it was kept
    std::string kernel;     // of its unit, on whose chart it is marked; "" where not known
    double heightMs = 0.0;  // that kernel's last unit time seen before it
    std::string text;       // "CPU 3, its run 12, at 0:41 into the test"
};

// What a page's charts draw of a mode besides its tables.
struct Charts {
    std::vector<const measure::CpuSeries*> cpuSeries;  // each CPU's series side by side
    const std::vector<measure::TimelineSample>* timeline = nullptr;
    // The kernel of the last runs a timeline saved before they were named
    // holds: the workload's where nothing else ran, else "" for any.
    std::string unnamedKernel;
    std::vector<WrongRunMark> wrongRuns;
    // Whether the mode asks which CPU is fastest; where it does, the fastest
    // and the slowest where the statistics tell them apart, and only there.
    bool ranksCpus = false;
    const measure::CpuSeries* fastest = nullptr;
    const measure::CpuSeries* slowest = nullptr;
};

struct ModeFigures {
    std::string_view heading;  // of the mode's part of a page
    std::vector<Block> blocks;
    std::vector<Metric> metrics;
    Charts charts;
};

// How far the result's host moves between measurements, as the result took
// it for its long-run intervals; nothing in results saved before it was kept.
using Variation = std::optional<measure::HostVariation>;

// Each mode's figures, one file each in report/figures/.
ModeFigures DescribeMode(const measure::SeriesResult& result, const Variation& variation);
ModeFigures DescribeMode(const measure::PerCoreResult& result, const Variation& variation);
ModeFigures DescribeMode(const measure::AllCoresResult& result, const Variation& variation);
ModeFigures DescribeMode(const measure::StressResult& result, const Variation& variation);
ModeFigures DescribeMode(const measure::SystemOnlyResult& result, const Variation& variation);

template <typename Result>
concept Described = requires(const Result& result, const Variation& variation) {
    { DescribeMode(result, variation) } -> std::same_as<ModeFigures>;
};

// A mode added to the registry without its figures is refused here, so that
// no output can pass it over.
template <typename... Results>
constexpr bool EveryModeDescribed(const std::variant<Results...>*) {
    return (Described<Results> && ...);
}
static_assert(EveryModeDescribed(static_cast<const measure::ModeResult*>(nullptr)),
              "every mode of measure::Registry describes its figures: DescribeMode(result)");

// The words that every output shares.
// "1:02:03" for an hour, two minutes and three seconds; "2:03" below an hour.
std::string FormatClock(std::chrono::seconds duration);
// Rounded to `decimals` as it is printed, never to -0.
double Shown(double value, int decimals);
// The fewest decimals, from `fewest` up to 3, at which neither bound of
// `interval` rounds to a zero that hides which side of zero it lies on:
// -0.03 to 1.25 is "-0.03 to +1.25", never "+0.0 to +1.2".
int SignKeepingDecimals(const measure::Interval& interval, int fewest);
// "+1.25", "-0.03"; a value that still rounds to zero keeps its sign: "-0.000".
std::string SignedText(double value, int decimals);
// "-0.03 to +1.25 %", at the decimals that keep both signs.
std::string IntervalText(const measure::Interval& interval);
// Whose variation between measurements a difference was weighed against:
// one host's, two hosts', or hosts that the results do not name.
enum class Hosts { One, Two, Unknown };
// Whether a difference is real: "3.2 % faster (95 % CI 1.1 to 5.3 %)", or
// "no difference beyond this host's variation (± 4.1 %)"; as a table cell,
// "-1.1 to +5.3 %", "(not significant)" after it where it is not.
std::string DifferenceText(const measure::Difference& difference, Hosts hosts);
std::string TestedCell(const std::optional<measure::Difference>& tested);

// A measurement's figures: the priority it was timed at, its mode's
// figures, what happened meanwhile, and the metrics of all of them.
ModeFigures FiguresOf(const measure::Measurement& measurement);

// The system a result was taken on, each fact in the words every output
// shows it in.
std::string KernelText(const sys::SystemReport& system);
std::string CpusText(const sys::SystemReport& system);
std::string FrequencyText(const std::optional<sys::FrequencyScaling>& scaling);
std::string VirtualMachineText(const sys::SystemReport& system);
std::string HostText(const sys::Host& host);                     // "node17 (machine 0123...)"
std::optional<std::string> FirmwareText(const sys::Host& host);  // "board ...; BIOS ...; ..."

// The saved results as one table a row each.
Table HistoryTable(const std::vector<record::SavedResult>& history);

// Two results side by side, what the test of their difference says, and
// the CPUs both timed.
std::vector<Block> ComparisonBlocks(const analysis::Comparison& comparison);

}  // namespace report
