// What both databases keep of a result, and how a row is read back: the
// JSON exactly as it was printed, the warnings as they were worded, the
// content digest, and a summary that rankings read instead of the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "record/summary.h"
#include "store/result_store.h"

namespace store {

struct RowValues {
    std::string json;
    std::string warningTexts;  // a JSON array of strings
    std::string summary;
    std::string digest;
};

RowValues RowValuesOf(const measure::Measurement& measurement);

// The columns of one stored row, as read.
struct StoredRow {
    std::int64_t id = 0;
    std::optional<std::string> label;
    std::string json;
    std::string warningTexts;
    std::optional<std::string> summary;  // nothing in rows saved before summaries were kept
};

// Both throw StoreError, naming the result and `where`, for a row that
// cannot be read.
StoredResult ReadResult(StoredRow row, const std::string& where);
record::ResultSummary ReadSummary(const StoredRow& row, const std::string& where);

// Every row that `next` gives, read by `read`; a row that cannot be read is
// named apart, and the others are read all the same.
template <typename Next, typename Read>
auto ReadListing(Next next, Read read) {
    Listing<std::invoke_result_t<Read, StoredRow>> page;
    while (std::optional<StoredRow> row = next()) {
        const std::int64_t id = row->id;
        try {
            page.results.push_back(read(std::move(*row)));
        } catch (const StoreError& error) {
            page.unreadable.push_back({id, error.what()});
        }
    }
    return page;
}

// A row of an earlier schema, read to fill in what it lacks; nothing for a
// row that cannot be read, which is named whenever it is listed.
std::optional<measure::Measurement> ReadOlderRow(const std::string& json,
                                                 const std::string& warningTexts);

std::string SummaryJsonOf(const measure::Measurement& measurement);

}  // namespace store
