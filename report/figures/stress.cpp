// The stability test: every CPU's runs verified and wrong, its verdict,
// which CPUs failed or were never reached, and the timeline of the test.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measure/kernels/registry.h"
#include "report/figures/cells.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace report {
namespace {

using measure::StressCpuResult;
using Outcome = StressCpuResult::Outcome;

// A person reads whether the CPU failed; a program reads its outcome.
Cell OutcomeCell(Outcome outcome) {
    // Failed and NotTested have their own words, and whatever else the enum holds reads as "no". A
    // new outcome would therefore be shown to a person as not failed until it gets a case here.
    switch (outcome) {
    case Outcome::Failed: return Said(_("yes"), std::string(OutcomeName(outcome)));
    case Outcome::NotTested: return Said(_("untested"), std::string(OutcomeName(outcome)));
    default: return Said(_("no"), std::string(OutcomeName(outcome)));
    }
}

// Rounds to a tenth for the eye, so 12345 µs reads as "12.3". The value for programs stays empty
// here because MeanUsCell gives them the unrounded microseconds in a column of its own.
Cell MeanMsCell(const StressCpuResult& cpu) {
    if (!cpu.meanUs) {
        return Unknown();
    }
    return {fmt::format("{:.1f}", static_cast<double>(*cpu.meanUs) / 1000.0), "", true};
}

// The counterpart of MeanMsCell: no text, only a value, for a column that programs alone read.
Cell MeanUsCell(const StressCpuResult& cpu) {
    return cpu.meanUs ? Cell{"", std::to_string(*cpu.meanUs), true} : Unknown();
}

Table CpuTable(const measure::StressResult& result) {
    Table table{.columns = {
                    {"cpu", _("CPU"), Reader::Both, Align::Right, 4, 0},
                    {"kind", "", Reader::Program},
                    {"runs_verified", _("Runs verified"), Reader::Both, Align::Right, 14},
                    {"", _("Mean ms"), Reader::Person, Align::Right, 8},
                    {"mean_us", "", Reader::Program},
                    {"clock_ghz", _("GHz"), Reader::Both, Align::Right, 5},
                    {"max_temperature_c", "°C", Reader::Both, Align::Right, 4},
                    {"verdict", _("Verdict"), Reader::Both, Align::Left, 9, 2},
                    {"result", _("Failed"), Reader::Both, Align::Left, 8, 2},
                    {"", _("Wrong runs"), Reader::Person, Align::Left},
                }};
    // Cells meet their columns by position alone, ten of each, so a column added above needs its
    // cell at the same place here. The verdict cell comes from the CPU's own verdict, while the
    // cell after it tells whether the CPU computed wrongly.
    for (const StressCpuResult& cpu : result.cpus) {
        table.rows.push_back({Whole(cpu.cpu), Words(cpu.kind), Whole(cpu.runsVerified),
                              MeanMsCell(cpu), MeanUsCell(cpu), ClockCell(cpu.observed),
                              TemperatureCell(cpu.observed), VerdictCell(cpu.verdict),
                              OutcomeCell(cpu.Result()), Said(NumberList(cpu.wrongRuns), "")});
    }
    return table;
}

// Where a kernel beside the workload ran, each CPU's units by kernel; a
// test of the workload alone, as every test before kernels, needs none.
bool RanMoreThanTheWorkload(const measure::StressResult& result) {
    // One kernel of another name on one CPU is enough. A CPU without kernel entries adds nothing,
    // so results without any give false.
    for (const StressCpuResult& cpu : result.cpus) {
        for (const measure::StressKernelResult& kernel : cpu.kernels) {
            if (kernel.name != measure::kernels::WorkloadKernel().name) {
                return true;
            }
        }
    }
    return false;
}

// Results saved before kernels kept their work have no rate to tell.
bool KeptAnyWork(const measure::StressResult& result) {
    for (const StressCpuResult& cpu : result.cpus) {
        if (std::ranges::any_of(cpu.kernels, &measure::StressKernelResult::KeptWork)) {
            return true;
        }
    }
    return false;
}

// "31.6 GFLOP/s", "0.92 Gop/s": plain operations a second are billions.
std::string RateText(measure::kernels::RateUnit unit, double rate) {
    switch (unit) {
    // A tenth of a slow library kernel's rate would round it to nothing.
    case measure::kernels::RateUnit::Flops:
        // The rate arrives in billions a second already and is only formatted, unlike the plain
        // operations below. Under 10 it gets two decimals, from there on one: 9.5 reads as "9.50
        // GFLOP/s" and 31.64 as "31.6 GFLOP/s".
        return fmt::format(fmt::runtime(rate < 10 ? _("{:.2f} GFLOP/s") : _("{:.1f} GFLOP/s")),
                           rate);
    case measure::kernels::RateUnit::Bytes:
        return fmt::format(fmt::runtime(rate < 10 ? _("{:.2f} GB/s") : _("{:.1f} GB/s")), rate);
    // This rate comes in single operations a second, so it is divided here: 920000000 reads as
    // "0.92 Gop/s".
    default: return fmt::format(fmt::runtime(_("{:.2f} Gop/s")), rate / 1e9);
    }
}

// The rate as a person reads it, and as a program does in its unit; the
// unit and the work time beside it.
std::vector<Cell> WorkCells(measure::kernels::RateUnit unit, std::uint64_t operations,
                            std::int64_t workNs) {
    const std::optional<double> rate = measure::RateOf(unit, operations, workNs);
    // Three unknown cells and not an empty list, because RateRow appends whatever comes back and
    // the row must still fill the rate, unit and work time columns.
    if (!rate) {
        return {Unknown(), Unknown(), Unknown()};
    }
    // Programs get the rate unrounded and without its unit, which follows in the next cell. The
    // work time turns from nanoseconds to seconds, so 2500000000 shows as "2.50" and is given to
    // programs as 2.5.
    return {Said(RateText(unit, *rate), fmt::format("{}", *rate)),
            Said("", std::string(measure::RateUnitName(unit))),
            {fmt::format("{:.2f}", static_cast<double>(workNs) / 1e9),
             fmt::format("{}", static_cast<double>(workNs) / 1e9), true}};
}

// Pads to all 16 digits, so that words line up and compare digit by digit: 16 becomes
// 0x0000000000000010. No word gives an empty string.
std::string Hex(std::optional<std::uint64_t> word) {
    return word ? fmt::format("0x{:016x}", *word) : std::string();
}

// "avx2 word 45: bits 0x10 differ from 0x3ff0000000000000": the whole
// words are for programs.
Cell MismatchCell(const std::optional<measure::KernelMismatch>& mismatch) {
    if (!mismatch) {
        return Unknown();
    }
    // The most exact place known is told: an address wins over a word's index, and with neither
    // the part's name stands alone.
    const std::string where =
        mismatch->address
            ? fmt::format(fmt::runtime(_("{} at {}")), mismatch->part, Hex(mismatch->address))
        : mismatch->word
            ? fmt::format(fmt::runtime(_("{} word {}")), mismatch->part, *mismatch->word)
            : mismatch->part;
    // The exclusive or leaves set exactly the bits in which the two words differ:
    // 0x3ff0000000000000 expected and 0x3ff0000000000010 computed give 0x10. Nothing goes to
    // programs from this cell, since MismatchValues hands them each piece apart.
    return Said(fmt::format(fmt::runtime(_("{}: bits {:#x} differ from {}")), where,
                            mismatch->expected ^ mismatch->actual, Hex(mismatch->expected)),
                "");
}

// Each part of the first wrong word, as a program reads it.
std::vector<Cell> MismatchValues(const std::optional<measure::KernelMismatch>& mismatch) {
    // Six unknown cells stand for the six values returned below. KernelTable appends them under
    // six fixed columns, so both lists must stay equally long.
    if (!mismatch) {
        return {Unknown(), Unknown(), Unknown(), Unknown(), Unknown(), Unknown()};
    }
    return {Words(mismatch->part),
            mismatch->word ? Whole(static_cast<std::int64_t>(*mismatch->word)) : Unknown(),
            Said("", Hex(mismatch->address)),
            Said("", Hex(mismatch->expected)),
            Said("", Hex(mismatch->actual)),
            Said("", Hex(mismatch->expected ^ mismatch->actual))};
}

// The kernels in the order the CPUs ran them, each once.
std::vector<std::string> KernelNames(const measure::StressResult& result) {
    // A name takes its place when it is first met: with x87 and avx2 on one CPU and avx2 and sse
    // on the next, the result is x87, avx2, sse. KernelLines and RateLines both follow this order,
    // so their lines match.
    std::vector<std::string> names;
    for (const StressCpuResult& cpu : result.cpus) {
        for (const measure::StressKernelResult& kernel : cpu.kernels) {
            if (std::ranges::find(names, kernel.name) == names.end()) {
                names.push_back(kernel.name);
            }
        }
    }
    return names;
}

// Plain text tells each kernel in a line, and under it each CPU that got a
// unit of it wrong: a grid of every CPU by every kernel would outrun the
// screen on any machine of a few dozen CPUs.
std::vector<std::string> KernelLines(const measure::StressResult& result) {
    std::vector<std::string> lines;
    for (const std::string& name : KernelNames(result)) {
        std::int64_t units = 0;
        std::vector<int> ran;
        std::vector<std::string> wrong;
        for (const StressCpuResult& cpu : result.cpus) {
            const auto kernel =
                std::ranges::find(cpu.kernels, name, &measure::StressKernelResult::name);
            // A kernel may be listed for a CPU that never finished a unit of it. Such a CPU must
            // not appear in the list of those it ran on.
            if (kernel == cpu.kernels.end() || kernel->unitsVerified + kernel->wrongUnits == 0) {
                continue;
            }
            // Only verified units are summed, yet the CPU is listed even if all its units were
            // wrong. A kernel that failed everywhere then reads as 0 units verified, with the
            // wrong ones told in the lines beneath.
            units += kernel->unitsVerified;
            ran.push_back(cpu.cpu);
            if (kernel->wrongUnits > 0) {
                wrong.push_back(fmt::format(
                    fmt::runtime(P_("  CPU {}: {} unit wrong, the first: {}",
                                    "  CPU {}: {} units wrong, the first: {}", kernel->wrongUnits)),
                    cpu.cpu, kernel->wrongUnits, MismatchCell(kernel->firstMismatch).text));
            }
        }
        // The name comes from some CPU's entry, so the kernel was planned there even though no
        // unit was counted. It gets a line of its own instead of a count with an empty list of
        // CPUs.
        if (ran.empty()) {
            lines.push_back(fmt::format(fmt::runtime(_("{}: no unit run")), name));
            continue;
        }
        lines.push_back(fmt::format(fmt::runtime(P_("{}: {} unit verified on CPU {}",
                                                    "{}: {} units verified on CPU {}", units)),
                                    name, units, sys::FormatCpuList(ran)));
        // The lines on wrong units were held back until now because the total, which has to stand
        // above them, is known only after the last CPU.
        lines.insert(lines.end(), wrong.begin(), wrong.end());
    }
    return lines;
}

Table KernelTable(const measure::StressResult& result) {
    Table table{.columns = {
                    {"cpu", _("CPU"), Reader::Both, Align::Right, 4, 0},
                    {"kernel", _("Load"), Reader::Both, Align::Left, 8, 2},
                    {"units_verified", _("Units verified"), Reader::Both, Align::Right, 15},
                    {"wrong_units", _("Wrong units"), Reader::Both, Align::Right, 12},
                    {"", _("First wrong word"), Reader::Person, Align::Left, 0, 2},
                    {"mismatch_part", "", Reader::Program},
                    {"mismatch_word", "", Reader::Program},
                    {"mismatch_address", "", Reader::Program},
                    {"expected", "", Reader::Program},
                    {"actual", "", Reader::Program},
                    {"differing_bits", "", Reader::Program},
                }};
    // A row for each CPU and kernel entry, those without a unit included, which the text lines
    // leave out. Five cells are made here and six come from MismatchValues, together the eleven
    // columns above.
    for (const StressCpuResult& cpu : result.cpus) {
        for (const measure::StressKernelResult& kernel : cpu.kernels) {
            std::vector<Cell> row{Whole(cpu.cpu), Words(kernel.name), Whole(kernel.unitsVerified),
                                  Whole(kernel.wrongUnits), MismatchCell(kernel.firstMismatch)};
            for (Cell& value : MismatchValues(kernel.firstMismatch)) {
                row.push_back(std::move(value));
            }
            table.rows.push_back(std::move(row));
        }
    }
    table.lines = KernelLines(result);
    return table;
}

// "21.5 GB/s" for one CPU, "19.8 GB/s to 22.1 GB/s a CPU" for more.
std::string RateSpan(measure::kernels::RateUnit unit, std::vector<double> rates) {
    // The list must not be empty, for minmax has no result then. RateLines keeps to this: it skips
    // a kernel without a unit and a part without rates.
    const auto [least, most] = std::ranges::minmax(rates);
    const std::string slowest = RateText(unit, least);
    const std::string fastest = RateText(unit, most);
    // The texts are compared, not the numbers, so rates that differ only beyond the printed digits
    // do not become a span: 21.48 and 21.52 GB/s both print as 21.5 and give "21.5 GB/s a CPU".
    if (slowest == fastest) {
        return rates.size() == 1 ? slowest : fmt::format(fmt::runtime(_("{} a CPU")), slowest);
    }
    return fmt::format(fmt::runtime(_("{} to {} a CPU")), slowest, fastest);
}

// A line a kernel, and one a part of its units it timed on its own.
std::vector<std::string> RateLines(const measure::StressResult& result) {
    std::vector<std::string> lines{_("Rates, over each kernel's verified units:")};
    for (const std::string& name : KernelNames(result)) {
        std::vector<double> rates;
        std::vector<std::pair<std::string, std::vector<double>>> parts;
        std::optional<measure::kernels::RateUnit> unit;
        for (const StressCpuResult& cpu : result.cpus) {
            const auto kernel =
                std::ranges::find(cpu.kernels, name, &measure::StressKernelResult::name);
            if (kernel == cpu.kernels.end() || !kernel->KeptWork()) {
                continue;
            }
            // Each CPU's entry sets the unit again and the last one formats all the rates, so
            // entries of the same kernel name must share a unit.
            unit = kernel->RateUnit();
            // This rate is taken without a test, relying on KeptWork above. A part has no such
            // check before it, so its rate is tested below before it is kept.
            rates.push_back(*measure::RateOf(*unit, kernel->operations, kernel->workNs));
            for (const measure::StressPartWork& part : kernel->parts) {
                auto kept =
                    std::ranges::find(parts, part.name, &decltype(parts)::value_type::first);
                // A part is entered when first met, even if it turns out to have no rate. The
                // iterator is taken anew from insert because growing the vector would leave the
                // old one dangling.
                if (kept == parts.end()) {
                    kept = parts.insert(parts.end(), {part.name, {}});
                }
                if (const auto rate = measure::RateOf(*unit, part.operations, part.workNs)) {
                    kept->second.push_back(*rate);
                }
            }
        }
        // Still unset means that no CPU kept work for this kernel, so there are no rates for
        // RateSpan to compare.
        if (!unit) {
            continue;
        }
        lines.push_back(fmt::format("{}: {}", name, RateSpan(*unit, rates)));
        for (const auto& [part, partRates] : parts) {
            if (!partRates.empty()) {
                lines.push_back(fmt::format("  {}: {}", part, RateSpan(*unit, partRates)));
            }
        }
    }
    return lines;
}

// Three cells here and three from WorkCells fill the six columns of RateTable. The kernel supplies
// the name and the unit, while operations and time are passed in, so one function serves both the
// whole kernel and a part of it.
std::vector<Cell> RateRow(int cpu, const measure::StressKernelResult& kernel, Cell part,
                          std::uint64_t operations, std::int64_t workNs) {
    std::vector<Cell> row{Whole(cpu), Words(kernel.name), std::move(part)};
    for (Cell& value : WorkCells(kernel.RateUnit(), operations, workNs)) {
        row.push_back(std::move(value));
    }
    return row;
}

// Each kernel's rate over its verified units' own work time, and under it
// the parts of its units it timed on their own, a cache's levels say.
Table RateTable(const measure::StressResult& result) {
    Table table{.columns = {
                    {"cpu", _("CPU"), Reader::Both, Align::Right, 4, 0},
                    {"kernel", _("Load"), Reader::Both, Align::Left, 8, 2},
                    {"part", _("Part"), Reader::Both, Align::Left, 6, 2},
                    {"rate", _("Rate"), Reader::Both, Align::Right, 14},
                    {"rate_unit", "", Reader::Program},
                    {"work_s", _("Work s"), Reader::Both, Align::Right, 8},
                }};
    for (const StressCpuResult& cpu : result.cpus) {
        for (const measure::StressKernelResult& kernel : cpu.kernels) {
            if (!kernel.KeptWork()) {
                continue;
            }
            // The row for the whole kernel goes first and has an empty part, which is what tells
            // it from the rows of its parts that follow.
            table.rows.push_back(
                RateRow(cpu.cpu, kernel, Said("", ""), kernel.operations, kernel.workNs));
            for (const measure::StressPartWork& part : kernel.parts) {
                table.rows.push_back(
                    RateRow(cpu.cpu, kernel, Words(part.name), part.operations, part.workNs));
            }
        }
    }
    table.lines = RateLines(result);
    return table;
}

Line Header(const measure::StressResult& result) {
    // The description grows from the left, each step wrapping the text so far, so the order of the
    // tests is the order of the words: "one CPU at a time, 60 s each, in bursts of about a second,
    // carried on after an abrupt end".
    std::string how = result.cycle ? fmt::format(fmt::runtime(_("one CPU at a time, {} s each")),
                                                 result.cycle->count())
                                   : std::string(_("every CPU at once"));
    if (result.bursts) {
        how = fmt::format(fmt::runtime(_("{}, in bursts of about a second")), how);
    }
    if (result.resumed) {
        how = fmt::format(fmt::runtime(_("{}, carried on after an abrupt end")), how);
    }
    // The time run is cast down to whole seconds, dropping the rest: 90999 ms counts as 90 s, so a
    // test cut short just before its end does not show the full planned time.
    return {
        fmt::format(fmt::runtime(result.interruptedBy ? _("Stress test: {} of {} ({}), interrupted")
                                                      : _("Stress test: {} of {} ({})")),
                    FormatClock(std::chrono::duration_cast<std::chrono::seconds>(result.duration)),
                    FormatClock(result.planned), how)};
}

// Every kernel a CPU ran, in the registry's order; results saved before
// kernels ran the workload alone.
std::vector<std::string> KernelsRan(const measure::StressResult& result) {
    // The names are gathered as the CPUs list them, each at its first appearance. Unlike
    // KernelNames this never returns an empty list, so the line built from it always has a kernel
    // to name.
    std::vector<std::string> ran;
    for (const StressCpuResult& cpu : result.cpus) {
        for (const measure::StressKernelResult& kernel : cpu.kernels) {
            if (std::ranges::find(ran, kernel.name) == ran.end()) {
                ran.push_back(kernel.name);
            }
        }
    }
    if (ran.empty()) {
        ran.emplace_back(measure::kernels::WorkloadKernel().name);
    }
    return ran;
}

// "Kernels: x87, avx2; not run: avx512 (this processor has no AVX-512)":
// an older processor runs fewer, and says which and why.
Line KernelsLine(const measure::StressResult& result) {
    const std::string ran = fmt::format("{}", fmt::join(KernelsRan(result), ", "));
    if (result.lackedKernels.empty()) {
        return {fmt::format(fmt::runtime(_("Kernels: {}")), ran)};
    }
    std::vector<std::string> lacked;
    for (const measure::LackedKernel& kernel : result.lackedKernels) {
        // The reason is kept as a plain string and looked up for translation only now, at the
        // moment of printing.
        lacked.push_back(fmt::format("{} ({})", kernel.name, _(kernel.why.c_str())));
    }
    return {fmt::format(fmt::runtime(_("Kernels: {}; not run, this processor lacks them: {}")), ran,
                        fmt::join(lacked, ", "))};
}

// Whether the processor computed reliably, said before anything of its
// timings: a machine disturbed throughout still passed or failed.
Line Verdict(const measure::StressResult& result) {
    // Failure is tested first because one wrong result settles the matter, however short or
    // incomplete the test was.
    const auto failed = result.CpusWith(Outcome::Failed);
    if (!failed.empty()) {
        return {fmt::format(fmt::runtime(_("Not stable: CPU {} computed wrongly.")),
                            sys::FormatCpuList(failed))};
    }
    // This comes before the look at untested CPUs, so an interrupted test is called interrupted
    // even if it reached none of them, and never stable.
    if (result.interruptedBy) {
        return {fmt::format(
            fmt::runtime(_("Interrupted: no CPU failed in the {} it ran of {}, too short a test to "
                           "call the processor stable.")),
            FormatClock(std::chrono::duration_cast<std::chrono::seconds>(result.duration)),
            FormatClock(result.planned))};
    }
    const auto untested = result.CpusWith(Outcome::NotTested);
    // Equal counts mean that no CPU was reached. A result without CPUs compares 0 with 0 and ends
    // here too, instead of being called stable.
    if (untested.size() == result.cpus.size()) {
        return {_("Not tested: the test ended before any CPU ran.")};
    }
    return {untested.empty() ? _("Stable: every CPU computed every unit right.")
                             : _("Stable on the CPUs it reached: none computed wrongly.")};
}

// The verdict goes first, and the list of CPUs never reached follows whatever it said, so a failed
// or interrupted test names them as well.
std::vector<Line> Outcomes(const measure::StressResult& result) {
    std::vector<Line> lines{Verdict(result)};
    if (const auto untested = result.CpusWith(Outcome::NotTested); !untested.empty()) {
        lines.push_back({fmt::format(fmt::runtime(_("Not tested: CPU {} (the test ended before it "
                                                    "ran there)")),
                                     sys::FormatCpuList(untested))});
    }
    return lines;
}

// In base units, as Prometheus has them: flops, bytes or operations a second.
struct RateMetric {
    // The three views point at string literals in RateMetricOf, which live as long as the program,
    // so the struct may be returned and copied freely.
    std::string_view kernel;
    std::string_view part;
    std::string_view help;
};

// The unit is part of the metric's name, so kernels of different units never share one. Parts have
// a name apart from the whole kernel's, so that adding up one metric does not count the same work
// twice.
RateMetric RateMetricOf(measure::kernels::RateUnit unit) {
    switch (unit) {
    case measure::kernels::RateUnit::Flops:
        return {"pellucor_stress_kernel_flops_per_second",
                "pellucor_stress_kernel_part_flops_per_second",
                "Floating-point operations a second of a stress kernel's verified units (an FMA "
                "is two), over their own work time."};
    case measure::kernels::RateUnit::Bytes:
        return {"pellucor_stress_kernel_bytes_per_second",
                "pellucor_stress_kernel_part_bytes_per_second",
                "Bytes read and written a second by a stress kernel's verified units, over their "
                "own work time."};
    default:
        return {"pellucor_stress_kernel_operations_per_second",
                "pellucor_stress_kernel_part_operations_per_second",
                "Operations a second of a stress kernel's verified units, over their own work "
                "time."};
    }
}

// The unit's figure a nanosecond times a billion: in its base unit a second.
double PerSecond(std::uint64_t operations, std::int64_t workNs) {
    // Both counts become doubles before the division, which would otherwise drop the fraction: 3
    // operations in 2 ns give 1.5 and so 1.5e9 a second. The time must not be zero, and the
    // callers see to that.
    return static_cast<double>(operations) / static_cast<double>(workNs) * 1e9;
}

void AddRateMetrics(std::vector<Metric>& metrics, const Labels& labels,
                    const measure::StressKernelResult& kernel) {
    // Without kept work there is no rate to give, and the metric is left out altogether rather
    // than reported as zero.
    if (!kernel.KeptWork()) {
        return;
    }
    const RateMetric names = RateMetricOf(kernel.RateUnit());
    metrics.push_back(
        {names.kernel, "gauge", names.help, labels, PerSecond(kernel.operations, kernel.workNs)});
    for (const measure::StressPartWork& part : kernel.parts) {
        // A part may have no time of its own even where its kernel has, so each is tested before
        // the division.
        if (part.workNs > 0) {
            // Each part extends a fresh copy of the labels. Adding to a shared one would pile up a
            // part label for every part before it.
            Labels partLabels = labels;
            partLabels.emplace_back("part", part.name);
            metrics.push_back({names.part, "gauge", names.help, std::move(partLabels),
                               PerSecond(part.operations, part.workNs)});
        }
    }
}

// The rates depend on kept work, but the two counters are written for each kernel entry, zeros
// included, so a kernel without a wrong unit still reports 0.
void AddKernelMetrics(std::vector<Metric>& metrics, const StressCpuResult& cpu) {
    for (const measure::StressKernelResult& kernel : cpu.kernels) {
        const Labels labels{{"cpu", std::to_string(cpu.cpu)}, {"kernel", kernel.name}};
        AddRateMetrics(metrics, labels, kernel);
        metrics.push_back({"pellucor_stress_units_verified_total", "counter",
                           "Units of a stress kernel that computed the known-good result.", labels,
                           static_cast<double>(kernel.unitsVerified)});
        metrics.push_back({"pellucor_stress_wrong_units_total", "counter",
                           "Units of a stress kernel that computed a wrong result: the part of the "
                           "CPU it loads does not compute reliably.",
                           labels, static_cast<double>(kernel.wrongUnits)});
    }
}

std::vector<Metric> Metrics(const measure::StressResult& result) {
    std::vector<Metric> metrics;
    for (const StressCpuResult& cpu : result.cpus) {
        const Labels labels{{"cpu", std::to_string(cpu.cpu)}};
        metrics.push_back({"pellucor_stress_runs_verified_total", "counter",
                           "Runs of a stress test that computed the known-good result.", labels,
                           static_cast<double>(cpu.runsVerified)});
        metrics.push_back({"pellucor_wrong_runs_total", "counter",
                           "Runs that computed a wrong result: the CPU does not compute reliably.",
                           labels, static_cast<double>(cpu.wrongRuns.size())});
        // Tells a CPU with nothing wrong from one never reached, since both have a wrong run count
        // of 0.
        metrics.push_back({"pellucor_stress_cpu_tested", "gauge",
                           "1 where the stress test ran on the CPU, 0 where it never got there.",
                           labels, cpu.Result() == Outcome::NotTested ? 0.0 : 1.0});
        AddKernelMetrics(metrics, cpu);
    }
    // Belongs to the test as a whole and so has no labels. The duration counts milliseconds: 90500
    // becomes 90.5 seconds.
    metrics.push_back({"pellucor_stress_duration_seconds",
                       "gauge",
                       "How long the stress test ran.",
                       {},
                       static_cast<double>(result.duration.count()) / 1000.0});
    return metrics;
}

// The kernel's mean unit time on the CPU, where it was kept.
std::optional<double> MeanUnitMs(const StressCpuResult& cpu, const std::string& kernel) {
    // For the workload the CPU's own mean is preferred. Where that was not kept, the search below
    // still tries the kernel's entry.
    if (kernel == measure::kernels::WorkloadKernel().name && cpu.meanUs) {
        return static_cast<double>(*cpu.meanUs) / 1000.0;
    }
    for (const measure::StressKernelResult& ran : cpu.kernels) {
        if (ran.name == kernel && ran.unitsVerified > 0 && ran.workNs > 0) {
            // Nanoseconds a unit, then to milliseconds: 3000000000 ns over 20 units is 150000000
            // ns each, which gives 150. The test above rules out a division by zero units.
            return static_cast<double>(ran.workNs) / static_cast<double>(ran.unitsVerified) / 1e6;
        }
    }
    return std::nullopt;
}

// The last unit of its kernel the sample before a wrong run saw of its
// CPU, else the kernel's mean there: where on that kernel's chart of unit
// times the wrong run is marked.
double HeightMs(const measure::StressResult& result, const StressCpuResult& cpu,
                const std::string& kernel, std::chrono::milliseconds at) {
    std::optional<std::int64_t> lastRunUs;
    for (const auto& sample : result.timeline) {
        // Stopping here relies on the samples being in order of time. A sample taken at the very
        // moment of the wrong run still counts.
        if (sample.at > at) {
            break;
        }
        for (const auto& seen : sample.cpus) {
            // The kernel must match as well as the CPU: the time of another kernel's unit would
            // put the mark at a height that means nothing on this kernel's chart.
            if (seen.cpu == cpu.cpu && seen.lastRunUs && seen.lastRunKernel == kernel) {
                lastRunUs = seen.lastRunUs;
            }
        }
    }
    // A time from the samples wins, then the mean, and with neither the mark sits at zero.
    return lastRunUs ? static_cast<double>(*lastRunUs) / 1000.0
                     : MeanUnitMs(cpu, kernel).value_or(0.0);
}

// A CPU is used no more after its first wrong run: the kernel of the
// others, kept in results of several, is not known.
std::vector<WrongRunMark> WrongRuns(const measure::StressResult& result) {
    std::vector<WrongRunMark> marks;
    for (const StressCpuResult& cpu : result.cpus) {
        for (std::size_t i = 0; i < cpu.wrongRuns.size(); ++i) {
            WrongRunMark mark{.cpu = cpu.cpu,
                              .run = cpu.wrongRuns[i],
                              .kernel = i == 0 ? cpu.FailingKernel().value_or("") : "",
                              .text = fmt::format(fmt::runtime(_("CPU {}, its run {}")), cpu.cpu,
                                                  cpu.wrongRuns[i])};
            // Results may hold fewer times than wrong runs. A run without one keeps the shorter
            // text set above, and its mark has neither a time nor a height worked out.
            if (i < cpu.wrongRunsAt.size()) {
                mark.at = cpu.wrongRunsAt[i];
                mark.heightMs = HeightMs(result, cpu, mark.kernel, *mark.at);
                mark.text = fmt::format(
                    fmt::runtime(_("CPU {}, its run {}, at {} into the test")), cpu.cpu,
                    cpu.wrongRuns[i],
                    FormatClock(std::chrono::duration_cast<std::chrono::seconds>(*mark.at)));
            }
            marks.push_back(mark);
        }
    }
    return marks;
}

}  // namespace

// A stress test keeps no runs: no interval of its means to tell.
ModeFigures DescribeMode(const measure::StressResult& result, const Variation&) {
    // The charts get a pointer to the timeline, not a copy, so the result has to outlive the
    // figures returned.
    ModeFigures figures{
        .heading = _("Stress test"),
        .blocks = {Header(result), KernelsLine(result), CpuTable(result)},
        .metrics = Metrics(result),
        .charts = {.timeline = &result.timeline,
                   .unnamedKernel = RanMoreThanTheWorkload(result)
                                        ? ""
                                        : std::string(measure::kernels::WorkloadKernel().name),
                   .wrongRuns = WrongRuns(result)}};
    // Pairs each CPU's number with a pointer to its verdict inside the result, for the reasons
    // told at the very end.
    std::vector<JudgedCpu> judged;
    for (const StressCpuResult& cpu : result.cpus) {
        judged.push_back({cpu.cpu, &cpu.verdict});
    }
    if (RanMoreThanTheWorkload(result)) {
        // Its mean would otherwise read as every kernel's.
        figures.blocks.emplace_back(Line{fmt::format(
            fmt::runtime(_("Mean ms is of the runs of the {} workload alone; each kernel's units "
                           "are counted below.")),
            measure::kernels::WorkloadKernel().name)});
        figures.blocks.emplace_back(KernelTable(result));
    }
    // Asked apart from the kernel table: a test of the workload alone has no such table but still
    // gets its rates if it kept its work.
    if (KeptAnyWork(result)) {
        figures.blocks.emplace_back(RateTable(result));
    }
    // The outcomes must be added before the reasons below, whose text speaks of the verdict of
    // stability above.
    for (Line& line : Outcomes(result)) {
        figures.blocks.emplace_back(std::move(line));
    }
    // After the verdict, and of the timings alone: whether a unit computed
    // right does not depend on who else ran.
    figures.blocks.emplace_back(VerdictReasons(
        judged, _("Timings only: every CPU disturbed, other tasks took their time while it ran, so "
                  "the run times and clocks tell nothing of the hardware; the verdict of stability "
                  "above stands")));
    return figures;
}

}  // namespace report
