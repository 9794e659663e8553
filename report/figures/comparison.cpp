// Two saved results side by side: which is faster, whether the difference
// is real, the CPUs both timed and what differs in their systems.
#include <fmt/format.h>

#include <cmath>

#include "report/figures/cells.h"

namespace report {
namespace {

Table Sides(const analysis::Comparison& comparison) {
    Table table{.columns = {{"", "Result", Reader::Person, Align::Right, 8, 0},
                            {"", "Taken at", Reader::Person, Align::Left, 20, 2},
                            {"", "Mode", Reader::Person, Align::Left, 9, 2},
                            {"", "Score", Reader::Person, Align::Left, 24, 2},
                            {"", "Label", Reader::Person, Align::Left, 0, 2}}};
    for (const record::SavedResult* side : {&comparison.first, &comparison.second}) {
        const measure::Measurement& m = side->measurement;
        table.rows.push_back({Whole(side->id), Words(m.measuredAt),
                              Words(std::string(m.Mode().name)), Words(m.Headline().text),
                              Words(side->label.value_or(""))});
    }
    return table;
}

std::optional<Line> FasterLine(const analysis::Comparison& comparison) {
    if (comparison.faster) {
        const double percent = *comparison.differencePercent;
        return Line{
            fmt::format("Result {} takes {:.1f} % {} time than result {}: result {} is faster.",
                        comparison.second.id, std::abs(percent), percent < 0 ? "less" : "more",
                        comparison.first.id, *comparison.faster)};
    }
    if (comparison.differencePercent) {
        return Line{"Both take the same time."};
    }
    return std::nullopt;
}

Items Tested(const analysis::Comparison& comparison) {
    Items tested;
    if (comparison.tested) {
        tested.items.push_back(fmt::format(
            "Result {} against result {}, by Welch's t-test on the runs: {}", comparison.second.id,
            comparison.first.id, DifferenceText(*comparison.tested)));
    }
    if (comparison.singleCore) {
        tested.items.push_back("Single core: " + DifferenceText(*comparison.singleCore));
    }
    if (const auto& ratio = comparison.multiCoreRatio) {
        tested.items.push_back(fmt::format(
            "Multi-core ratio: {:.2f} -> {:.2f}, {} (95 % CI {} to {}){}", ratio->first,
            ratio->second, Fixed(ratio->difference, 2, true), Fixed(ratio->interval95.low, 2, true),
            Fixed(ratio->interval95.high, 2, true),
            ratio->significant ? "" : ": no significant difference"));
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
                              Words(Fixed(cpu.differencePercent, 1, true) + "%"),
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
    return {{"", fmt::format("{:.2f}", tested->percentInterval95.low), true},
            {"", fmt::format("{:.2f}", tested->percentInterval95.high), true},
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
    if (auto faster = FasterLine(comparison)) {
        blocks.emplace_back(std::move(*faster));
    }
    blocks.emplace_back(Tested(comparison));
    blocks.emplace_back(CpuChanges(comparison));
    blocks.emplace_back(SystemDifferences(comparison));
    blocks.emplace_back(DifferenceRows(comparison));
    return blocks;
}

}  // namespace report
