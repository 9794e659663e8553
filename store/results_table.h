// The results table as both databases keep it: its columns, what a result
// is written as, the statements that read it back at whatever schema a
// table has, and how their rows are read. Each database runs the
// statements (TableStore::Query) and lets their rows be read through Rows;
// connecting, locking, migrating and saying what went wrong stay with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "measure/measurement.h"
#include "record/summary.h"
#include "store/result_store.h"

namespace store {

// The newest schema this Pellucor reads and writes; a version number means
// the same table in both databases. Each database may write an earlier
// one (see PackedSince).
inline constexpr int SchemaVersion = 7;

// The schema whose rows may keep their result packed (Packed), in bytes of
// their own, beside the text of rows saved before. SQLite keeps a row on as
// many pages as it spans, and a result, a little over half a page, wasted
// the rest of its page. PostgreSQL compresses long values itself, and the
// Pellucors that share one of its databases would refuse a newer schema:
// it stays before this one.
inline constexpr int PackedSince = 7;

// Bytes that are not text, bound as they are.
struct Blob {
    std::string bytes;
};

// What a parameter is bound to: NULL, a whole number, text, a real number
// or bytes. Every value is bound; none is ever written into a statement.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string, double, Blob>;

struct Statement {
    std::string sql;
    std::vector<Value> values;  // for the parameters, in their order
};

// A result as it is written: its JSON, digest and summary made once.
struct ResultRow {
    std::vector<Value> values;  // of the inserted columns but the result, in their order
    std::string json;           // whose digest it is, whether it is packed or not
    std::string digest;
    record::ResultSummary summary;  // its id is the row's, once inserted
    std::optional<std::string> machineId;
};

// Throws StoreError for a text that the history cannot keep.
ResultRow RowOf(const measure::Measurement& measurement, const std::optional<std::string>& label);

// Whose score a ranked result counts to: a machine, by processor model and mode.
struct MachineOfModel {
    std::string machine;
    std::string processor;
    std::string mode;
    std::optional<std::string> machineId;
    auto operator<=>(const MachineOfModel&) const = default;
};

struct RankedScore {
    std::int64_t resultId = 0;
    MachineOfModel of;
    double scoreUs = 0.0;
    bool virtualMachine = false;
};

struct MachineMedian {
    MachineOfModel of;
    std::int64_t results = 0;
    double scoreUs = 0.0;
    bool virtualMachine = false;
    std::int64_t newestId = 0;
};

// How a database names the table and writes parameters.
struct Dialect {
    std::string_view table;
    bool numberedParameters = false;  // $1, $2, … rather than ?
};

class ResultsTable {
public:
    // `version` is the schema the table has: a table of an earlier schema
    // is read as it is, never brought forward by reading.
    ResultsTable(Dialect dialect, int version) : dialect_(dialect), version_(version) {}

    // Rows of distinct digests; gives each one's id and digest.
    Statement Insert(std::span<const ResultRow> rows) const;
    // The id of each of those digests that is stored, the oldest first.
    Statement StoredDigests(std::span<const std::string> digests) const;

    Statement Newest(int limit, const std::optional<std::string>& mode,
                     const HostFilter& hosts) const;
    Statement Count(const HostFilter& hosts) const;
    Statement Everything() const;
    Statement Summaries() const;
    Statement Find(std::int64_t id) const;

    // The scores beside the results (see KeepScores), for many machines at once.
    Statement LockMachineScores(std::span<const MachineOfModel> machines) const;
    Statement AddRankedScores(std::span<const RankedScore> scores) const;
    // Gives each of those machines' ranked scores: machine, processor, mode,
    // score, result id.
    Statement RankedScores(std::span<const MachineOfModel> machines) const;
    Statement SetMachineScores(std::span<const MachineMedian> medians) const;
    Statement MachineScores(const std::string& mode,
                            const std::optional<std::string>& processor) const;
    Statement ScoredRows() const;

private:
    std::string Named(std::string_view suffix) const;
    std::string Parameters(Statement& statement, std::vector<Value> values,
                           std::string_view separator) const;
    // "VALUES (…), (…)": a row of placeholders for each row of values.
    std::string ValuesList(Statement& statement, std::vector<std::vector<Value>> rows) const;

    std::string SelectResults() const;
    std::string Parameter(Statement& statement, Value value) const;
    std::optional<std::string> HostCondition(const HostFilter& hosts, Statement& statement) const;

    Dialect dialect_;
    int version_;
};

// The rows a statement gave, one at a time, as a database reads them.
class Rows {
public:
    // Steps to the next row; false after the last.
    virtual bool Next() = 0;
    virtual std::int64_t Integer(int column) const = 0;
    // Nothing for NULL; the bytes of a Blob as they are.
    virtual std::optional<std::string> Text(int column) const = 0;
    virtual double Real(int column) const = 0;

protected:
    ~Rows() = default;
};

// What a store reads, the same whichever database holds the table: a row
// that cannot be read is named, with Where(), and the others are read all
// the same.
class TableStore : public ResultStore {
public:
    HistoryListing Newest(int limit, const std::optional<std::string>& mode,
                          const HostFilter& hosts) final;
    std::int64_t Count(const HostFilter& hosts) final;
    HistoryListing Everything() final;
    SummaryListing Summaries() final;
    std::optional<StoredResult> Find(std::int64_t id) final;
    std::vector<MachineScore> MachineScores(const std::string& mode,
                                            const std::optional<std::string>& processor) final;

protected:
    using MakeStatement = std::function<Statement(const ResultsTable&)>;
    using ReadRows = std::function<void(Rows&)>;
    // Runs the statement that `make` makes of the table, at the schema the
    // table has, and lets `read` read its rows; throws StoreError.
    virtual void Query(const MakeStatement& make, const ReadRows& read) = 0;

private:
    template <typename Read>
    auto Queried(const MakeStatement& make, Read read);
};

// For a migration that fills in what rows of an earlier schema lack: the
// result a row holds, nothing for a row that cannot be read (which is
// named whenever it is listed), and the summary kept beside it.
std::optional<measure::Measurement> ReadOlderRow(const std::string& json,
                                                 const std::string& warningTexts);
std::string SummaryJsonOf(const measure::Measurement& measurement);

// Runs a statement in the caller's transaction and lets `read` read its rows.
using RunStatement = std::function<void(const Statement&, const std::function<void(Rows&)>&)>;

// Inserts the rows, of distinct digests, and keeps their scores; gives
// their ids in their order. In the caller's transaction, as are the others.
std::vector<std::int64_t> InsertRows(const ResultsTable& table, std::vector<ResultRow> rows,
                                     const RunStatement& run);

// Stores each result whose content is not stored yet, once however often
// it comes, with a few statements for many results.
ImportOutcome ImportResults(const ResultsTable& table,
                            const std::vector<record::ExportedResult>& results,
                            const RunStatement& run);

// Ranked results' scores join their machines': every result that computed
// rightly, undisturbed, with a headline, is kept beside the results by
// machine, processor model and mode, and each machine's median of them is
// brought up to date, so that a ranking reads one row a machine. The
// machines' rows are locked first, always in the same order: stores that
// save at once, in other processes, bring a median up to date one after
// the other and never wait for each other in a circle.
void KeepScores(const ResultsTable& table, const std::vector<RankedScore>& scores,
                const RunStatement& run);
// A result's score, where it is ranked.
std::optional<RankedScore> RankedScoreOf(const record::ResultSummary& summary,
                                         const std::optional<std::string>& machineId);
// The scores of the results saved before they were kept.
void FillScores(const ResultsTable& table, const RunStatement& run);

}  // namespace store
