// Two saved results side by side: which is faster, whether the difference
// is real, the CPUs both timed and what differs in their systems.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "measure/sentences.h"
#include "record/summary.h"
#include "report/figures/cells.h"
#include "sys/translation.h"

namespace report {
namespace {

// For a person alone, hence the empty column names; programs get the same two results through
// DifferenceRows. The six cells of a row follow the order of these columns.
Table Sides(const analysis::Comparison& comparison) {
    Table table{.columns = {{"", _("Result"), Reader::Person, Align::Right, 8, 0},
                            {"", _("Taken at"), Reader::Person, Align::Left, 20, 2},
                            {"", _("Mode"), Reader::Person, Align::Left, 9, 2},
                            {"", _("Score"), Reader::Person, Align::Left, 24, 2},
                            {"", _("Host"), Reader::Person, Align::Left, 12, 2},
                            {"", _("Label"), Reader::Person, Align::Left, 0, 2}}};
    // Pointers let one loop serve both results without copying them, and fix the order: first
    // above second.
    for (const record::SavedResult* side : {&comparison.first, &comparison.second}) {
        const measure::Measurement& m = side->measurement;
        // A result without a host, a host without a name and a result without a label each give an
        // empty cell, so the row keeps its six cells.
        table.rows.push_back(
            {Whole(side->id), Words(m.measuredAt), Words(std::string(m.Mode().name)),
             Said(measure::Told(m.Headline().text), m.Headline().text),
             Words(m.host ? m.host->name.value_or("") : ""), Words(side->label.value_or(""))});
    }
    return table;
}

// Whether the two results name one host, two, or leave it unknown.
Hosts HostsOf(const analysis::Comparison& comparison) {
    const auto& a = comparison.first.measurement.host;
    const auto& b = comparison.second.measurement.host;
    // The empty keys must be ruled out before the comparison: two results that both lack a key
    // would otherwise compare equal and pass for one host.
    if (!a || !b || record::MachineKey(*a).empty() || record::MachineKey(*b).empty()) {
        return Hosts::Unknown;
    }
    return record::MachineKey(*a) == record::MachineKey(*b) ? Hosts::One : Hosts::Two;
}

// The test's conclusion first; the bare difference where there was nothing
// to test it on.
std::optional<Line> Conclusion(const analysis::Comparison& comparison) {
    // The second result is the subject of each sentence below and the first its reference, so the
    // second is asked for in the form that opens a sentence.
    const std::string second = analysis::NameOf(comparison.second, analysis::Placed::AtStart);
    const std::string first = analysis::NameOf(comparison.first);
    // A tested difference is used wherever there is one; the plain percentage further down is
    // reached only without it, and says that it is untested.
    if (comparison.tested) {
        return Line{fmt::format(fmt::runtime(_("{} against {}: {}.")), second, first,
                                DifferenceText(*comparison.tested, HostsOf(comparison)))};
    }
    // Neither a test nor a percentage: ComparisonBlocks then leaves the conclusion out.
    if (!comparison.differencePercent) {
        return std::nullopt;
    }
    const double percent = *comparison.differencePercent;
    // Zero has a sentence of its own, since it is neither less time nor more.
    if (percent == 0.0) {
        return Line{fmt::format(
            fmt::runtime(_("{} and {} take the same time (untested: they kept no runs).")), second,
            first)};
    }
    // The sign picks the sentence, so the number is printed without it: -3.2 becomes "takes 3.2 %
    // less time". Both are whole sentences because a translation may need another word order for
    // each.
    return Line{fmt::format(
        fmt::runtime(percent < 0 ? _("{} takes {:.1f} % less time than {} (untested: they kept "
                                     "no runs).")
                                 : _("{} takes {:.1f} % more time than {} (untested: they kept "
                                     "no runs).")),
        second, std::abs(percent), first)};
}

// Where a result ran several rounds, the test weighed their means. (What a
// single round's runs cannot show, the variation between measurements that
// every test adds stands in for.)
Items RoundsNotes(const analysis::Comparison& comparison) {
    Items notes;
    for (const record::SavedResult* side : {&comparison.first, &comparison.second}) {
        // One round needs no note. Each side is judged by itself, so there may be no note, one or
        // two.
        if (const auto rounds = analysis::RoundsOf(side->measurement.result); rounds > 1) {
            notes.items.push_back(fmt::format(
                fmt::runtime(_("{} ran {} rounds: it is compared on all of them, each round's mean "
                               "one observation (its score above is the first round's).")),
                analysis::NameOf(*side, analysis::Placed::AtStart), rounds));
        }
    }
    return notes;
}

// A ratio has no faster or slower: where it moved beyond the noise, by how
// much either way.
std::string RatioChangeText(const measure::Difference& change, Hosts hosts) {
    // Within the noise a ratio is worded like any other difference. Only a significant change gets
    // its own text, because "faster" or "slower" would not fit it.
    if (!change.significant) {
        return DifferenceText(change, hosts);
    }
    // The decimals are derived from the interval and then used for the change, so that the figure
    // is printed to suit the bounds that follow it.
    const int decimals = SignKeepingDecimals(change.percentInterval95, 1);
    return fmt::format(fmt::runtime(_("{} % (95 % CI {})")), SignedText(change.percent, decimals),
                       IntervalText(change.percentInterval95));
}

// Adds a line only for a comparison that was made: one for the single core, one for the multi-core
// ratio, or neither. HostsOf is asked once, so both lines speak of the hosts in the same way.
Items Tested(const analysis::Comparison& comparison) {
    Items tested;
    const Hosts hosts = HostsOf(comparison);
    if (comparison.singleCore) {
        tested.items.push_back(fmt::format(fmt::runtime(_("Single core: {}")),
                                           DifferenceText(*comparison.singleCore, hosts)));
    }
    if (const auto& ratio = comparison.multiCoreRatio) {
        // The ratios stand in the order first to second, as in "7.812 -> 7.650", and the change
        // follows them.
        tested.items.push_back(
            fmt::format(fmt::runtime(_("Multi-core ratio: {:.3f} -> {:.3f}, {}")), ratio->first,
                        ratio->second, RatioChangeText(ratio->change, hosts)));
    }
    return tested;
}

// One row for each entry of comparison.cpus, in the order given. The change is printed with its
// sign even when positive, as in "+1.5%", and the times are rounded to whole microseconds;
// DifferenceRows carries the unrounded figures.
Table CpuChanges(const analysis::Comparison& comparison) {
    Table table{.columns = {{"", _("CPU"), Reader::Person, Align::Right, 4, 0},
                            {"", _("First µs"), Reader::Person, Align::Right, 12, 2},
                            {"", _("Second µs"), Reader::Person, Align::Right, 12, 2},
                            {"", _("Change"), Reader::Person, Align::Right, 8, 2},
                            {"", _("95 % CI of the change"), Reader::Person, Align::Left, 0, 2}}};
    for (const analysis::CpuDifference& cpu : comparison.cpus) {
        table.rows.push_back({Whole(cpu.cpu), Words(fmt::format("{:.0f}", cpu.firstUs)),
                              Words(fmt::format("{:.0f}", cpu.secondUs)),
                              Words(fmt::format("{:+.1f}%", cpu.differencePercent)),
                              Words(TestedCell(cpu.tested))});
    }
    return table;
}

// The figures that differ as a person reads them; their values are the
// programs' too, and stay as they were stored.
constexpr std::array<std::pair<std::string_view, const char*>, 9> FieldWords{{
    {"processor", N_("processor")},
    {"governor", N_("governor")},
    {"boost", N_("boost")},
    {"smt", N_("smt")},
    {"allowed_cpus", N_("allowed_cpus")},
    {"kernel", N_("kernel")},
    {"virtual_machine", N_("virtual_machine")},
    {"version", N_("version")},
    {"engine", N_("engine")},
}};

std::string FieldWord(std::string_view field) {
    const auto found =
        std::ranges::find(FieldWords, field, &std::pair<std::string_view, const char*>::first);
    // The field is text, so it may have no row in the table; it is then shown under its stored
    // name.
    return found == FieldWords.end() ? std::string(field) : _(found->second);
}

// A figure's value as analysis words it for programs too ("on", "yes, kvm"),
// in the reader's words; names and numbers as they are.
std::string ValueWords(std::string_view value) {
    constexpr std::string_view Yes = "yes, ";
    // The whole value must match, so "no" is not taken for the beginning of "none" or of a name.
    // N_ marks the words for the catalogue and _ translates the one that matched.
    for (const char* word : {N_("on"), N_("off"), N_("unknown"), N_("none"), N_("no")}) {
        if (value == word) {
            return _(word);
        }
    }
    // Only the "yes" is translated: "yes, kvm" is cut after the prefix, and "kvm" is put into the
    // translated sentence as it was stored. A bare "yes" lacks the comma and space and is returned
    // unchanged.
    if (value.starts_with(Yes)) {
        return fmt::format(fmt::runtime(_("yes, {}")), value.substr(Yes.size()));
    }
    return std::string(value);
}

// The field's name and both of its values are worded separately, so a value without a translation
// can stand beside a translated name.
Items SystemDifferences(const analysis::Comparison& comparison) {
    Items differs;
    for (const analysis::SystemDifference& difference : comparison.systemDifferences) {
        differs.items.push_back(
            fmt::format(fmt::runtime(_("Differs: {}: {} -> {}")), FieldWord(difference.field),
                        ValueWords(difference.first), ValueWords(difference.second)));
    }
    return differs;
}

std::vector<Cell> TestedCells(const std::optional<measure::Difference>& tested) {
    if (!tested) {
        // Three blank cells and not an empty list: DifferenceRows appends whatever comes back, and
        // a shorter row would no longer match its columns.
        return {{}, {}, {}};
    }
    const auto& interval = tested->percentInterval95;
    // Decided once from the whole interval, so that both bounds are printed with the same number
    // of decimals.
    const int decimals = SignKeepingDecimals(interval, 2);
    const auto bound = [decimals](double value) {
        return Cell{"", fmt::format("{:.{}f}", Shown(value, decimals), decimals), true};
    };
    // Filled for a program alone and never translated, like the two bounds before it.
    return {bound(interval.low), bound(interval.high),
            Said("", tested->significant ? "true" : "false")};
}

// For programs: the headline's difference, then each CPU's.
Table DifferenceRows(const analysis::Comparison& comparison) {
    // Nine columns: the row below supplies six cells itself and TestedCells the last three, in
    // this order.
    Table table{.columns = {{"first_id", "", Reader::Program},
                            {"second_id", "", Reader::Program},
                            {"cpu", "", Reader::Program},
                            {"first_us", "", Reader::Program},
                            {"second_us", "", Reader::Program},
                            {"difference_percent", "", Reader::Program},
                            {"ci95_low_percent", "", Reader::Program},
                            {"ci95_high_percent", "", Reader::Program},
                            {"significant", "", Reader::Program}}};
    // Shared by the headline and the CPUs so that both have the same shape. The ids of the two
    // results are repeated in each row, which lets a program read a row by itself.
    const auto row = [&](Cell cpu, std::optional<double> first, std::optional<double> second,
                         std::optional<double> percent,
                         const std::optional<measure::Difference>& tested) {
        std::vector<Cell> cells{
            Whole(comparison.first.id), Whole(comparison.second.id), std::move(cpu),
            OptionalNumber(first),      OptionalNumber(second),      OptionalNumber(percent)};
        // The temporary vector lives for the whole loop, so its cells can be moved out instead of
        // copied.
        for (Cell& cell : TestedCells(tested)) {
            cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(cells));
    };
    // The empty cpu cell is what marks the headline's row and sets it apart from the rows of
    // single CPUs.
    row({}, comparison.first.measurement.Headline().us, comparison.second.measurement.Headline().us,
        comparison.differencePercent, comparison.tested);
    for (const analysis::CpuDifference& cpu : comparison.cpus) {
        row(Whole(cpu.cpu), cpu.firstUs, cpu.secondUs, cpu.differencePercent, cpu.tested);
    }
    return table;
}

}  // namespace

// Puts the blocks in reading order: the two results, the conclusion, the notes and tests that
// support it, the CPUs, the systems, and last the table for programs. Only the conclusion can be
// missing; the other blocks are added even when they hold no items or rows.
std::vector<Block> ComparisonBlocks(const analysis::Comparison& comparison) {
    std::vector<Block> blocks{Sides(comparison)};
    if (auto conclusion = Conclusion(comparison)) {
        blocks.emplace_back(std::move(*conclusion));
    }
    blocks.emplace_back(RoundsNotes(comparison));
    blocks.emplace_back(Tested(comparison));
    blocks.emplace_back(CpuChanges(comparison));
    blocks.emplace_back(SystemDifferences(comparison));
    blocks.emplace_back(DifferenceRows(comparison));
    return blocks;
}

}  // namespace report
