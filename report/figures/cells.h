// The cells and words that the figures of several modes share, each made
// in one place: a clock, a temperature, a verdict, a CPU's row, a series'
// statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/observation.h"
#include "measure/series.h"
#include "measure/verdict.h"
#include "report/figures.h"

namespace report {

// The shortest text that reads back as the same number; never the locale's.
std::string Shortest(double value);

Cell Whole(std::int64_t value);
// For a program alone: a number, or nothing.
Cell OptionalNumber(const std::optional<double>& value);
Cell Unknown();  // "-" for a person, nothing for a program
Cell Words(std::string text);
// The same fact in a person's words and a program's.
Cell Said(std::string text, std::string value);

Cell ClockCell(const measure::Observation& observed);        // 4.81 GHz
Cell TemperatureCell(const measure::Observation& observed);  // 72 °C, the hottest seen
// A verdict in the reader's words ("faulty"); programs read its name.
std::string VerdictWord(measure::Verdict verdict);
// A CPU's kind in the reader's words ("efficiency"); programs read it as
// the topology names it, and a kind it does not know shows as it came.
std::string KindWord(std::string_view kind);
Cell VerdictCell(const std::optional<measure::CpuVerdict>& verdict);

// "CPU 1 faulty: computed wrongly in run 2; ..." for each CPU whose
// verdict is not ok; a machine disturbed throughout said once, in
// `everyCpuDisturbed` where the mode tells which of its figures that spoils.
struct JudgedCpu {
    int cpu = 0;
    const std::optional<measure::CpuVerdict>* verdict = nullptr;
};
Items VerdictReasons(const std::vector<JudgedCpu>& cpus, std::string everyCpuDisturbed = {});

// Each CPU of a mode of series a row: where it sits, its mean with its
// interval, what the watch saw, its verdict; and the reasons and rounds
// beneath.
std::vector<Block> CpuSeriesBlocks(const std::vector<measure::CpuSeries>& cpus,
                                   const Variation& variation);

// Where the variation came from, for a person: "from 12 earlier results of
// this host", "stated default for a virtual machine".
std::string VariationSourceText(const measure::HostVariation& variation);

// "Mean 56.8 ms (95 % for this host's long run: ...; between measurements
// ...)" where the result kept its variation; "Median: 56.750 ms; standard
// deviation 0.527 ms; 95 % CI of the mean from this series' runs alone ...";
// and the runs that stand out, where any do.
std::vector<Line> StatisticsLines(const measure::Series& series, const Variation& variation);
// "3 series: mean of their means ... (95 % for this host's long run ...);
// median of their means ... (95 % CI of their mean from these series alone
// ...)", after "CPU 2: " where the rounds are a CPU's; nothing for a single
// round.
std::optional<Line> RoundsLine(const std::vector<measure::Series>& rounds, std::optional<int> cpu,
                               const Variation& variation);
// "Observed: clock 4.81 GHz (cycle-counter); up to 72 °C ...": only what the
// machine could tell.
std::optional<Line> ObservedLine(const measure::Observation& observed);

// The run time of a series' mean and its wrong runs as metrics.
void AddSeriesMetrics(std::vector<Metric>& metrics, const measure::Series& series,
                      const Labels& labels);

// "1,3" for a cell; "-" for none.
template <typename Number>
std::string NumberList(const std::vector<Number>& values) {
    std::string text;
    for (const auto value : values) {
        text += (text.empty() ? "" : ",") + std::to_string(value);
    }
    return text.empty() ? "-" : text;
}

}  // namespace report
