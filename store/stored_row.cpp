#include "store/stored_row.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "report/json.h"
#include "sys/host.h"

namespace store {
namespace {

using report::Json;

std::vector<std::string> WarningTexts(const std::string& json) {
    const auto texts = Json::parse(json);
    return texts.is_array() ? texts.get<std::vector<std::string>>() : std::vector<std::string>{};
}

measure::Measurement ParseMeasurement(const std::string& json, const std::string& warningTexts) {
    return report::FromJson(Json::parse(json), WarningTexts(warningTexts));
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

template <typename Read>
auto ReadOrName(std::int64_t id, const std::string& where, Read read) {
    try {
        return read();
    } catch (const std::exception& error) {
        throw StoreError(fmt::format("result {} in {} cannot be read ({}); the others can", id,
                                     where, FirstLine(error.what())));
    }
}

// Short keys: a fleet's store keeps one per result.
std::string SummaryJson(const measure::ResultSummary& summary) {
    Json cpus = Json::array();
    for (const measure::CpuMean& cpu : summary.perCoreMeans) {
        cpus.push_back({cpu.cpu, cpu.kind, cpu.meanUs});
    }
    Json wrong = Json::array();
    for (const std::optional<int>& cpu : summary.wrongRunCpus) {
        wrong.push_back(cpu ? Json(*cpu) : Json());
    }
    return report::JsonLine(Json{{"key", summary.machineKey},
                                 {"name", summary.machineName},
                                 {"processor", summary.processor},
                                 {"mode", summary.mode},
                                 {"at", summary.takenAt},
                                 {"us", summary.headlineUs ? Json(*summary.headlineUs) : Json()},
                                 {"verified", summary.verified},
                                 {"disturbed_by", summary.disturbedBy},
                                 {"wrong", wrong},
                                 {"cpus", cpus}});
}

measure::ResultSummary SummaryFromJson(std::int64_t id, const std::string& text) {
    const Json json = Json::parse(text);
    measure::ResultSummary summary{.id = id,
                                   .machineKey = json.at("key").get<std::string>(),
                                   .machineName = json.at("name").get<std::string>(),
                                   .processor = json.at("processor").get<std::string>(),
                                   .mode = json.at("mode").get<std::string>(),
                                   .takenAt = json.at("at").get<std::string>(),
                                   .verified = json.at("verified").get<bool>(),
                                   .disturbedBy = json.at("disturbed_by")};
    if (!json.at("us").is_null()) {
        summary.headlineUs = json.at("us").get<double>();
    }
    for (const Json& cpu : json.at("wrong")) {
        summary.wrongRunCpus.push_back(cpu.is_null() ? std::nullopt
                                                     : std::optional<int>(cpu.get<int>()));
    }
    for (const Json& cpu : json.at("cpus")) {
        summary.perCoreMeans.push_back(
            {cpu.at(0).get<int>(), cpu.at(1).get<std::string>(), cpu.at(2).get<double>()});
    }
    return summary;
}

}  // namespace

RowValues RowValuesOf(const measure::Measurement& measurement) {
    std::vector<std::string> texts;
    for (const auto& warning : measurement.warnings) {
        texts.push_back(warning.text);
    }
    RowValues values{.json = report::JsonLine(report::ToJson(measurement)),
                     .warningTexts = report::JsonLine(texts),
                     .summary = SummaryJsonOf(measurement)};
    values.digest = sys::Sha256Hex(values.json);
    return values;
}

StoredResult ReadResult(StoredRow row, const std::string& where) {
    StoredResult stored;
    stored.saved.id = row.id;
    stored.saved.label = std::move(row.label);
    stored.saved.measurement =
        ReadOrName(row.id, where, [&] { return ParseMeasurement(row.json, row.warningTexts); });
    stored.printedJson = std::move(row.json);
    return stored;
}

measure::ResultSummary ReadSummary(const StoredRow& row, const std::string& where) {
    return ReadOrName(row.id, where, [&] {
        return row.summary
                   ? SummaryFromJson(row.id, *row.summary)
                   : measure::Summarize(row.id, ParseMeasurement(row.json, row.warningTexts));
    });
}

std::optional<measure::Measurement> ReadOlderRow(const std::string& json,
                                                 const std::string& warningTexts) {
    try {
        return ParseMeasurement(json, warningTexts);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string SummaryJsonOf(const measure::Measurement& measurement) {
    return SummaryJson(measure::Summarize(0, measurement));
}

}  // namespace store
