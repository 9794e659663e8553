// Two saved results side by side: which is faster, whether the difference
// is real, the CPUs both timed and what differs in their systems.
#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "report/figures/cells.h"

namespace report {
namespace {

Table Sides(const analysis::Comparison& comparison) {
    Table table{.columns = {{"", "Result", Reader::Person, Align::Right, 8, 0},
                            {"", "Taken at", Reader::Person, Align::Left, 20, 2},
                            {"", "Mode", Reader::Person, Align::Left, 9, 2},
                            {"", "Score", Reader::Person, Align::Left, 24, 2},
                            {"", "Host", Reader::Person, Align::Left, 12, 2},
                            {"", "Label", Reader::Person, Align::Left, 0, 2}}};
    for (const record::SavedResult* side : {&comparison.first, &comparison.second}) {
        const measure::Measurement& m = side->measurement;
        table.rows.push_back({Whole(side->id), Words(m.measuredAt),
                              Words(std::string(m.Mode().name)), Words(m.Headline().text),
                              Words(m.host ? m.host->name.value_or("") : ""),
                              Words(side->label.value_or(""))});
    }
    return table;
}

std::string Capitalised(std::string text) {
    if (!text.empty()) {
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// The test's conclusion first; the bare difference where there was nothing
// to test it on.
std::optional<Line> Conclusion(const analysis::Comparison& comparison) {
    const std::string second = Capitalised(analysis::NameOf(comparison.second));
    const std::string first = analysis::NameOf(comparison.first);
    if (comparison.tested) {
        return Line{
            fmt::format("{} against {}: {}.", second, first, DifferenceText(*comparison.tested))};
    }
    if (!comparison.differencePercent) {
        return std::nullopt;
    }
    const double percent = *comparison.differencePercent;
    if (percent == 0.0) {
        return Line{fmt::format("{} and {} take the same time (untested: they kept no runs).",
                                second, first)};
    }
    return Line{fmt::format("{} takes {:.1f} % {} time than {} (untested: they kept no runs).",
                            second, std::abs(percent), percent < 0 ? "less" : "more", first)};
}

// Where a result ran several rounds, the test weighed their means; where it
// ran one, the test knows only its runs' noise, and says so.
Items RoundsNotes(const analysis::Comparison& comparison) {
    Items notes;
    std::vector<std::string> oneRound;
    for (const record::SavedResult* side : {&comparison.first, &comparison.second}) {
        if (const auto rounds = analysis::RoundsOf(side->measurement.result); rounds > 1) {
            notes.items.push_back(fmt::format(
                "{} ran {} rounds: it is compared on all of them, each round's mean one "
                "observation (its score above is the first round's).",
                Capitalised(analysis::NameOf(*side)), rounds));
        } else {
            oneRound.push_back(analysis::NameOf(*side));
        }
    }
    if (comparison.tested && !oneRound.empty()) {
        notes.items.push_back(fmt::format(
            "{} one round: the test counts only the noise of {} runs, and rounds taken at other "
            "moments differ by more, so the interval is narrower than the truth (--series 3 "
            "measures three rounds).",
            oneRound.size() == 2 ? "Both ran" : Capitalised(oneRound.front()) + " ran",
            oneRound.size() == 2 ? "their" : "its"));
    }
    return notes;
}

Items Tested(const analysis::Comparison& comparison) {
    Items tested;
    if (comparison.singleCore) {
        tested.items.push_back("Single core: " + DifferenceText(*comparison.singleCore));
    }
    if (const auto& ratio = comparison.multiCoreRatio) {
        const auto& interval = ratio->change.percentInterval95;
        tested.items.push_back(fmt::format(
            "Multi-core ratio: {:.3f} -> {:.3f}, {:+.1f} % (95 % CI {:+.1f} to {:+.1f} %){}",
            ratio->first, ratio->second, Shown(ratio->change.percent, 1), Shown(interval.low, 1),
            Shown(interval.high, 1),
            ratio->change.significant ? "" : ": no significant difference"));
    }
    return tested;
}

Table CpuChanges(const analysis::Comparison& comparison) {
    Table table{.columns = {{"", "CPU", Reader::Person, Align::Right, 4, 0},
                            {"", "First µs", Reader::Person, Align::Right, 12, 2},
                            {"", "Second µs", Reader::Person, Align::Right, 12, 2},
                            {"", "Change", Reader::Person, Align::Right, 8, 2},
                            {"", "95 % CI of the change", Reader::Person, Align::Left, 0, 2}}};
    for (const analysis::CpuDifference& cpu : comparison.cpus) {
        table.rows.push_back({Whole(cpu.cpu), Words(fmt::format("{:.0f}", cpu.firstUs)),
                              Words(fmt::format("{:.0f}", cpu.secondUs)),
                              Words(fmt::format("{:+.1f}%", cpu.differencePercent)),
                              Words(TestedCell(cpu.tested))});
    }
    return table;
}

Items SystemDifferences(const analysis::Comparison& comparison) {
    Items differs;
    for (const analysis::SystemDifference& difference : comparison.systemDifferences) {
        differs.items.push_back(fmt::format("Differs: {}: {} -> {}", difference.field,
                                            difference.first, difference.second));
    }
    return differs;
}

std::vector<Cell> TestedCells(const std::optional<measure::Difference>& tested) {
    if (!tested) {
        return {{}, {}, {}};
    }
    return {{"", fmt::format("{:.2f}", Shown(tested->percentInterval95.low, 2)), true},
            {"", fmt::format("{:.2f}", Shown(tested->percentInterval95.high, 2)), true},
            Said("", tested->significant ? "true" : "false")};
}

// For programs: the headline's difference, then each CPU's.
Table DifferenceRows(const analysis::Comparison& comparison) {
    Table table{.columns = {{"first_id", "", Reader::Program},
                            {"second_id", "", Reader::Program},
                            {"cpu", "", Reader::Program},
                            {"first_us", "", Reader::Program},
                            {"second_us", "", Reader::Program},
                            {"difference_percent", "", Reader::Program},
                            {"ci95_low_percent", "", Reader::Program},
                            {"ci95_high_percent", "", Reader::Program},
                            {"significant", "", Reader::Program}}};
    const auto row = [&](Cell cpu, std::optional<double> first, std::optional<double> second,
                         std::optional<double> percent,
                         const std::optional<measure::Difference>& tested) {
        std::vector<Cell> cells{
            Whole(comparison.first.id), Whole(comparison.second.id), std::move(cpu),
            OptionalNumber(first),      OptionalNumber(second),      OptionalNumber(percent)};
        for (Cell& cell : TestedCells(tested)) {
            cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(cells));
    };
    row({}, comparison.first.measurement.Headline().us, comparison.second.measurement.Headline().us,
        comparison.differencePercent, comparison.tested);
    for (const analysis::CpuDifference& cpu : comparison.cpus) {
        row(Whole(cpu.cpu), cpu.firstUs, cpu.secondUs, cpu.differencePercent, cpu.tested);
    }
    return table;
}

}  // namespace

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
