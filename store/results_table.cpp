#include "store/results_table.h"

#include <fmt/format.h>

#include <array>
#include <type_traits>
#include <utility>

#include "measure/statistics.h"
#include "record/result_json.h"
#include "record/summary.h"
#include "sys/host.h"
#include "sys/translation.h"

namespace store {
namespace {

using record::Json;

// The schemas that first kept what reading depends on.
constexpr int WarningTextsSince = 2;
constexpr int HostsSince = 3;
constexpr int SummariesSince = 4;
constexpr int ScoresSince = 5;

// In the order that Insert binds their values.
constexpr std::array<std::string_view, 11> InsertedColumns{
    "taken_at",      "mode",      "label",      "version", "engine_digest", "result",
    "warning_texts", "host_name", "machine_id", "digest",  "summary"};

std::string Placeholder(Dialect dialect, std::size_t number) {
    return dialect.numberedParameters ? fmt::format("${}", number) : "?";
}

Value Nullable(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value(nullptr);
}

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
};

StoredRow RowOf(const Rows& rows) {
    return {.id = rows.Integer(0),
            .label = rows.Text(1),
            .json = rows.Text(2).value_or(""),
            .warningTexts = rows.Text(3).value_or("[]"),
            .summary = rows.Text(4)};
}

std::vector<std::string> WarningTexts(const std::string& json) {
    const auto texts = Json::parse(json);
    return texts.is_array() ? texts.get<std::vector<std::string>>() : std::vector<std::string>{};
}

measure::Measurement ParseMeasurement(const std::string& json, const std::string& warningTexts) {
    return record::FromJson(Json::parse(json), WarningTexts(warningTexts));
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

template <typename Read>
auto ReadOrName(std::int64_t id, const std::string& where, Read read) {
    try {
        return read();
    } catch (const std::exception& error) {
        throw StoreError(
            fmt::format(fmt::runtime(_("result {} in {} cannot be read ({}); the others can")), id,
                        where, FirstLine(error.what())));
    }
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

record::ResultSummary ReadSummary(const StoredRow& row, const std::string& where) {
    return ReadOrName(row.id, where, [&] {
        return row.summary
                   ? record::SummaryFromJson(row.id, *row.summary)
                   : record::Summarize(row.id, ParseMeasurement(row.json, row.warningTexts));
    });
}

template <typename Read>
auto ReadListing(Rows& rows, Read read) {
    Listing<std::invoke_result_t<Read, StoredRow>> page;
    while (rows.Next()) {
        StoredRow row = RowOf(rows);
        const std::int64_t id = row.id;
        try {
            page.results.push_back(read(std::move(row)));
        } catch (const StoreError& error) {
            page.unreadable.push_back({id, error.what()});
        }
    }
    return page;
}

HistoryListing ReadResults(Rows& rows, const std::string& where) {
    return ReadListing(rows,
                       [&](StoredRow row) { return ReadResult(std::move(row), where).saved; });
}

SummaryListing ReadSummaries(Rows& rows, const std::string& where) {
    return ReadListing(rows, [&](const StoredRow& row) { return ReadSummary(row, where); });
}

// Throws StoreError for a row that cannot be read.
std::optional<StoredResult> ReadFound(Rows& rows, const std::string& where) {
    if (!rows.Next()) {
        return std::nullopt;
    }
    return ReadResult(RowOf(rows), where);
}

// PostgreSQL's text ends at a NUL, SQLite's goes on: neither keeps one, so
// that a result reads back the same from both. The JSON columns escape it.
// `refusal` is the translated sentence that names the text.
void RefuseNul(const char* refusal, const std::optional<std::string>& text) {
    if (text && text->find('\0') != std::string::npos) {
        throw StoreError(refusal);
    }
}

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

std::string ResultsTable::InsertSql() const {
    std::vector<std::string> parameters;
    for (std::size_t number = 1; number <= InsertedColumns.size(); ++number) {
        parameters.push_back(Placeholder(dialect_, number));
    }
    return fmt::format("INSERT INTO {} ({}) VALUES ({})", dialect_.table,
                       fmt::join(InsertedColumns, ", "), fmt::join(parameters, ", "));
}

Statement ResultsTable::Insert(const measure::Measurement& measurement,
                               const std::optional<std::string>& label) const {
    RefuseNul(measurement, label);
    std::vector<std::string> texts;
    for (const auto& warning : measurement.warnings) {
        texts.push_back(warning.text);
    }
    std::string json = record::JsonLine(record::ToJson(measurement));
    std::string digest = sys::Sha256Hex(json);
    const auto& host = measurement.host;
    return {InsertSql(),
            {measurement.measuredAt, std::string(measurement.Mode().name), Nullable(label),
             measurement.build.version, measurement.build.engineDigest, std::move(json),
             record::JsonLine(texts), host ? Nullable(host->name) : nullptr,
             host ? Nullable(host->machineId) : nullptr, std::move(digest),
             SummaryJsonOf(measurement)}};
}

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
    if (version_ < SummariesSince) {
        return Everything();
    }
    // The whole result only where a row has no summary to read.
    return {fmt::format("SELECT id, NULL, CASE WHEN summary IS NULL THEN result END, "
                        "CASE WHEN summary IS NULL THEN warning_texts END, summary "
                        "FROM {} ORDER BY id",
                        dialect_.table),
            {}};
}

Statement ResultsTable::Find(std::int64_t id) const {
    Statement statement;
    const std::string idParameter = Parameter(statement, id);
    statement.sql = SelectResults() + " WHERE id = " + idParameter;
    return statement;
}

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

// Updating a row that is there takes its lock, where doing nothing would not.
Statement ResultsTable::LockMachineScore(const std::string& machine,
                                         const std::optional<std::string>& machineId,
                                         const std::string& processor,
                                         const std::string& mode) const {
    Statement statement;
    const std::string values =
        Parameters(statement, {machine, Nullable(machineId), processor, mode}, ", ");
    statement.sql = fmt::format(
        "INSERT INTO {0} (machine, machine_id, processor, mode, results, score_us) "
        "VALUES ({1}, 0, 0) ON CONFLICT (machine, processor, mode) "
        "DO UPDATE SET results = {0}.results",
        Named("_machines"), values);
    return statement;
}

Statement ResultsTable::AddRankedScore(std::int64_t id, const std::string& machine,
                                       const std::string& processor, const std::string& mode,
                                       double scoreUs) const {
    Statement statement;
    const std::string values = Parameters(statement, {id, machine, processor, mode, scoreUs}, ", ");
    statement.sql =
        fmt::format("INSERT INTO {} (result_id, machine, processor, mode, score_us) VALUES ({})",
                    Named("_ranked"), values);
    return statement;
}

std::string ResultsTable::OfMachine(Statement& statement, const std::string& machine,
                                    const std::string& processor, const std::string& mode) const {
    std::string where = " WHERE machine = " + Parameter(statement, machine);
    where += " AND processor = " + Parameter(statement, processor);
    return where + " AND mode = " + Parameter(statement, mode);
}

Statement ResultsTable::RankedScores(const std::string& machine, const std::string& processor,
                                     const std::string& mode) const {
    Statement statement;
    statement.sql = fmt::format("SELECT score_us FROM {}", Named("_ranked")) +
                    OfMachine(statement, machine, processor, mode);
    return statement;
}

Statement ResultsTable::SetMachineScore(const std::string& machine, const std::string& processor,
                                        const std::string& mode, std::int64_t results,
                                        double scoreUs) const {
    Statement statement;
    const std::string set =
        "results = " + Parameters(statement, {results, scoreUs}, ", score_us = ");
    statement.sql = fmt::format("UPDATE {} SET {}", Named("_machines"), set) +
                    OfMachine(statement, machine, processor, mode);
    return statement;
}

Statement ResultsTable::MachineScores(const std::string& mode,
                                      const std::optional<std::string>& processor) const {
    if (version_ < ScoresSince) {
        return {"SELECT '', NULL, '', 0.0, 0 WHERE 1 = 0", {}};
    }
    Statement statement;
    std::vector<std::string> conditions{"mode = " + Parameter(statement, mode), "results > 0"};
    if (processor) {
        conditions.push_back("processor = " + Parameter(statement, *processor));
    }
    statement.sql =
        fmt::format("SELECT machine, machine_id, processor, score_us, results FROM {}{}",
                    Named("_machines"), WhereAll(conditions));
    return statement;
}

Statement ResultsTable::ScoredRows() const {
    return {fmt::format("SELECT id, summary, machine_id FROM {} WHERE summary IS NOT NULL "
                        "ORDER BY id",
                        dialect_.table),
            {}};
}

std::string ResultsTable::SelectResults() const {
    return fmt::format("SELECT id, label, result, {}, NULL FROM {}",
                       version_ >= WarningTextsSince ? "warning_texts" : "'[]'", dialect_.table);
}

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
    if (hosts.machineId) {
        return fmt::format("(machine_id = {} OR machine_id IS NULL)",
                           Parameter(statement, *hosts.machineId));
    }
    if (hosts.thisHostName) {
        return fmt::format(
            "(machine_id IS NULL AND (LOWER(host_name) = LOWER({}) OR host_name IS NULL))",
            Parameter(statement, *hosts.thisHostName));
    }
    return std::nullopt;
}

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
    return Queried(&ResultsTable::Everything, ReadResults);
}

SummaryListing TableStore::Summaries() {
    return Queried(&ResultsTable::Summaries, ReadSummaries);
}

std::optional<StoredResult> TableStore::Find(std::int64_t id) {
    return Queried([id](const ResultsTable& table) { return table.Find(id); }, ReadFound);
}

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
                                    .results = rows.Integer(4)});
              }
          });
    return scores;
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
    return record::SummaryJson(record::Summarize(0, measurement));
}

namespace {

bool Ranked(const record::ResultSummary& summary) {
    return summary.verified && summary.wrongRunCpus.empty() && summary.headlineUs &&
           !summary.Disturbed();
}

}  // namespace

void KeepScore(const ResultsTable& table, const record::ResultSummary& summary,
               const std::optional<std::string>& machineId, const RunStatement& run) {
    if (!Ranked(summary)) {
        return;
    }
    // A result that names no machine stands for a machine of its own.
    const std::string machine =
        summary.machineKey.empty() ? fmt::format("#{}", summary.id) : summary.machineKey;
    // Stepped through: SQLite runs a statement as its rows are stepped.
    const auto ignore = [](Rows& rows) {
        while (rows.Next()) {
        }
    };
    run(table.LockMachineScore(machine, machineId, summary.processor, summary.mode), ignore);
    run(table.AddRankedScore(summary.id, machine, summary.processor, summary.mode,
                             *summary.headlineUs),
        ignore);
    std::vector<double> scores;
    run(table.RankedScores(machine, summary.processor, summary.mode), [&](Rows& rows) {
        while (rows.Next()) {
            scores.push_back(rows.Real(0));
        }
    });
    const auto results = static_cast<std::int64_t>(scores.size());
    run(table.SetMachineScore(machine, summary.processor, summary.mode, results,
                              measure::Median(std::move(scores))),
        ignore);
}

void FillScores(const ResultsTable& table, const RunStatement& run) {
    struct Scored {
        std::int64_t id;
        std::string summary;
        std::optional<std::string> machineId;
    };
    std::vector<Scored> rows;
    run(table.ScoredRows(), [&](Rows& read) {
        while (read.Next()) {
            rows.push_back({read.Integer(0), read.Text(1).value_or(""), read.Text(2)});
        }
    });
    for (const Scored& row : rows) {
        try {
            KeepScore(table, record::SummaryFromJson(row.id, row.summary), row.machineId, run);
        } catch (const std::exception&) {
            // A summary that cannot be read ranks nothing; the row is named when listed.
        }
    }
}

}  // namespace store
