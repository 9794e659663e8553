/*
 * Turns saved results, comparisons, rankings, outliers, a result's standing and a sent result into
 * JSON values; writing them out is left to the caller. The ToJson overloads build objects and
 * arrays from their argument alone, and the helpers in the unnamed namespace shape the parts that
 * recur, such as a side of a comparison or a tested difference. A tested difference or ratio that
 * is absent becomes null under its key, so the key itself stays. Lists start as explicit arrays
 * and keep the order in which they were given. No state is kept between calls.
 */
#include "report/json.h"

#include <cmath>
#include <cstdint>

#include "report/figures.h"

namespace report {
namespace {

// Both arms are spelled Json because the conditional operator needs one common type for a number
// and a null.
Json OrNull(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

using record::Nullable;
using record::WarningsJson;

// The two units are passed on independently, neither computed from the other, so one can be
// present without the other.
Json ScoreJson(const measure::Score& score) {
    return {{"ms", Nullable(score.ms)}, {"us", Nullable(score.us)}, {"text", score.text}};
}

// The short form of a result, shared by both sides of a comparison and by the history list, which
// adds further keys to it. A key added here appears in both outputs.
Json SideJson(const record::SavedResult& saved) {
    const measure::Measurement& m = saved.measurement;
    return {{"id", saved.id},
            {"taken_at", m.measuredAt},
            {"mode", m.Mode().name},
            {"label", Nullable(saved.label)},
            {"score", ScoreJson(m.Headline())}};
}

// Hundredths of a per cent: more would be noise. Never -0.
double Hundredths(double value) {
    // Adding 0.0 is what removes the minus sign: -0.004 times 100 is -0.4, which rounds to -0.0,
    // and -0.0 + 0.0 is 0.0. The addition looks idle but must stay.
    return std::round(value * 100.0) / 100.0 + 0.0;
}

// Without a test the whole value is null, so a reader checks once before taking the percentage,
// the interval and the verdict.
Json TestedJson(const std::optional<measure::Difference>& tested) {
    if (!tested) {
        return nullptr;
    }
    // Hundredths, or thousandths where a bound near zero would lose its side.
    const auto& interval = tested->percentInterval95;
    // One count of decimals serves both bounds, so they are rounded alike; the percentage itself
    // stays at hundredths whatever the interval needs.
    const int decimals = SignKeepingDecimals(interval, 2);
    return {{"percent", Hundredths(tested->percent)},
            {"ci95_percent", {Shown(interval.low, decimals), Shown(interval.high, decimals)}},
            {"significant", tested->significant}};
}

// The variation between measurements that a side's tests allowed for.
Json VariationJson(const measure::HostVariation& variation) {
    // The relative variation is a fraction and goes out as a percentage: 0.0123 becomes 1.23. JSON
    // has no infinity, so infinite degrees are written as null, which here means unlimited, not
    // unknown.
    return {{"relative_percent", Hundredths(100.0 * variation.relative)},
            {"source", measure::VariationSourceName(variation.source)},
            {"measurements", variation.measurements},
            {"degrees", std::isinf(variation.degrees) ? Json(nullptr) : Json(variation.degrees)}};
}

Json RatioJson(const std::optional<analysis::RatioDifference>& ratio) {
    if (!ratio) {
        return nullptr;
    }
    // The object of the change is extended rather than nested, so the percentage, interval and
    // verdict stand at the same level as the two ratios.
    Json json = TestedJson(ratio->change);
    // Four decimals: 12.34567 becomes 12.3457.
    json["first"] = std::round(ratio->first * 10'000.0) / 10'000.0;
    json["second"] = std::round(ratio->second * 10'000.0) / 10'000.0;
    return json;
}

}  // namespace

Json ToJson(const std::vector<record::SavedResult>& history) {
    // An explicit array makes an empty history come out as [], where a default Json would be null.
    Json list = Json::array();
    for (const record::SavedResult& saved : history) {
        const measure::Measurement& m = saved.measurement;
        Json entry = SideJson(saved);
        entry["version"] = m.build.version;
        entry["verified"] = m.Verified();
        entry["warnings"] = WarningsJson(m.warnings);
        // The host is an object or null as a whole, so a reader must test it before asking for the
        // name or the machine's id.
        entry["host"] = m.host ? Json{{"name", Nullable(m.host->name)},
                                      {"machine_id", Nullable(m.host->machineId)}}
                               : Json(nullptr);
        list.push_back(std::move(entry));
    }
    return list;
}

Json ToJson(const analysis::Comparison& comparison) {
    // The plain difference goes out as the comparison computed it, while the tested ones are
    // rounded by TestedJson, so the two can disagree in their last digits.
    Json json = {{"first", SideJson(comparison.first)},
                 {"second", SideJson(comparison.second)},
                 {"difference_percent", Nullable(comparison.differencePercent)},
                 {"faster", Nullable(comparison.faster)},
                 {"variation",
                  {{"first", VariationJson(comparison.firstVariation)},
                   {"second", VariationJson(comparison.secondVariation)}}},
                 {"tested", TestedJson(comparison.tested)},
                 {"single_core", TestedJson(comparison.singleCore)},
                 {"multi_core_ratio", RatioJson(comparison.multiCoreRatio)}};
    Json cpus = Json::array();
    for (const auto& cpu : comparison.cpus) {
        cpus.push_back({{"cpu", cpu.cpu},
                        {"first_us", cpu.firstUs},
                        {"second_us", cpu.secondUs},
                        {"difference_percent", cpu.differencePercent},
                        {"tested", TestedJson(cpu.tested)}});
    }
    json["cpus"] = std::move(cpus);
    Json differences = Json::array();
    for (const auto& difference : comparison.systemDifferences) {
        differences.push_back({{"field", difference.field},
                               {"first", difference.first},
                               {"second", difference.second}});
    }
    json["system_differences"] = std::move(differences);
    json["warnings"] = WarningsJson(comparison.warnings);
    return json;
}

Json ToJson(const std::vector<analysis::ProcessorModel>& machines) {
    // Whole milliseconds, halves to even, as the window shows a score.
    const auto wholeMs = [](double us) {
        // With the default rounding mode nearbyint takes 12.5 to 12 and 13.5 to 14, where
        // std::round would make 13 of the first. The cast to an integer has the JSON say 12, not
        // 12.0.
        return static_cast<std::int64_t>(std::nearbyint(us / 1000.0));
    };
    const auto wholeMsOf = [&wholeMs](const std::optional<double>& us) {
        return us ? Json(wholeMs(*us)) : Json();
    };
    Json models = Json::array();
    for (const auto& model : machines) {
        Json hosts = Json::array();
        for (const auto& machine : model.machines) {
            // An explicit object, so that a machine without modes gets {} and not null.
            Json modes = Json::object();
            for (const auto& [mode, scores] : machine.modes) {
                // The variation is written only where there is a median, so that no number stands
                // beside a null it would seem to describe.
                modes[mode] = {{"best_ms", wholeMsOf(scores.bestUs)},
                               {"median_ms", wholeMsOf(scores.medianUs)},
                               {"best_us", Nullable(scores.bestUs)},
                               {"median_us", Nullable(scores.medianUs)},
                               {"variation", scores.medianUs ? Json(scores.variation) : Json()},
                               {"results", scores.results},
                               {"disturbed", scores.disturbed},
                               {"last_measured", scores.lastMeasured}};
            }
            hosts.push_back({{"name", Nullable(machine.name)},
                             {"machine", machine.key},
                             {"this_machine", machine.thisMachine},
                             {"place", Nullable(machine.place)},
                             {"shares_place", machine.sharesPlace},
                             {"modes", std::move(modes)}});
        }
        Json medianMs = Json::object();
        for (const auto& [mode, us] : model.medianUs) {
            medianMs[mode] = wholeMs(us);
        }
        // Here "machines" is a count, and the machines themselves are under "hosts". The medians
        // go out twice, rounded for display and in microseconds for calculation.
        models.push_back({{"processor", model.processor},
                          {"virtual_machines", model.virtualMachines},
                          {"machines", model.machines.size()},
                          {"median_ms", std::move(medianMs)},
                          {"median_us", model.medianUs},
                          {"not_judged", model.notJudged},
                          {"ranked_mode", model.rankedMode},
                          {"hosts", std::move(hosts)}});
    }
    // The double braces matter: a list of pairs that each start with a string becomes a JSON
    // object, here with the single key "models".
    return {{"models", std::move(models)}};
}

// The two counts of what was not judged go beside the four lists, so that a reader can tell an
// empty list from one that leaves something out.
Json ToJson(const analysis::Outliers& outliers) {
    Json slow = Json::array();
    for (const auto& cpu : outliers.slowCpus) {
        slow.push_back({{"machine", cpu.machine},
                        {"processor", cpu.processor},
                        {"cpu", cpu.cpu},
                        {"kind", cpu.kind},
                        {"mean_us", cpu.meanUs},
                        {"median_us", cpu.medianUs},
                        {"result", cpu.resultId},
                        {"virtual_machine", cpu.virtualMachine}});
    }
    Json slowMachines = Json::array();
    for (const auto& machine : outliers.slowMachines) {
        slowMachines.push_back({{"machine", machine.machine},
                                {"processor", machine.processor},
                                {"mode", machine.mode},
                                {"score_us", machine.scoreUs},
                                {"median_us", machine.medianUs},
                                {"results", machine.results},
                                {"virtual_machine", machine.virtualMachine}});
    }
    Json wrong = Json::array();
    for (const auto& run : outliers.wrongRuns) {
        wrong.push_back({{"machine", run.machine},
                         {"result", run.resultId},
                         {"taken_at", run.takenAt},
                         {"mode", run.mode},
                         {"cpu", Nullable(run.cpu)},
                         {"kernel", Nullable(run.kernel)}});
    }
    Json disturbed = Json::array();
    for (const auto& result : outliers.disturbed) {
        // Warnings go out by name, for programs to match on; the text report puts the same codes
        // into words.
        disturbed.push_back({{"machine", result.machine},
                             {"result", result.resultId},
                             {"warnings", measure::WarningNames(result.codes)},
                             {"disturbed_cpus", result.cpus}});
    }
    return {{"slow_cpus", std::move(slow)},     {"slow_machines", std::move(slowMachines)},
            {"wrong_runs", std::move(wrong)},   {"disturbed", std::move(disturbed)},
            {"not_judged", outliers.notJudged}, {"cpus_not_judged", outliers.cpusNotJudged}};
}

Json ToJson(const analysis::Standing& standing) {
    Json nearby = Json::array();
    for (const analysis::PlacedModel& placed : standing.nearby) {
        nearby.push_back({{"place", placed.place},
                          {"model", placed.scores.model},
                          {"machines", placed.scores.machines},
                          {"median_us", placed.scores.medianUs},
                          {"p10_us", OrNull(placed.scores.p10Us)},
                          {"p90_us", OrNull(placed.scores.p90Us)}});
    }
    const analysis::OwnScore& own = standing.own;
    // The score's own place counts it among the models' medians, so it can be one more than the
    // number of models. The model's place is separate and may be absent.
    return {{"result", own.resultId},
            {"model", own.model},
            {"mode", own.mode},
            {"score_us", own.scoreUs},
            {"disturbed", own.Disturbed()},
            {"disturbed_by", measure::WarningNames(own.disturbedBy)},
            {"disturbed_cpus", own.disturbedCpus},
            {"other_machines", standing.otherMachines},
            {"slower_machines", standing.slowerMachines},
            {"percent_slower", Nullable(analysis::PercentSlower(standing))},
            {"models", standing.models},
            {"model_place", Nullable(standing.modelPlace)},
            {"score_place", standing.scorePlace},
            {"nearby", nearby}};
}

Json ToJson(const SentResult& sent) {
    // Two ids stand side by side: "result" is the saved result's, "id" the one that came with the
    // service's answer. They must not be swapped.
    return {{"result", sent.savedId},
            {"id", sent.id},
            {"url", sent.url},
            {"already_there", sent.alreadyThere}};
}

}  // namespace report
