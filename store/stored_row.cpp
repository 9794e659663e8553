/*
 * Converts a measurement into the column values of a row, and a row back into a full result or a
 * summary. Both directions share the helpers above: ParseMeasurement does the parsing, and
 * ReadOrName turns its failures into a StoreError that carries the row's id. ReadOlderRow parses
 * the same way but answers a failure with nothing.
 */
#include "store/stored_row.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "record/result_json.h"
#include "sys/host.h"

namespace store {
namespace {

using record::Json;

std::vector<std::string> WarningTexts(const std::string& json) {
    const auto texts = Json::parse(json);
    // Valid JSON that is not an array counts as no warnings; text that does not parse still
    // throws.
    return texts.is_array() ? texts.get<std::vector<std::string>>() : std::vector<std::string>{};
}

measure::Measurement ParseMeasurement(const std::string& json, const std::string& warningTexts) {
    return record::FromJson(Json::parse(json), WarningTexts(warningTexts));
}

std::string FirstLine(const std::string& text) {
    // Without a newline, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\n'));
}

template <typename Read>
auto ReadOrName(std::int64_t id, const std::string& where, Read read) {
    try {
        return read();
    } catch (const std::exception& error) {
        // ReadListing catches StoreError alone, so another exception type would end the whole
        // listing instead of setting one row apart.
        throw StoreError(fmt::format("result {} in {} cannot be read ({}); the others can", id,
                                     where, FirstLine(error.what())));
    }
}

}  // namespace

RowValues RowValuesOf(const measure::Measurement& measurement) {
    std::vector<std::string> texts;
    for (const auto& warning : measurement.warnings) {
        texts.push_back(warning.text);
    }
    RowValues values{.json = record::JsonLine(record::ToJson(measurement)),
                     .warningTexts = record::JsonLine(texts),
                     .summary = SummaryJsonOf(measurement)};
    // Needs values.json filled first; the digest covers neither the warning texts nor the summary
    // as stored beside it.
    values.digest = sys::Sha256Hex(values.json);
    return values;
}

StoredResult ReadResult(StoredRow row, const std::string& where) {
    StoredResult stored;
    stored.saved.id = row.id;
    stored.saved.label = std::move(row.label);
    stored.saved.measurement =
        ReadOrName(row.id, where, [&] { return ParseMeasurement(row.json, row.warningTexts); });
    // Moved only after the parse above, which still reads row.json.
    stored.printedJson = std::move(row.json);
    return stored;
}

record::ResultSummary ReadSummary(const StoredRow& row, const std::string& where) {
    return ReadOrName(row.id, where, [&] {
        // A kept summary spares parsing the whole result; a row without one is parsed in full and
        // summarized here.
        return row.summary
                   ? record::SummaryFromJson(row.id, *row.summary)
                   : record::Summarize(row.id, ParseMeasurement(row.json, row.warningTexts));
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
    // No row id is known here, so 0 fills in; ReadSummary passes the real one.
    return record::SummaryJson(record::Summarize(0, measurement));
}

}  // namespace store
