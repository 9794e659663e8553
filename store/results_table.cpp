/*
 * Builds the SQL for a results table and its two companions, reads stored rows back into results,
 * and keeps each machine's median score up to date. The ResultsTable methods only compose text
 * with its bound values; TableStore's Query or a caller's RunStatement executes them. Writing runs
 * from ImportResults through InsertRows to KeepScores, whose order of lock, add, read and set must
 * hold. Reading goes through rows selected in a fixed column order, and a row that fails is named
 * without ending a listing. The schema version decides which columns a statement may mention.
 */
#include "store/results_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <type_traits>
#include <utility>

#include "measure/statistics.h"
#include "record/result_json.h"
#include "record/summary.h"
#include "store/packed_text.h"
#include "sys/host.h"
#include "sys/translation.h"

namespace store {
namespace {

using record::Json;

// The schemas that first kept what reading depends on.
constexpr int WarningTextsSince = 2;
constexpr int HostsSince = 3;
// Below this the table has no summary to select, so Summaries falls back to whole results.
constexpr int SummariesSince = 4;
// Below this MachineScores asks for an empty set of rows instead of reading the machines' table.
constexpr int ScoresSince = 5;
// From this schema on a machine's row also tells its newest result and whether it is virtual;
// below it MachineScores selects zeros for both.
constexpr int NewestSince = 6;

// In the order that Insert binds their values; the result's follow.
constexpr std::array<std::string_view, 10> InsertedColumns{
    "taken_at",      "mode",      "label",      "version", "engine_digest",
    "warning_texts", "host_name", "machine_id", "digest",  "summary"};

// `number` counts from 1: the third value of a statement is "$3" where parameters are numbered. A
// "?" carries no number, so there the order of the text alone pairs it with its value.
std::string Placeholder(Dialect dialect, std::size_t number) {
    return dialect.numberedParameters ? fmt::format("${}", number) : "?";
}

// Absent text becomes SQL NULL, which the conditions on host_name and machine_id test for; empty
// text stays text and does not match IS NULL.
Value Nullable(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value(nullptr);
}

// No conditions give an empty string, so the statement goes without a WHERE; "a" and "b" give "
// WHERE a AND b". Conditions are joined as they are: one that holds an OR must bring its own
// brackets, as HostCondition's do.
std::string WhereAll(const std::vector<std::string>& conditions) {
    std::string where;
    for (const auto& condition : conditions) {
        where += (where.empty() ? " WHERE " : " AND ") + condition;
    }
    return where;
}

// The columns of one row as the statements select them.
struct StoredRow {
    std::int64_t id = 0;
    std::optional<std::string> label;
    std::string json;
    std::string warningTexts;
    std::optional<std::string> summary;  // nothing where the whole result is to be read
    std::optional<std::string> packed;   // the result, where it was packed instead
};

// Reads by position, so SelectResults and Summaries must both select id, label, result, warning
// texts, summary and packed result in this order. NULL warning texts become "[]", which still
// parses, as a list of none.
StoredRow RowOf(const Rows& rows) {
    return {.id = rows.Integer(0),
            .label = rows.Text(1),
            .json = rows.Text(2).value_or(""),
            .warningTexts = rows.Text(3).value_or("[]"),
            .summary = rows.Text(4),
            .packed = rows.Text(5)};
}

// Throws for a packed result that is damaged.
std::string JsonOf(const StoredRow& row) {
    // The packed form goes first: a row that has one was inserted with an empty result column,
    // which would not parse.
    return row.packed ? Unpacked(*row.packed) : row.json;
}

// JSON that is no array, such as null, counts as no warnings; text that is not JSON throws, and
// ReadOrName or ReadOlderRow deals with that.
std::vector<std::string> WarningTexts(const std::string& json) {
    const auto texts = Json::parse(json);
    return texts.is_array() ? texts.get<std::vector<std::string>>() : std::vector<std::string>{};
}

measure::Measurement ParseMeasurement(const std::string& json, const std::string& warningTexts) {
    return record::FromJson(Json::parse(json), WarningTexts(warningTexts));
}

// Without a line break find gives npos, and substr then takes the whole text.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Turns whatever standard exception `read` throws into a StoreError that names the row.
// ReadListing catches StoreError alone, so reading that is done outside this wrapper could end a
// whole listing over one bad row.
template <typename Read>
auto ReadOrName(std::int64_t id, const std::string& where, Read read) {
    try {
        return read();
    } catch (const std::exception& error) {
        // The sentence is translated at run time, so fmt cannot check it when compiling: a
        // translation may use no more than these three arguments, or formatting itself throws.
        throw StoreError(
            fmt::format(fmt::runtime(_("result {} in {} cannot be read ({}); the others can")), id,
                        where, FirstLine(error.what())));
    }
}

// Works in two steps, each able to fail under the row's name: first the JSON is unpacked or taken
// as it is, then it is parsed together with the warning texts.
StoredResult ReadResult(StoredRow row, const std::string& where) {
    StoredResult stored;
    stored.saved.id = row.id;
    stored.saved.label = std::move(row.label);
    stored.printedJson = ReadOrName(row.id, where, [&] { return JsonOf(row); });
    // Parses the text that the step above has just put into printedJson, so the two cannot change
    // places.
    stored.saved.measurement = ReadOrName(
        row.id, where, [&] { return ParseMeasurement(stored.printedJson, row.warningTexts); });
    return stored;
}

// Prefers the stored summary, which spares parsing the whole result, and computes one where the
// column was NULL or not selected. The id comes from the row, because summaries are written with
// id 0, before the row has one.
record::ResultSummary ReadSummary(const StoredRow& row, const std::string& where) {
    return ReadOrName(row.id, where, [&] {
        return row.summary
                   ? record::SummaryFromJson(row.id, *row.summary)
                   : record::Summarize(row.id, ParseMeasurement(JsonOf(row), row.warningTexts));
    });
}

// Collects what `read` returns for each row, and the id and reason of the rows it refuses, both in
// the order of the rows. The listing's type follows from what `read` returns.
template <typename Read>
auto ReadListing(Rows& rows, Read read) {
    Listing<std::invoke_result_t<Read, StoredRow>> page;
    while (rows.Next()) {
        StoredRow row = RowOf(rows);
        // Copied before the row is moved away, as the catch below still needs it.
        const std::int64_t id = row.id;
        try {
            page.results.push_back(read(std::move(row)));
        } catch (const StoreError& error) {
            page.unreadable.push_back({id, error.what()});
        }
    }
    return page;
}

// Keeps the saved part and drops the printed JSON row by row, so a long listing does not hold the
// text of all its results.
HistoryListing ReadResults(Rows& rows, const std::string& where) {
    return ReadListing(rows,
                       [&](StoredRow row) { return ReadResult(std::move(row), where).saved; });
}

SummaryListing ReadSummaries(Rows& rows, const std::string& where) {
    return ReadListing(rows, [&](const StoredRow& row) { return ReadSummary(row, where); });
}

// Throws StoreError for a row that cannot be read.
std::optional<StoredResult> ReadFound(Rows& rows, const std::string& where) {
    // No row means the id is not stored, which is an answer and not an error; at most one row is
    // read.
    if (!rows.Next()) {
        return std::nullopt;
    }
    return ReadResult(RowOf(rows), where);
}

// PostgreSQL's text ends at a NUL, SQLite's goes on: neither keeps one, so
// that a result reads back the same from both. The JSON columns escape it.
// `refusal` is the translated sentence that names the text.
void RefuseNul(const char* refusal, const std::optional<std::string>& text) {
    // A std::string may hold NULs anywhere, so the whole length is searched. Plain strings reach
    // this too, wrapped in an optional by the call.
    if (text && text->find('\0') != std::string::npos) {
        throw StoreError(refusal);
    }
}

// Covers the free texts that RowOf binds to columns of their own. Warnings, summary and result are
// bound as JSON, where a NUL is written as an escape.
void RefuseNul(const measure::Measurement& measurement, const std::optional<std::string>& label) {
    RefuseNul(_("the label holds a NUL character, which the history cannot keep"), label);
    RefuseNul(_("the time it was taken holds a NUL character, which the history cannot keep"),
              measurement.measuredAt);
    RefuseNul(_("the version holds a NUL character, which the history cannot keep"),
              measurement.build.version);
    RefuseNul(_("the engine digest holds a NUL character, which the history cannot keep"),
              measurement.build.engineDigest);
    if (const auto& host = measurement.host) {
        RefuseNul(_("the host name holds a NUL character, which the history cannot keep"),
                  host->name);
        RefuseNul(_("the machine id holds a NUL character, which the history cannot keep"),
                  host->machineId);
    }
}

}  // namespace

// Makes all that an insert needs from one measurement, without touching the database. The refusal
// comes first, so a text that cannot be kept throws before anything is derived from it.
ResultRow RowOf(const measure::Measurement& measurement, const std::optional<std::string>& label) {
    RefuseNul(measurement, label);
    std::vector<std::string> texts;
    for (const auto& warning : measurement.warnings) {
        texts.push_back(warning.text);
    }
    // One string is both hashed and stored, so the digest matches the kept text byte for byte. The
    // label is not part of it: the same measurement under another label has the same digest, and
    // ImportResults takes it as already stored.
    std::string json = record::JsonLine(record::ToJson(measurement));
    std::string digest = sys::Sha256Hex(json);
    // Id 0 stands in until the row is inserted; InsertRows then sets the real id, which
    // RankedScoreOf relies on.
    record::ResultSummary summary = record::Summarize(0, measurement);
    std::string summaryJson = record::SummaryJson(summary);
    const auto& host = measurement.host;
    // These ten values must follow the order of InsertedColumns, since Insert pairs them by
    // position. A measurement without a host leaves both the host name and the machine id NULL.
    return {.values = {measurement.measuredAt, std::string(measurement.Mode().name),
                       Nullable(label), measurement.build.version, measurement.build.engineDigest,
                       record::JsonLine(texts), host ? Nullable(host->name) : nullptr,
                       host ? Nullable(host->machineId) : nullptr, digest, std::move(summaryJson)},
            .json = std::move(json),
            .digest = digest,
            .summary = std::move(summary),
            .machineId = host ? host->machineId : std::nullopt};
}

// A packed row's result column, which older schemas made NOT NULL, is empty.
Statement ResultsTable::Insert(std::span<const ResultRow> rows) const {
    // A packed row binds twelve values, the ten columns, an empty result and the blob; an unpacked
    // one binds eleven. With numbered parameters the second packed row therefore starts at $13.
    const bool packs = version_ >= PackedSince;
    Statement statement;
    std::vector<std::vector<Value>> values;
    for (const ResultRow& row : rows) {
        values.push_back(row.values);
        if (packs) {
            values.back().insert(values.back().end(), {std::string(), Blob{Packed(row.json)}});
        } else {
            values.back().push_back(row.json);
        }
    }
    // The digest is returned beside the id so that InsertRows can match ids to rows by content and
    // need not rely on the order in which they come back.
    statement.sql =
        fmt::format("INSERT INTO {} ({}, {}) {} RETURNING id, digest", dialect_.table,
                    fmt::join(InsertedColumns, ", "), packs ? "result, packed_result" : "result",
                    ValuesList(statement, std::move(values)));
    return statement;
}

// Needs at least one digest, as PostgreSQL does not accept "IN ()"; InShares makes no statement
// for an empty list.
Statement ResultsTable::StoredDigests(std::span<const std::string> digests) const {
    Statement statement;
    const std::string placeholders =
        Parameters(statement, std::vector<Value>(digests.begin(), digests.end()), ", ");
    // Lowest id first: where several rows share a digest, ImportResults keeps the first it sees,
    // and so the oldest id.
    statement.sql = fmt::format("SELECT digest, id FROM {} WHERE digest IN ({}) ORDER BY id",
                                dialect_.table, placeholders);
    return statement;
}

// Parameters are made in the order the text shows them: mode, host, limit. With a mode and this
// machine's id given, they are $1, $2 and $3. Making the limit earlier would bind wrong values
// wherever placeholders are a plain "?".
Statement ResultsTable::Newest(int limit, const std::optional<std::string>& mode,
                               const HostFilter& hosts) const {
    Statement statement;
    std::vector<std::string> conditions;
    if (mode) {
        conditions.push_back("mode = " + Parameter(statement, *mode));
    }
    if (auto host = HostCondition(hosts, statement)) {
        conditions.push_back(std::move(*host));
    }
    const std::string limitParameter = Parameter(statement, std::int64_t{limit});
    // Times are kept as "2026-12-15T10:20:00Z", which sort as text: a result
    // imported after a later one is listed after it.
    statement.sql = SelectResults() + WhereAll(conditions) +
                    " ORDER BY taken_at DESC, id DESC LIMIT " + limitParameter;
    return statement;
}

// Counts rows without reading them, so results that a listing would name as unreadable are
// included, as are those of every mode.
Statement ResultsTable::Count(const HostFilter& hosts) const {
    Statement statement;
    const auto host = HostCondition(hosts, statement);
    statement.sql = fmt::format("SELECT COUNT(*) FROM {}{}", dialect_.table,
                                host ? " WHERE " + *host : std::string());
    return statement;
}

Statement ResultsTable::Everything() const {
    return {SelectResults() + " ORDER BY id", {}};
}

Statement ResultsTable::Summaries() const {
    // SelectResults puts NULL where the summary would be, so ReadSummary computes each one from
    // the whole result. The same reader thus serves both statements.
    if (version_ < SummariesSince) {
        return Everything();
    }
    // The whole result only where a row has no summary to read.
    return {fmt::format("SELECT id, NULL, CASE WHEN summary IS NULL THEN result END, "
                        "CASE WHEN summary IS NULL THEN warning_texts END, summary, {} "
                        "FROM {} ORDER BY id",
                        version_ >= PackedSince ? "CASE WHEN summary IS NULL THEN packed_result END"
                                                : "NULL",
                        dialect_.table),
            {}};
}

Statement ResultsTable::Find(std::int64_t id) const {
    Statement statement;
    const std::string idParameter = Parameter(statement, id);
    statement.sql = SelectResults() + " WHERE id = " + idParameter;
    return statement;
}

// The machines' table holds one row for a machine, processor and mode; the ranked table holds the
// scores those rows are computed from.
std::string ResultsTable::Named(std::string_view suffix) const {
    return fmt::format("{}{}", dialect_.table, suffix);
}

// Placeholders for the values, in their order: ?-style ones are bound as
// they appear, so they are made one after the other.
std::string ResultsTable::Parameters(Statement& statement, std::vector<Value> values,
                                     std::string_view separator) const {
    std::string placeholders;
    for (Value& value : values) {
        placeholders += (placeholders.empty() ? "" : std::string(separator)) +
                        Parameter(statement, std::move(value));
    }
    return placeholders;
}

// Two rows of two values give "VALUES ($1, $2), ($3, $4)" on a fresh statement: numbering runs on
// across rows. No rows give an empty string and thus no valid INSERT, so callers pass at least
// one.
std::string ResultsTable::ValuesList(Statement& statement,
                                     std::vector<std::vector<Value>> rows) const {
    std::string list;
    for (std::vector<Value>& row : rows) {
        list += fmt::format("{}({})", list.empty() ? "VALUES " : ", ",
                            Parameters(statement, std::move(row), ", "));
    }
    return list;
}

// Updating a row that is there takes its lock, where doing nothing would not.
Statement ResultsTable::LockMachineScores(std::span<const MachineOfModel> machines) const {
    // A machine not seen before gets a row with 0 results, which MachineScores leaves out until
    // SetMachineScores fills it. The machines must differ from each other: PostgreSQL refuses an
    // upsert that would update one row twice.
    Statement statement;
    std::vector<std::vector<Value>> rows;
    for (const MachineOfModel& machine : machines) {
        rows.push_back({machine.machine, Nullable(machine.machineId), machine.processor,
                        machine.mode, std::int64_t{0}, 0.0});
    }
    const std::string values = ValuesList(statement, std::move(rows));
    // "{0}.results" is the value already stored, so the update changes nothing. PostgreSQL holds
    // the lock to the end of the transaction, so the statements that follow must run in the same
    // one.
    statement.sql = fmt::format(
        "INSERT INTO {0} (machine, machine_id, processor, mode, results, score_us) "
        "{1} ON CONFLICT (machine, processor, mode) DO UPDATE SET results = {0}.results",
        Named("_machines"), values);
    return statement;
}

// A plain INSERT with no conflict clause: it does not look for a score the result already has, so
// callers add each result once.
Statement ResultsTable::AddRankedScores(std::span<const RankedScore> scores) const {
    Statement statement;
    std::vector<std::vector<Value>> rows;
    for (const RankedScore& score : scores) {
        rows.push_back(
            {score.resultId, score.of.machine, score.of.processor, score.of.mode, score.scoreUs});
    }
    const std::string values = ValuesList(statement, std::move(rows));
    statement.sql = fmt::format("INSERT INTO {} (result_id, machine, processor, mode, score_us) {}",
                                Named("_ranked"), values);
    return statement;
}

// Both databases name the columns of a VALUES list column1, column2, …
Statement ResultsTable::RankedScores(std::span<const MachineOfModel> machines) const {
    // Selects every score of the given machines, old and newly added, in the column order that
    // KeepScores reads by position. A machine listed twice would join twice and have its scores
    // counted double.
    Statement statement;
    std::vector<std::vector<Value>> rows;
    for (const MachineOfModel& machine : machines) {
        rows.push_back({machine.machine, machine.processor, machine.mode});
    }
    const std::string values = ValuesList(statement, std::move(rows));
    statement.sql = fmt::format(
        "SELECT r.machine, r.processor, r.mode, r.score_us, r.result_id FROM ({}) AS k JOIN {} AS "
        "r "
        "ON r.machine = k.column1 AND r.processor = k.column2 AND r.mode = k.column3",
        values, Named("_ranked"));
    return statement;
}

// Every row is there (LockMachineScores made it): each one is updated
// through the table's unique key, where an UPDATE joined to a VALUES list
// would be planned as a scan of every machine's row.
Statement ResultsTable::SetMachineScores(std::span<const MachineMedian> medians) const {
    Statement statement;
    std::vector<std::vector<Value>> rows;
    for (const MachineMedian& median : medians) {
        rows.push_back({median.of.machine, Nullable(median.of.machineId), median.of.processor,
                        median.of.mode, median.results, median.scoreUs,
                        std::int64_t{median.virtualMachine}, median.newestId});
    }
    const std::string values = ValuesList(statement, std::move(rows));
    // The update leaves machine_id as it was: the id bound here would count only if the row were
    // new, and LockMachineScores has already written one for those.
    statement.sql = fmt::format(
        "INSERT INTO {} (machine, machine_id, processor, mode, results, score_us, "
        "virtual_machine, newest_id) {} "
        "ON CONFLICT (machine, processor, mode) DO UPDATE SET results = excluded.results, "
        "score_us = excluded.score_us, virtual_machine = excluded.virtual_machine, "
        "newest_id = excluded.newest_id",
        Named("_machines"), values);
    return statement;
}

// No ORDER BY is given, so whoever wants a ranking sorts the rows. The mode is bound before the
// processor, as in the text; the join between them binds nothing.
Statement ResultsTable::MachineScores(const std::string& mode,
                                      const std::optional<std::string>& processor) const {
    if (version_ < ScoresSince) {
        // Five columns are enough although the reader takes nine, because it touches a column only
        // after a row was stepped to, and here there is none.
        return {"SELECT '', NULL, '', 0.0, 0 WHERE 1 = 0", {}};
    }
    Statement statement;
    // Rows with 0 results were made to be locked and have no median yet; without this condition
    // they would show a score of 0.
    std::vector<std::string> conditions{"m.mode = " + Parameter(statement, mode), "m.results > 0"};
    if (processor) {
        conditions.push_back("m.processor = " + Parameter(statement, *processor));
    }
    const bool newest = version_ >= NewestSince;
    // One model's machines are few: their newest results are read by id.
    const bool newestRead = newest && processor;
    // LEFT JOIN keeps a machine whose newest result is not known or no longer there; its time and
    // label are then NULL. A NULL newest_id becomes 0, which TableStore reads as none.
    statement.sql = fmt::format(
        "SELECT m.machine, m.machine_id, m.processor, m.score_us, m.results, {}, {} FROM {} AS m"
        "{}{}",
        newest ? "m.virtual_machine, COALESCE(m.newest_id, 0)" : "0, 0",
        newestRead ? "r.taken_at, r.label" : "NULL, NULL", Named("_machines"),
        newestRead ? fmt::format(" LEFT JOIN {} AS r ON r.id = m.newest_id", dialect_.table) : "",
        WhereAll(conditions));
    return statement;
}

// Rows without a summary are left out, so they add nothing to the scores. The order by id matters
// to KeepScores, which lets the last score of a machine decide whether it is virtual.
Statement ResultsTable::ScoredRows() const {
    return {fmt::format("SELECT id, summary, machine_id FROM {} WHERE summary IS NOT NULL "
                        "ORDER BY id",
                        dialect_.table),
            {}};
}

// The six columns stand where the private RowOf expects them. The fifth is NULL in place of the
// summary, and columns that an older schema lacks are replaced by constants.
std::string ResultsTable::SelectResults() const {
    return fmt::format("SELECT id, label, result, {}, NULL, {} FROM {}",
                       version_ >= WarningTextsSince ? "warning_texts" : "'[]'",
                       version_ >= PackedSince ? "packed_result" : "NULL", dialect_.table);
}

// Adds the value and numbers its placeholder by the new count, so the first is $1. Call it in the
// order in which the placeholders will stand in the text.
std::string ResultsTable::Parameter(Statement& statement, Value value) const {
    statement.values.push_back(std::move(value));
    return Placeholder(dialect_, statement.values.size());
}

// This machine's results include those that name no machine. A table of a
// schema before hosts were kept names none: all of it is this machine's.
std::optional<std::string> ResultsTable::HostCondition(const HostFilter& hosts,
                                                       Statement& statement) const {
    // Host names are told apart regardless of case, as DNS does.
    if (hosts.hostName) {
        return "LOWER(host_name) = LOWER(" + Parameter(statement, *hosts.hostName) + ")";
    }
    if (hosts.allHosts || version_ < HostsSince) {
        return std::nullopt;
    }
    // The brackets keep the OR together when WhereAll joins this to a mode with AND; without them,
    // results naming no machine would be listed in every mode.
    if (hosts.machineId) {
        return fmt::format("(machine_id = {} OR machine_id IS NULL)",
                           Parameter(statement, *hosts.machineId));
    }
    // With no machine id to go by, the host's name decides, but only among results that carry no
    // machine id either; those with neither count as this machine's.
    if (hosts.thisHostName) {
        return fmt::format(
            "(machine_id IS NULL AND (LOWER(host_name) = LOWER({}) OR host_name IS NULL))",
            Parameter(statement, *hosts.thisHostName));
    }
    // Nothing is known of this machine, so no condition is set and results from every machine are
    // taken.
    return std::nullopt;
}

// The result is carried out of the callback through `outcome`, so its type must be
// default-constructible. `read` takes all it needs while the rows are at hand, and gets Where() to
// name the store in errors.
template <typename Read>
auto TableStore::Queried(const MakeStatement& make, Read read) {
    std::invoke_result_t<Read, Rows&, std::string> outcome;
    Query(make, [&](Rows& rows) { outcome = read(rows, Where()); });
    return outcome;
}

HistoryListing TableStore::Newest(int limit, const std::optional<std::string>& mode,
                                  const HostFilter& hosts) {
    return Queried([&](const ResultsTable& table) { return table.Newest(limit, mode, hosts); },
                   ReadResults);
}

std::int64_t TableStore::Count(const HostFilter& hosts) {
    std::int64_t count = 0;
    Query([&](const ResultsTable& table) { return table.Count(hosts); },
          [&](Rows& rows) {
              if (rows.Next()) {
                  count = rows.Integer(0);
              }
          });
    return count;
}

HistoryListing TableStore::Everything() {
    // A pointer to the member serves as the function that makes the statement: it is called with
    // the table as its object.
    return Queried(&ResultsTable::Everything, ReadResults);
}

SummaryListing TableStore::Summaries() {
    return Queried(&ResultsTable::Summaries, ReadSummaries);
}

std::optional<StoredResult> TableStore::Find(std::int64_t id) {
    return Queried([id](const ResultsTable& table) { return table.Find(id); }, ReadFound);
}

// Positions 0 to 8 follow ResultsTable::MachineScores. The newest id is absent where 0 was
// selected, and the newest time and label are present only if one processor was asked for and the
// schema keeps newest ids.
std::vector<MachineScore> TableStore::MachineScores(const std::string& mode,
                                                    const std::optional<std::string>& processor) {
    std::vector<MachineScore> scores;
    Query([&](const ResultsTable& table) { return table.MachineScores(mode, processor); },
          [&](Rows& rows) {
              while (rows.Next()) {
                  scores.push_back({.machine = rows.Text(0).value_or(""),
                                    .machineId = rows.Text(1),
                                    .processor = rows.Text(2).value_or(""),
                                    .scoreUs = rows.Real(3),
                                    .results = rows.Integer(4),
                                    .virtualMachine = rows.Integer(5) != 0,
                                    .newestId = rows.Integer(6) > 0 ? std::optional(rows.Integer(6))
                                                                    : std::nullopt,
                                    .newestTakenAt = rows.Text(7),
                                    .newestLabel = rows.Text(8)});
              }
          });
    return scores;
}

// Gives nothing where the row cannot be parsed, so a caller can pass over it and go on with the
// others.
std::optional<measure::Measurement> ReadOlderRow(const std::string& json,
                                                 const std::string& warningTexts) {
    try {
        return ParseMeasurement(json, warningTexts);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Uses id 0 as the public RowOf does, since readers put the row's own id in when they parse the
// summary.
std::string SummaryJsonOf(const measure::Measurement& measurement) {
    return record::SummaryJson(record::Summarize(0, measurement));
}

namespace {

// A result ranks if it was verified, ran on no wrong CPU, was not disturbed and has a headline
// figure. That last test is what lets RankedScoreOf dereference headlineUs.
bool Ranked(const record::ResultSummary& summary) {
    return summary.verified && summary.wrongRunCpus.empty() && summary.headlineUs &&
           !summary.Disturbed();
}

}  // namespace

// The summary's id must be set by now. A result without a machine key is named after it, "#42" for
// id 42; with the ids still 0, all such results would merge into one machine "#0".
std::optional<RankedScore> RankedScoreOf(const record::ResultSummary& summary,
                                         const std::optional<std::string>& machineId) {
    if (!Ranked(summary)) {
        return std::nullopt;
    }
    // A result that names no machine stands for a machine of its own.
    std::string machine =
        summary.machineKey.empty() ? fmt::format("#{}", summary.id) : summary.machineKey;
    return RankedScore{.resultId = summary.id,
                       .of = {.machine = std::move(machine),
                              .processor = summary.processor,
                              .mode = summary.mode,
                              .machineId = machineId},
                       .scoreUs = *summary.headlineUs,
                       .virtualMachine = summary.OnVirtualMachine()};
}

namespace {

// Rows a statement, so that no statement outgrows a database's limit on
// parameters (SQLite's 32,766, PostgreSQL's 65,535).
constexpr std::size_t RowsAStatement = 500;

// Runs a statement for each share of `items` that `make` makes one of.
template <typename Item, typename Make, typename Read>
void InShares(std::span<const Item> items, const RunStatement& run, Make make, Read read) {
    // 1,200 items make three statements, of 500, 500 and 200; no items make none. A full share of
    // packed inserts binds 500 × 12 = 6,000 parameters. `read` is called anew for each share, so
    // it has to add to what it holds, not replace it.
    for (std::size_t first = 0; first < items.size(); first += RowsAStatement) {
        run(make(items.subspan(first, std::min(RowsAStatement, items.size() - first))), read);
    }
}

// Stepped through: SQLite runs a statement as its rows are stepped.
void StepThrough(Rows& rows) {
    while (rows.Next()) {
    }
}

// Blanks the machine id, so that scores of one machine, processor and mode give equal map keys
// whatever id came with them. KeepScores builds keys from read rows in the same form.
MachineOfModel KeyOf(const MachineOfModel& machine) {
    return {machine.machine, machine.processor, machine.mode, std::nullopt};
}

}  // namespace

// Recomputes the median of every machine the new scores touch. An old median cannot be updated
// from one more value, so all scores are read again: with 10 and 30 stored and 20 added, the
// machine gets 3 results and a median of 20. `scores` should come oldest first, as the last one
// decides virtualMachine.
void KeepScores(const ResultsTable& table, const std::vector<RankedScore>& scores,
                const RunStatement& run) {
    if (scores.empty()) {
        return;
    }
    // A fixed order matters because two writers that locked the same rows in opposite orders could
    // each wait for the other.
    std::map<MachineOfModel, std::optional<std::string>> machineIds;  // sorted: locked in order
    std::map<MachineOfModel, bool> virtualMachines;  // as each one's newest score says
    for (const RankedScore& score : scores) {
        // emplace keeps the first machine id seen for a key, while the assignment below lets later
        // scores overwrite earlier ones.
        machineIds.emplace(KeyOf(score.of), score.of.machineId);
        virtualMachines[KeyOf(score.of)] = score.virtualMachine;
    }
    std::vector<MachineOfModel> machines;
    for (const auto& [key, machineId] : machineIds) {
        machines.push_back({key.machine, key.processor, key.mode, machineId});
    }
    const std::span<const MachineOfModel> all(machines);
    // Locks before anything is added or read: a second writer to the same machine waits here, and
    // so does not compute a median that lacks the first one's scores.
    InShares(
        all, run, [&](auto share) { return table.LockMachineScores(share); }, StepThrough);
    InShares(
        std::span<const RankedScore>(scores), run,
        [&](auto share) { return table.AddRankedScores(share); }, StepThrough);
    // Filled across all shares, and read only after the new scores were added, so both old and new
    // ones are in.
    std::map<MachineOfModel, std::vector<double>> ranked;
    std::map<MachineOfModel, std::int64_t> newest;
    InShares(
        all, run, [&](auto share) { return table.RankedScores(share); },
        [&](Rows& rows) {
            while (rows.Next()) {
                const MachineOfModel key{rows.Text(0).value_or(""), rows.Text(1).value_or(""),
                                         rows.Text(2).value_or(""), std::nullopt};
                ranked[key].push_back(rows.Real(3));
                // A new key starts at 0, below the ids stored, and the highest wins: 7, 12, 9 give
                // 12. Newest thus means last stored, not last taken.
                newest[key] = std::max(newest[key], rows.Integer(4));
            }
        });
    std::vector<MachineMedian> medians;
    for (auto& [key, values] : ranked) {
        // Counted before Median takes the values away below.
        const auto results = static_cast<std::int64_t>(values.size());
        MachineOfModel machine = key;
        machine.machineId = machineIds.at(key);
        medians.push_back({.of = std::move(machine),
                           .results = results,
                           .scoreUs = measure::Median(std::move(values)),
                           .virtualMachine = virtualMachines.at(key),
                           .newestId = newest.at(key)});
    }
    InShares(
        std::span<const MachineMedian>(medians), run,
        [&](auto share) { return table.SetMachineScores(share); }, StepThrough);
}

// Inserts the rows, then ranks those that qualify, and returns ids in the order of `rows`. Digests
// must differ within `rows`, since ids are matched by digest; ImportResults sees to that.
std::vector<std::int64_t> InsertRows(const ResultsTable& table, std::vector<ResultRow> rows,
                                     const RunStatement& run) {
    std::map<std::string, std::int64_t> ids;  // by digest
    InShares(
        std::span<const ResultRow>(rows), run, [&](auto share) { return table.Insert(share); },
        [&](Rows& inserted) {
            while (inserted.Next()) {
                ids.emplace(inserted.Text(1).value_or(""), inserted.Integer(0));
            }
        });
    std::vector<std::int64_t> inOrder;
    std::vector<RankedScore> scores;
    for (ResultRow& row : rows) {
        // Set before RankedScoreOf is called, which uses the id for the score and, where there is
        // no machine key, for the machine's name. A digest that did not come back makes at()
        // throw.
        row.summary.id = ids.at(row.digest);
        inOrder.push_back(row.summary.id);
        if (auto score = RankedScoreOf(row.summary, row.machineId)) {
            scores.push_back(std::move(*score));
        }
    }
    KeepScores(table, scores, run);
    return inOrder;
}

// Takes each content once and answers for every result in the order given. With B stored as id 7,
// importing A, B, A inserts one A; if it gets id 12, the ids are 12, 7, 12, with 1 imported and 2
// already stored. The second A's label is not kept.
ImportOutcome ImportResults(const ResultsTable& table,
                            const std::vector<record::ExportedResult>& results,
                            const RunStatement& run) {
    std::vector<ResultRow> rows;
    std::vector<std::string> digests;
    for (const record::ExportedResult& result : results) {
        // All rows are made before the first statement runs, so a refused text throws while
        // nothing has been written.
        rows.push_back(RowOf(result.measurement, result.label));
        digests.push_back(rows.back().digest);
    }
    std::map<std::string, std::int64_t> stored;  // ids by digest
    InShares(
        std::span<const std::string>(digests), run,
        [&](auto share) { return table.StoredDigests(share); },
        [&](Rows& found) {
            while (found.Next()) {
                stored.emplace(found.Text(0).value_or(""), found.Integer(1));
            }
        });
    // The first of each content not stored yet is inserted; the rest are found.
    std::vector<ResultRow> fresh;
    std::vector<bool> added;
    std::map<std::string, std::size_t> freshAt;
    for (ResultRow& row : rows) {
        const bool isNew = !stored.contains(row.digest) && !freshAt.contains(row.digest);
        if (isNew) {
            // Notes the place the row is about to take in `fresh`, and must come before the move,
            // which empties the row's digest.
            freshAt.emplace(row.digest, fresh.size());
            fresh.push_back(std::move(row));
        }
        added.push_back(isNew);
    }
    const std::vector<std::int64_t> freshIds = InsertRows(table, std::move(fresh), run);
    ImportOutcome outcome;
    for (std::size_t i = 0; i < digests.size(); ++i) {
        const auto found = stored.find(digests[i]);
        // A digest not found in the store was inserted above; freshIds has the order of `fresh`,
        // so the noted place leads to its id.
        outcome.ids.push_back(found != stored.end() ? found->second
                                                    : freshIds[freshAt.at(digests[i])]);
        outcome.added.push_back(added[i]);
        ++(added[i] ? outcome.imported : outcome.alreadyStored);
    }
    return outcome;
}

// Ranks the results already in the table from their stored summaries. KeepScores adds scores
// without looking for existing ones, so this is for a table whose results are not ranked yet.
void FillScores(const ResultsTable& table, const RunStatement& run) {
    struct Scored {
        std::int64_t id;
        std::string summary;
        std::optional<std::string> machineId;
    };
    // Rows are gathered in full first, so KeepScores runs its statements after this read has ended
    // and not in the midst of it.
    std::vector<Scored> rows;
    run(table.ScoredRows(), [&](Rows& read) {
        while (read.Next()) {
            rows.push_back({read.Integer(0), read.Text(1).value_or(""), read.Text(2)});
        }
    });
    std::vector<RankedScore> scores;
    for (const Scored& row : rows) {
        // Caught for each row, so one damaged summary does not keep the others from being ranked.
        try {
            if (auto score =
                    RankedScoreOf(record::SummaryFromJson(row.id, row.summary), row.machineId)) {
                scores.push_back(std::move(*score));
            }
        } catch (const std::exception&) {
            // A summary that cannot be read ranks nothing; the row is named when listed.
        }
    }
    KeepScores(table, scores, run);
}

}  // namespace store
