/*
 * Prints saved results as a list, singly or compared in pairs, each either as a line of JSON or as
 * text. Rows come from the store, and a score is worked out afresh from the stored JSON object, by
 * rules that depend on its mode. The list and the comparison first build JSON, and their text
 * views take the scores from it, so both forms agree. A comparison's warnings differ between the
 * forms: JSON carries their codes, while the text view sends their sentences to the error stream.
 */
#include "cli/history_report.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/report.h"

namespace cli {
namespace {

using json = nlohmann::ordered_json;

// A result's headline figure: the time a run took, smaller being faster.
struct Score {
    std::optional<double> us;  // what results are compared by
    std::string text;          // as the history lists it
};

// A key that is absent and one that holds null or text give the same empty answer, so callers need
// not tell them apart.
std::optional<double> Number(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number() ? std::optional<double>(found->get<double>())
                                                       : std::nullopt;
}

// The mean of the per-CPU means, for modes that time every CPU.
std::optional<double> MeanOfCpus(const json& result) {
    // CPUs without a mean are left out of both sum and count: means of 100 and 300 beside a CPU
    // with none give 200.
    double sum = 0.0;
    int count = 0;
    for (const auto& cpu : result.value("cpus", json::array())) {
        if (const auto mean = Number(cpu, "mean_us")) {
            sum += *mean;
            ++count;
        }
    }
    return count > 0 ? std::optional<double>(sum / count) : std::nullopt;
}

// The text shows whole milliseconds, or for stress the length and the runs, while the compared
// figure stays in microseconds. A mode not named here falls to the last line and its single mean.
Score ScoreOf(const json& result) {
    const std::string mode = result.value("mode", "");
    if (mode == "all-cores") {
        return {Number(result, "all_core_mean_us"),
                fmt::format("{} ms all-core", result.value("all_core_mean_ms", 0))};
    }
    if (mode == "per-core") {
        return {MeanOfCpus(result),
                fmt::format("{}-{} ms per CPU", result["fastest"].value("mean_ms", 0),
                            result["slowest"].value("mean_ms", 0))};
    }
    if (mode == "stress") {
        // Counted in 64 bits. The typed default below makes value() return that width too, where a
        // plain 0 would read each count as an int.
        std::int64_t runs = 0;
        for (const auto& cpu : result.value("cpus", json::array())) {
            runs += cpu.value("runs_verified", std::int64_t{0});
        }
        const std::string failed = result.value("failed_cpus", "");
        return {MeanOfCpus(result),
                fmt::format("{:.0f} s, {} runs, {}", result.value("duration_s", 0.0), runs,
                            failed.empty() ? "no CPU failed" : "CPU " + failed + " failed")};
    }
    return {Number(result, "mean_us"), fmt::format("{} ms", result.value("mean_ms", 0))};
}

// Serves both views of the list. ordered_json keeps the keys in the order written here, and a
// missing label or score is an explicit null rather than an absent key.
json ListEntry(const StoredResult& stored) {
    const Score score = ScoreOf(stored.result);
    return {{"id", stored.id},
            {"taken_at", stored.takenAt},
            {"mode", stored.mode},
            {"label", stored.label ? json(*stored.label) : json(nullptr)},
            {"version", stored.version},
            {"score", score.text},
            {"score_us", score.us ? json(*score.us) : json(nullptr)},
            {"verified", stored.result.value("verified", false)},
            {"warnings", stored.result.value("warnings", json::array())}};
}

std::optional<StoredResult> Fetch(ResultStore& store, std::int64_t id, std::ostream& err) {
    auto stored = store.Find(id);
    if (!stored) {
        fmt::print(err, "pellucor-cli: no saved result has the id {} (see pellucor-cli history)\n",
                   id);
    }
    return stored;
}

// Per cent by which `second` took longer than `first`: negative when faster.
double DifferencePercent(double first, double second) {
    // Scaling by 1000 before rounding and dividing by 10 after keeps one decimal: 3000 then 2900
    // is -33.3, rounded to -33 and returned as -3.3. The caller must make sure that first is above
    // zero.
    return std::round(1000.0 * (second - first) / first) / 10.0;
}

// Matches CPUs by number, not by place in the list, since the two results may cover different
// sets. A CPU that has a mean in only one of them is dropped, and the rows follow the second
// result's order.
json CpuComparison(const json& first, const json& second) {
    std::map<int, double> firstMeans;
    for (const auto& cpu : first.value("cpus", json::array())) {
        if (const auto mean = Number(cpu, "mean_us")) {
            firstMeans[cpu.at("cpu").get<int>()] = *mean;
        }
    }
    json cpus = json::array();
    for (const auto& cpu : second.value("cpus", json::array())) {
        const auto mean = Number(cpu, "mean_us");
        const auto match = firstMeans.find(cpu.at("cpu").get<int>());
        if (mean && match != firstMeans.end() && match->second > 0) {
            cpus.push_back({{"cpu", match->first},
                            {"first_us", match->second},
                            {"second_us", *mean},
                            {"difference_percent", DifferencePercent(match->second, *mean)}});
        }
    }
    return cpus;
}

// The conditions that explain a gap between two scores, and where in the
// system report each is found.
constexpr std::pair<const char*, const char*> ExplainingFields[] = {
    {"processor", "/processor"},           {"governor", "/cpufreq/governors"},
    {"boost", "/cpufreq/boost"},           {"smt", "/smt"},
    {"allowed_cpus", "/allowed_cpus"},     {"kernel", "/kernel/release"},
    {"virtual_machine", "/hypervisor"},    {"version", "/pellucor/version"},
    {"engine", "/pellucor/engine_digest"},
};

// Looks up a path such as /system/cpufreq/boost. An absent one gives null, where at() alone would
// throw.
json Field(const json& result, const char* pointer) {
    const json::json_pointer where(std::string("/system") + pointer);
    return result.contains(where) ? result.at(where) : json(nullptr);
}

// A condition recorded on one side only counts as a difference, with null for the other; one
// absent from both compares null with null and is left out.
json SystemDifferences(const json& first, const json& second) {
    json differences = json::array();
    for (const auto& [field, pointer] : ExplainingFields) {
        const json a = Field(first, pointer);
        const json b = Field(second, pointer);
        if (a != b) {
            differences.push_back({{"field", field}, {"first", a}, {"second", b}});
        }
    }
    return differences;
}

std::vector<std::pair<std::string, std::string>> ComparisonWarnings(const StoredResult& first,
                                                                    const StoredResult& second) {
    std::vector<std::pair<std::string, std::string>> warnings;
    if (first.mode != second.mode) {
        warnings.emplace_back(
            "different_modes",
            fmt::format("result {} is of the {} mode and result {} of the {} mode: "
                        "their numbers measure different things",
                        first.id, first.mode, second.id, second.mode));
    }
    // These are optionals: a digest present on one side only differs, while two absent ones are
    // equal and raise no warning.
    if (first.engineDigest != second.engineDigest) {
        warnings.emplace_back(
            "different_engines",
            fmt::format("results {} and {} were measured by differently compiled "
                        "engines (compiler or flags): their numbers may not be comparable",
                        first.id, second.id));
    }
    return warnings;
}

json Side(const StoredResult& stored) {
    const Score score = ScoreOf(stored.result);
    return {{"id", stored.id},     {"taken_at", stored.takenAt},
            {"mode", stored.mode}, {"label", stored.label ? json(*stored.label) : json(nullptr)},
            {"score", score.text}, {"score_us", score.us ? json(*score.us) : json(nullptr)}};
}

// The first result is the baseline: the percentage is relative to it, and a positive one means
// that the second took longer. With 2000 µs against 2100 µs it is 5.0, and faster holds the first
// id.
json Comparison(const StoredResult& first, const StoredResult& second) {
    json comparison = {{"first", Side(first)}, {"second", Side(second)}};
    const auto a = ScoreOf(first.result).us;
    const auto b = ScoreOf(second.result).us;
    if (a && b && *a > 0) {
        comparison["difference_percent"] = DifferencePercent(*a, *b);
        comparison["faster"] = *a == *b ? json(nullptr) : json(*b < *a ? second.id : first.id);
    } else {
        comparison["difference_percent"] = nullptr;
        comparison["faster"] = nullptr;
    }
    comparison["cpus"] = CpuComparison(first.result, second.result);
    comparison["system_differences"] = SystemDifferences(first.result, second.result);
    json codes = json::array();
    for (const auto& [code, text] : ComparisonWarnings(first, second)) {
        codes.push_back(code);
    }
    comparison["warnings"] = std::move(codes);
    return comparison;
}

// dump() would put quotes around a string, so strings are taken out as they are; a null or a
// boolean prints as its JSON text.
std::string Shown(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Works only from what Comparison built, and relies on its keys being there, with null where there
// is no value.
void PrintComparison(const json& comparison, std::ostream& out) {
    const auto& a = comparison["first"];
    const auto& b = comparison["second"];
    fmt::print(out, "{:>8}  {:<20}  {:<9}  {:<24}  {}\n", "Result", "Taken at", "Mode", "Score",
               "Label");
    for (const auto* side : {&a, &b}) {
        fmt::print(out, "{:>8}  {:<20}  {:<9}  {:<24}  {}\n", (*side)["id"].get<std::int64_t>(),
                   Shown((*side)["taken_at"]), Shown((*side)["mode"]), Shown((*side)["score"]),
                   (*side)["label"].is_null() ? "" : Shown((*side)["label"]));
    }
    if (const auto& faster = comparison["faster"]; !faster.is_null()) {
        const double percent = comparison["difference_percent"].get<double>();
        fmt::print(out, "Result {} takes {:.1f} % {} time than result {}: result {} is faster.\n",
                   b["id"].get<std::int64_t>(), std::abs(percent), percent < 0 ? "less" : "more",
                   a["id"].get<std::int64_t>(), faster.get<std::int64_t>());
    } else if (!comparison["difference_percent"].is_null()) {
        // Reached with a percentage but no faster id, thus an exact tie. Where the percentage is
        // null too, the times could not be compared and no verdict is printed.
        out << "Both take the same time.\n";
    }
    // The list is empty when no CPU has a mean in both results; the header is then left out as
    // well.
    if (!comparison["cpus"].empty()) {
        fmt::print(out, "{:>4}  {:>12}  {:>12}  {:>8}\n", "CPU", "First µs", "Second µs", "Change");
        for (const auto& cpu : comparison["cpus"]) {
            fmt::print(out, "{:>4}  {:>12.0f}  {:>12.0f}  {:>+7.1f}%\n", cpu["cpu"].get<int>(),
                       cpu["first_us"].get<double>(), cpu["second_us"].get<double>(),
                       cpu["difference_percent"].get<double>());
        }
    }
    for (const auto& difference : comparison["system_differences"]) {
        fmt::print(out, "Differs: {}: {} -> {}\n", Shown(difference["field"]),
                   Shown(difference["first"]), Shown(difference["second"]));
    }
}

}  // namespace

// An empty history is still a success. In JSON it gives an empty list rather than the sentence, so
// that a script has something to parse.
int ListHistory(ResultStore& store, const Options& options, std::ostream& out) {
    const auto rows = store.Newest(options.limit, options.modeFilter);
    if (options.json) {
        json list = json::array();
        for (const auto& stored : rows) {
            list.push_back(ListEntry(stored));
        }
        out << JsonLine(list) << '\n';
        return Success;
    }
    if (rows.empty()) {
        out << "No saved results yet.\n";
        return Success;
    }
    fmt::print(out, "{:>5}  {:<20}  {:<9}  {:<16}  {:<30}  {:<8}  {}\n", "Id", "Date", "Mode",
               "Label", "Score", "Verified", "Warnings");
    for (const auto& stored : rows) {
        const json entry = ListEntry(stored);
        fmt::print(out, "{:>5}  {:<20}  {:<9}  {:<16}  {:<30}  {:<8}  {}\n", stored.id,
                   stored.takenAt, stored.mode, stored.label.value_or("-"),
                   entry["score"].get<std::string>(), entry["verified"].get<bool>() ? "yes" : "no",
                   ListText(entry["warnings"]));
    }
    return Success;
}

// Needs at least one id in the options, as front() on an empty list is undefined. The stored
// object is printed without working out a score.
int ShowResult(ResultStore& store, const Options& options, std::ostream& out, std::ostream& err) {
    const auto stored = Fetch(store, options.ids.front(), err);
    if (!stored) {
        return Usage;
    }
    if (options.json) {
        out << JsonLine(stored->result) << '\n';
        return Success;
    }
    PrintText(stored->result, out);
    if (!options.quiet) {
        for (const auto& text : stored->warningTexts) {
            err << "pellucor-cli: warning: " << text << '\n';
        }
    }
    return Success;
}

int CompareResults(ResultStore& store, const Options& options, std::ostream& out,
                   std::ostream& err) {
    // Needs two ids in the options. Both are fetched before either is checked, so two unknown ids
    // get a line each in one go.
    const auto first = Fetch(store, options.ids[0], err);
    const auto second = Fetch(store, options.ids[1], err);
    if (!first || !second) {
        return Usage;
    }
    const json comparison = Comparison(*first, *second);
    if (options.json) {
        out << JsonLine(comparison) << '\n';
        return Success;
    }
    PrintComparison(comparison, out);
    for (const auto& [code, text] : ComparisonWarnings(*first, *second)) {
        err << "pellucor-cli: warning: " << text << '\n';
    }
    return Success;
}

}  // namespace cli
