/*
 * Turns measurements into the cells, lines and blocks that reports are built from. A cell holds
 * one text for a person and one for a program, so a figure can be rounded for reading while the
 * program gets a finer one. CpuSeriesBlocks assembles the view of a machine CPU by CPU: the
 * long-run line, the table, the reasons behind the verdicts, then the rounds. Where a variation is
 * given, the texts lead with an interval for the host's long run; without it they rest on the runs
 * or rounds alone. Sentences are translated when they are built, while names and truth values for
 * programs stay as stored.
 */
#include "report/figures/cells.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "measure/sentences.h"
#include "measure/statistics.h"
#include "sys/translation.h"

namespace report {

std::string Shortest(double value) {
    // A plain {} in fmt picks the fewest digits that still read back exactly and ignores the
    // locale: 4.8 gives "4.8", where std::to_string would give "4.800000".
    return fmt::format("{}", value);
}

Cell Whole(std::int64_t value) {
    const std::string text = std::to_string(value);
    return {.text = text, .value = text, .number = true};
}

Cell OptionalNumber(const std::optional<double>& value) {
    // The text stays empty with or without a number, so a person's table shows nothing here; only
    // the value tells the two cases apart.
    return value ? Cell{"", Shortest(*value), true} : Cell{};
}

Cell Unknown() {
    // The dash is kept out of the value, so that a program finds an empty field and need not know
    // a mark for missing.
    return {.text = "-", .value = ""};
}

Cell Words(std::string text) {
    // Both fields take a copy: moving `text` into the first would leave the second to read a
    // string already moved from.
    return {.text = text, .value = text};
}

Cell Said(std::string text, std::string value) {
    return {.text = std::move(text), .value = std::move(value)};
}

Cell ClockCell(const measure::Observation& observed) {
    if (!observed.clock) {
        return Unknown();
    }
    // Two decimals for a person, full precision for a program: 4.8123 GHz gives "4.81" and
    // "4.8123".
    return {fmt::format("{:.2f}", observed.clock->ghz), Shortest(observed.clock->ghz), true};
}

Cell TemperatureCell(const measure::Observation& observed) {
    if (!observed.maxTemperatureC) {
        return Unknown();
    }
    // Whole degrees for a person only: 71.6 shows as "72" while a program reads "71.6".
    return {fmt::format("{:.0f}", *observed.maxTemperatureC), Shortest(*observed.maxTemperatureC),
            true};
}

namespace {

// N_ only marks a word for the catalogue, since a constexpr table is built before a language is
// chosen; VerdictWord translates at the call. Keep the count equal to the rows: a larger one would
// compile and add rows whose word is a null pointer.
constexpr std::array<std::pair<measure::Verdict, const char*>, 6> VerdictWords{{
    {measure::Verdict::Ok, N_("ok")},
    {measure::Verdict::Slow, N_("slow")},
    {measure::Verdict::Hot, N_("hot")},
    {measure::Verdict::Throttled, N_("throttled")},
    {measure::Verdict::Disturbed, N_("disturbed")},
    {measure::Verdict::Faulty, N_("faulty")},
}};

}  // namespace

// Finds the row whose first member is the verdict and translates its word. The search result is
// read without comparing it to end(), so a new Verdict needs its row in VerdictWords before it can
// reach this function.
std::string VerdictWord(measure::Verdict verdict) {
    return _(
        std::ranges::find(VerdictWords, verdict, &std::pair<measure::Verdict, const char*>::first)
            ->second);
}

namespace {

// The first member is the stored name that KindWord compares with, the second the key into the
// catalogue. They read alike, but only the second may be reworded without losing the match.
constexpr std::array<std::pair<std::string_view, const char*>, 4> KindWords{{
    {"performance", N_("performance")},
    {"efficiency", N_("efficiency")},
    {"intermediate", N_("intermediate")},
    {"uniform", N_("uniform")},
}};

}  // namespace

std::string KindWord(std::string_view kind) {
    const auto found =
        std::ranges::find(KindWords, kind, &std::pair<std::string_view, const char*>::first);
    // The kind is text and not an enum, so the search may find nothing. The check against end()
    // must come before the row is read; an unlisted kind is returned as an untranslated copy.
    return found == KindWords.end() ? std::string(kind) : _(found->second);
}

// A person reads the translated word and a program the fixed name from VerdictName, so the
// program's output does not change with the language. A CPU that was not judged gets the unknown
// cell.
Cell VerdictCell(const std::optional<measure::CpuVerdict>& verdict) {
    return verdict ? Said(VerdictWord(verdict->verdict),
                          std::string(measure::VerdictName(verdict->verdict)))
                   : Unknown();
}

namespace {

// True only for two or more CPUs that are each judged Disturbed. A single CPU is left to its own
// line in VerdictReasons. The optional is tested before its verdict is read, so one CPU without a
// verdict among three disturbed ones makes the answer false. The pointer itself is not tested and
// must not be null.
bool EveryCpuDisturbed(const std::vector<JudgedCpu>& cpus) {
    return cpus.size() > 1 && std::ranges::all_of(cpus, [](const JudgedCpu& cpu) {
               return *cpu.verdict && (*cpu.verdict)->verdict == measure::Verdict::Disturbed;
           });
}

}  // namespace

namespace {

// Keeps the order of the stored reasons, which is the order VerdictReasons joins them in.
std::vector<std::string> ToldReasons(const measure::CpuVerdict& verdict) {
    std::vector<std::string> told;
    for (const std::string& reason : verdict.reasons) {
        told.push_back(measure::Told(reason));
    }
    return told;
}

}  // namespace

// A machine disturbed throughout is said so once: CPU by CPU it would read
// as many findings.
Items VerdictReasons(const std::vector<JudgedCpu>& cpus, std::string everyCpuDisturbed) {
    Items reasons;
    if (EveryCpuDisturbed(cpus)) {
        // The caller's sentence wins where it passed one. An empty argument, the default in the
        // header, selects the general sentence.
        reasons.items.push_back(
            everyCpuDisturbed.empty()
                ? std::string(
                      _("Every CPU disturbed: other tasks took their time while they were "
                        "measured, so these figures tell nothing of the hardware; close busy "
                        "programs (on a virtual machine, wait for a quieter host) and measure "
                        "again"))
                : std::move(everyCpuDisturbed));
        // Leaving here keeps the lines for single CPUs from following the one that already speaks
        // for all of them.
        return reasons;
    }
    for (const JudgedCpu& cpu : cpus) {
        const auto& verdict = *cpu.verdict;
        // A missing verdict and an Ok one both add nothing, so a machine without findings yields
        // an empty list.
        if (verdict && verdict->verdict != measure::Verdict::Ok) {
            // A translated format is known only at run time, hence fmt::runtime; its placeholders
            // must match the arguments in each translation. fmt::join merely refers to the vector
            // from ToldReasons, which is a temporary that lives until the end of this statement,
            // so the joined view must not be stored for later use.
            reasons.items.push_back(fmt::format(fmt::runtime(_("CPU {} {}: {}")), cpu.cpu,
                                                VerdictWord(verdict->verdict),
                                                fmt::join(ToldReasons(*verdict), "; ")));
        }
    }
    return reasons;
}

namespace {

// "±0.38": half the width of the mean's 95 % interval, in ms.
Cell HalfWidthMs(const std::optional<measure::Interval>& interval) {
    if (!interval) {
        return Unknown();
    }
    // The bounds are in microseconds: dividing by 2 gives half the width and by 1000 gives
    // milliseconds, done in one step. From 56370 to 57130 the width is 760, and 760 / 2000 gives
    // "±0.38". The value stays empty because the column is for a person alone.
    return {fmt::format("±{:.2f}", (interval->high - interval->low) / 2000.0), "", true};
}

// The member pointer chooses the bound, so one function fills both the low and the high column.
// Only the value is set, as these columns are read by programs; microseconds keep one decimal, so
// 56370.04 becomes "56370.0".
Cell TenthsOfUs(const std::optional<measure::Interval>& interval, double measure::Interval::*end) {
    if (!interval) {
        return Unknown();
    }
    return {"", fmt::format("{:.1f}", (*interval).*end), true};
}

// Over every round, runs numbered across them.
Cell VerifiedCell(const measure::CpuSeries& cpu) {
    // With wrong runs 1 and 3 a person reads "no, runs 1,3", while a program reads a plain "false"
    // and is not given the list.
    return cpu.Verified() ? Said(_("yes"), "true")
                          : Said(fmt::format(fmt::runtime(_("no, runs {}")),
                                             NumberList(cpu.WrongRunsAcrossRounds())),
                                 "false");
}

// The column of each series' runs' own interval, named again beside the table.
std::string_view RunsColumn() {
    return _("Runs ±ms");
}

// Without a variation there is no long-run interval to compute; the empty optional then passes
// through TenthsOfUs and comes out as the unknown cell, so the column remains in place.
Cell LongRunEnd(const measure::Series& series, const Variation& variation,
                double measure::Interval::*end) {
    return TenthsOfUs(
        variation ? std::optional(measure::LongRunInterval95(measure::RunsUs(series), *variation))
                  : std::nullopt,
        end);
}

// Columns and cells are matched by position alone: fifteen columns here, fifteen cells in each row
// below. A column added, removed or moved needs the same change in the row. Columns for a program
// alone have no heading, and the one for a person alone has no name.
Table CpuSeriesTable(const std::vector<measure::CpuSeries>& cpus, const Variation& variation) {
    Table table{.columns = {
                    {"cpu", _("CPU"), Reader::Both, Align::Right, 4, 0},
                    {"core", _("Core"), Reader::Both, Align::Right, 5},
                    {"package", _("Package"), Reader::Both, Align::Right, 8},
                    {"kind", _("Kind"), Reader::Both, Align::Left, 13, 2},
                    {"mean_ms", _("Mean ms"), Reader::Both, Align::Right, 7, 2},
                    {"mean_us", _("Mean µs"), Reader::Both, Align::Right, 7, 2},
                    {"long_run_low_us", "", Reader::Program},
                    {"long_run_high_us", "", Reader::Program},
                    {"", RunsColumn(), Reader::Person, Align::Right, 8, 2},
                    {"ci95_low_us", "", Reader::Program},
                    {"ci95_high_us", "", Reader::Program},
                    {"clock_ghz", _("GHz"), Reader::Both, Align::Right, 5},
                    {"max_temperature_c", "°C", Reader::Both, Align::Right, 4},
                    {"verdict", _("Verdict"), Reader::Both, Align::Left, 9, 2},
                    {"verified", _("Verified"), Reader::Both, Align::Left, 0, 2},
                }};
    for (const measure::CpuSeries& cpu : cpus) {
        const measure::Series& series = cpu.series;
        // The interval of these runs alone, computed once and used for three cells. It may be
        // absent, in which case HalfWidthMs and TenthsOfUs each give the unknown cell.
        const auto interval = measure::StatisticsOf(series.runsUs).meanInterval95;
        table.rows.push_back(
            {Whole(cpu.place.cpu), Whole(cpu.place.core), Whole(cpu.place.package),
             Said(KindWord(cpu.place.kind), cpu.place.kind), Whole(series.meanMs),
             Whole(series.meanUs), LongRunEnd(series, variation, &measure::Interval::low),
             LongRunEnd(series, variation, &measure::Interval::high), HalfWidthMs(interval),
             TenthsOfUs(interval, &measure::Interval::low),
             TenthsOfUs(interval, &measure::Interval::high), ClockCell(series.observed),
             TemperatureCell(series.observed), VerdictCell(cpu.verdict), VerifiedCell(cpu)});
    }
    return table;
}

// Each CPU's long-run interval in per cent of its mean: about the same for
// every CPU, so one line says it for the table, before it; the table's
// column is the runs' own.
std::optional<Line> LongRunLine(const std::vector<measure::CpuSeries>& cpus,
                                const Variation& variation) {
    // The test for an empty list also guards the minmax below, which requires at least one
    // element.
    if (!variation || cpus.empty()) {
        return std::nullopt;
    }
    std::vector<double> halfWidths;
    for (const measure::CpuSeries& cpu : cpus) {
        const auto interval = measure::LongRunInterval95(measure::RunsUs(cpu.series), *variation);
        const auto mean = static_cast<double>(cpu.series.meanUs);
        // Half the width in per cent of the mean is 100 * (high - low) / 2 / mean, hence the
        // factor 50. With a mean of 50000 and bounds 48500 and 51500 it is 50 * 3000 / 50000 =
        // 3.0. Shown gets the same one decimal that the text prints. A mean of zero counts as 0.0
        // to avoid the division.
        halfWidths.push_back(mean > 0.0 ? Shown(50.0 * (interval.high - interval.low) / mean, 1)
                                        : 0.0);
    }
    const auto [narrowest, widest] = std::ranges::minmax(halfWidths);
    // One figure where all CPUs agree, as in "±3.0 %", otherwise the range from the narrowest to
    // the widest, as in "±2.9 to 3.1 %".
    const std::string within =
        narrowest == widest
            ? fmt::format("±{:.1f} %", widest)
            : fmt::format(fmt::runtime(_("±{:.1f} to {:.1f} %")), narrowest, widest);
    // `relative` is a fraction, so 0.03 is printed as "±3.0 %". RunsColumn supplies the heading
    // the table uses, so the sentence and the column cannot drift apart.
    return Line{fmt::format(
        fmt::runtime(_("Each mean, 95 % for this host's long run: {} (between measurements "
                       "±{:.1f} %, {}); {} is each series' runs' own")),
        within, variation->relative * 100.0, VariationSourceText(*variation), RunsColumn())};
}

}  // namespace

std::vector<Block> CpuSeriesBlocks(const std::vector<measure::CpuSeries>& cpus,
                                   const Variation& variation) {
    std::vector<JudgedCpu> judged;
    // The loop must go by reference: each JudgedCpu keeps a pointer to the verdict inside `cpus`,
    // and a copied element would be gone when VerdictReasons reads it.
    for (const measure::CpuSeries& cpu : cpus) {
        judged.push_back({cpu.place.cpu, &cpu.verdict});
    }
    std::vector<Block> blocks;
    if (auto longRun = LongRunLine(cpus, variation)) {
        blocks.emplace_back(std::move(*longRun));
    }
    blocks.emplace_back(CpuSeriesTable(cpus, variation));
    // Added even when no CPU has a finding; the block then simply holds no items.
    blocks.emplace_back(VerdictReasons(judged));
    // The rounds come after the table and reasons, one line for each CPU that has them; RoundsLine
    // returns nothing for the others.
    for (const measure::CpuSeries& cpu : cpus) {
        if (auto rounds = RoundsLine(cpu.rounds, cpu.place.cpu, variation)) {
            blocks.emplace_back(std::move(*rounds));
        }
    }
    return blocks;
}

namespace {

// "runs 8, 9 slower than the rest; run 2 faster than the rest"
std::string OutlyingRunsText(const measure::Series& series,
                             const measure::RunStatistics& statistics) {
    std::vector<int> slower, faster;
    for (const int run : statistics.outlyingRuns) {
        // Runs are numbered from 1 and the vector from 0, so run 8 is read from index 7. A number
        // outside 1 to the count of runs would read past the vector.
        const auto us = static_cast<double>(series.runsUs[static_cast<std::size_t>(run - 1)]);
        (us > statistics.medianUs ? slower : faster).push_back(run);
    }
    std::vector<std::string> parts;
    // The tuples hold pointers so that the lists are not copied. Slower runs are told first, and
    // each side carries its own singular and plural sentence, marked here and translated in the
    // loop.
    for (const auto& [runs, one, many] :
         {std::tuple{&slower, N_("run {} slower than the rest"),
                     N_("runs {} slower than the rest")},
          {&faster, N_("run {} faster than the rest"), N_("runs {} faster than the rest")}}) {
        // A side without runs leaves no part, so no stray "; " appears when all the outlying runs
        // lie on one side.
        if (!runs->empty()) {
            parts.push_back(fmt::format(fmt::runtime(_(runs->size() == 1 ? one : many)),
                                        fmt::join(*runs, ", ")));
        }
    }
    return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace

std::string VariationSourceText(const measure::HostVariation& variation) {
    // History and calibration state how many measurements they rest on, with P_ choosing the
    // plural form by that count. The default has no count and leaves the switch for the text below
    // it.
    switch (variation.source) {
    case measure::VariationSource::History:
        return fmt::format(
            fmt::runtime(P_("from {} earlier result of this host",
                            "from {} earlier results of this host", variation.measurements)),
            variation.measurements);
    case measure::VariationSource::Calibration:
        return fmt::format(
            fmt::runtime(P_("from a calibration of {} series", "from a calibration of {} series",
                            variation.measurements)),
            variation.measurements);
    case measure::VariationSource::Default: break;
    }
    // The default is the one stated for a virtual machine or for a physical one.
    return variation.relative == measure::DefaultVirtualVariation
               ? _("stated default for a virtual machine")
               : _("stated default for a physical machine");
}

namespace {

// "66.0 to 74.2 ms; between measurements ±3.0 %, stated default for a
// virtual machine": a tenth of a millisecond is finer than the long run
// can be known.
std::string LongRunText(const std::vector<double>& valuesUs,
                        const measure::HostVariation& variation) {
    // The interval comes back in microseconds and is divided by 1000 for display, so 66000 is
    // shown as 66.0 ms.
    const measure::Interval interval = measure::LongRunInterval95(valuesUs, variation);
    return fmt::format(fmt::runtime(_("95 % for this host's long run: {:.1f} to {:.1f} ms; "
                                      "between measurements ±{:.1f} %, {}")),
                       interval.low / 1000.0, interval.high / 1000.0, variation.relative * 100.0,
                       VariationSourceText(variation));
}

// A result that kept no variation shows as it was printed.
std::string RoundsOnly(std::size_t rounds, const std::vector<double>& meansUs) {
    // Each round's mean counts as one observation here, so the spread is that between rounds and
    // not between single runs.
    const measure::RunStatistics statistics = measure::StatisticsOf(meansUs);
    const auto& interval = statistics.meanInterval95;
    return interval ? fmt::format(fmt::runtime(_("{} series: median of their means {:.3f} ms (95 % "
                                                 "CI of their mean {:.3f} to {:.3f} ms)")),
                                  rounds, statistics.medianUs / 1000.0, interval->low / 1000.0,
                                  interval->high / 1000.0)
                    : fmt::format(fmt::runtime(_("{} series: median of their means {:.3f} ms")),
                                  rounds, statistics.medianUs / 1000.0);
}

// The long run's interval first; the rounds' own, seconds apart, after it.
std::string LongRunOfRounds(std::size_t rounds, const std::vector<double>& meansUs,
                            const measure::HostVariation& variation) {
    const measure::RunStatistics statistics = measure::StatisticsOf(meansUs);
    const auto& interval = statistics.meanInterval95;
    // Built apart from the sentence below because it has two forms: the interval is left out,
    // brackets and all, where the rounds give none.
    const std::string ofMedian =
        interval ? fmt::format(fmt::runtime(_("median of their means {:.3f} ms (95 % CI of their "
                                              "mean from these series alone {:.3f} to {:.3f} ms)")),
                               statistics.medianUs / 1000.0, interval->low / 1000.0,
                               interval->high / 1000.0)
                 : fmt::format(fmt::runtime(_("median of their means {:.3f} ms")),
                               statistics.medianUs / 1000.0);
    // Both the mean and the long-run interval are taken from the same round means, so the two
    // figures in front belong together.
    return fmt::format(fmt::runtime(_("{} series: mean of their means {:.1f} ms ({}); {}")), rounds,
                       statistics.meanUs / 1000.0, LongRunText(meansUs, variation), ofMedian);
}

}  // namespace

std::vector<Line> StatisticsLines(const measure::Series& series, const Variation& variation) {
    const measure::RunStatistics statistics = measure::StatisticsOf(series.runsUs);
    const double medianMs = statistics.medianUs / 1000.0;
    const double deviationMs = statistics.standardDeviationUs / 1000.0;
    std::vector<Line> lines;
    // This line is the one that depends on a variation; without it the median line comes first.
    if (variation) {
        lines.push_back(
            {fmt::format(fmt::runtime(_("Mean {:.1f} ms ({})")), statistics.meanUs / 1000.0,
                         LongRunText(measure::RunsUs(series), *variation))});
    }
    // Of these runs only: a series taken at another moment may land outside
    // it, so no verdict rests on this interval alone. A result that kept no
    // variation shows as it was printed.
    const auto& interval = statistics.meanInterval95;
    if (!interval) {
        lines.push_back(
            {fmt::format(fmt::runtime(_("Median: {:.3f} ms; standard deviation {:.3f} ms")),
                         medianMs, deviationMs)});
    } else if (variation) {
        // The mean already stands in the line above, so it is not given a second time; the wording
        // marks this interval as that of the runs alone.
        lines.push_back({fmt::format(
            fmt::runtime(_("Median: {:.3f} ms; standard deviation {:.3f} ms; 95 % CI of the mean "
                           "from this series' runs alone: {:.3f} to {:.3f} ms")),
            medianMs, deviationMs, interval->low / 1000.0, interval->high / 1000.0)});
    } else {
        // Without a variation no earlier line gave the mean, so it is stated here together with
        // its interval.
        lines.push_back({fmt::format(
            fmt::runtime(_("Median: {:.3f} ms; standard deviation {:.3f} ms; mean {:.3f} ms, 95 % "
                           "CI {:.3f} to {:.3f} ms from this series' runs")),
            medianMs, deviationMs, statistics.meanUs / 1000.0, interval->low / 1000.0,
            interval->high / 1000.0)});
    }
    // OutlyingRunsText would return an empty text for no runs, so the check keeps a sentence
    // without an ending out of the report.
    if (!statistics.outlyingRuns.empty()) {
        lines.push_back({fmt::format(fmt::runtime(_("Standing out (beyond 3 scaled MAD of the "
                                                    "median): {}")),
                                     OutlyingRunsText(series, statistics))});
    }
    return lines;
}

std::optional<Line> RoundsLine(const std::vector<measure::Series>& rounds, std::optional<int> cpu,
                               const Variation& variation) {
    // This is how CpuSeriesBlocks passes over a CPU that has no rounds.
    if (rounds.empty()) {
        return std::nullopt;
    }
    std::vector<double> means;
    for (const measure::Series& series : rounds) {
        // A round enters as its mean alone, so all rounds weigh the same whatever number of runs
        // each of them had.
        means.push_back(static_cast<double>(series.meanUs));
    }
    const std::string text = variation ? LongRunOfRounds(rounds.size(), means, *variation)
                                       : RoundsOnly(rounds.size(), means);
    return Line{cpu ? fmt::format(fmt::runtime(_("CPU {}: {}")), *cpu, text) : text};
}

// Collects a part for each reading that is present and joins them with "; ". The critical
// temperature is mentioned only beside a measured one.
std::optional<Line> ObservedLine(const measure::Observation& observed) {
    std::vector<std::string> parts;
    if (observed.clock) {
        // The source is stored by its English name, one of the catalogue's words.
        parts.push_back(fmt::format(fmt::runtime(_("clock {:.2f} GHz ({})")), observed.clock->ghz,
                                    _(observed.clock->source.c_str())));
    }
    if (observed.maxTemperatureC) {
        parts.push_back(
            observed.criticalTemperatureC
                ? fmt::format(fmt::runtime(_("up to {:.0f} °C (critical {:.0f} °C)")),
                              *observed.maxTemperatureC, *observed.criticalTemperatureC)
                : fmt::format(fmt::runtime(_("up to {:.0f} °C")), *observed.maxTemperatureC));
    }
    if (observed.packageWatts) {
        parts.push_back(fmt::format(fmt::runtime(_("package {:.1f} W, {:.2f} J a run")),
                                    *observed.packageWatts, observed.joulesPerRun.value_or(0.0)));
    }
    // Nothing was observed, so there is no line, rather than an "Observed:" with nothing after it.
    if (parts.empty()) {
        return std::nullopt;
    }
    return Line{fmt::format(fmt::runtime(_("Observed: {}")), fmt::join(parts, "; "))};
}

void AddSeriesMetrics(std::vector<Metric>& metrics, const measure::Series& series,
                      const Labels& labels) {
    // The metric is in seconds while the mean is in microseconds: 56750 becomes 0.05675.
    metrics.push_back({"pellucor_run_duration_seconds", "gauge",
                       "Mean time of one run of the workload on a CPU, smaller is faster.", labels,
                       static_cast<double>(series.meanUs) / 1e6});
    // Counts the wrong runs and does not name them. It is added for zero as well, so that a series
    // without wrong runs still reports the metric.
    metrics.push_back({"pellucor_wrong_runs_total", "counter",
                       "Runs that computed a wrong result: the CPU does not compute reliably.",
                       labels, static_cast<double>(series.wrongRuns.size())});
}

}  // namespace report
