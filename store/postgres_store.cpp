#include "store/postgres_store.h"

#include <fmt/format.h>
#include <pqxx/pqxx>

#include <libintl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "store/postgres_uri.h"
#include "store/results_table.h"
#include "sys/thread.h"
#include "sys/translation.h"

namespace store {
namespace {

constexpr Dialect Postgres{.table = "pellucor_results", .numberedParameters = true};

// "PELL" and "PELLIMPT": the advisory locks that every Pellucor holds while
// it creates or migrates the schema, or while it imports.
constexpr std::int64_t MigrationLock = 0x50454C4C;
constexpr std::int64_t ImportLock = 0x50454C4C494D5054;

// The schema, one step per version; a database of version N gets the
// steps after N. Never edit a step that has shipped: add one. PostgreSQL
// databases began at the SQLite schema's version 3, so that a version
// number means the same tables in both.
struct SchemaStep {
    int version;
    const char* sql;
};

constexpr std::array<SchemaStep, 4> SchemaSteps{{
    {3,
     "CREATE TABLE pellucor_results ("
     "  id BIGSERIAL PRIMARY KEY,"
     "  taken_at TEXT NOT NULL,"
     "  mode TEXT NOT NULL,"
     "  label TEXT,"
     "  version TEXT NOT NULL,"
     "  engine_digest TEXT,"
     "  result TEXT NOT NULL,"
     "  warning_texts TEXT NOT NULL DEFAULT '[]',"
     "  host_name TEXT,"
     "  machine_id TEXT,"
     "  digest TEXT);"
     "CREATE INDEX pellucor_results_by_mode ON pellucor_results (mode, id);"
     "CREATE INDEX pellucor_results_by_machine ON pellucor_results (machine_id, id);"
     "CREATE INDEX pellucor_results_by_digest ON pellucor_results (digest);"
     "CREATE TABLE pellucor_schema (version INTEGER NOT NULL)"},
    // What the rankings need of each result, so that they need not read
    // whole results. Earlier rows get theirs from FillSummaries.
    {4, "ALTER TABLE pellucor_results ADD COLUMN summary TEXT"},
    // Each machine's score by processor model and mode, kept as results are
    // saved, so that a ranking reads one row a machine. Earlier rows get
    // theirs from FillScores.
    {5,
     "CREATE TABLE pellucor_results_ranked ("
     "  result_id BIGINT PRIMARY KEY,"
     "  machine TEXT NOT NULL,"
     "  processor TEXT NOT NULL,"
     "  mode TEXT NOT NULL,"
     "  score_us DOUBLE PRECISION NOT NULL);"
     "CREATE INDEX pellucor_results_ranked_by_machine"
     "  ON pellucor_results_ranked (machine, processor, mode);"
     "CREATE TABLE pellucor_results_machines ("
     "  machine TEXT NOT NULL,"
     "  machine_id TEXT,"
     "  processor TEXT NOT NULL,"
     "  mode TEXT NOT NULL,"
     "  results BIGINT NOT NULL,"
     "  score_us DOUBLE PRECISION NOT NULL,"
     "  PRIMARY KEY (machine, processor, mode));"
     "CREATE INDEX pellucor_results_machines_by_mode"
     "  ON pellucor_results_machines (mode, processor)"},
    // Whether each machine is virtual, and its newest ranked result, which
    // its model's page links to. The scores are kept again from FillScores.
    {6,
     "ALTER TABLE pellucor_results_machines"
     "  ADD COLUMN virtual_machine BIGINT NOT NULL DEFAULT 0,"
     "  ADD COLUMN newest_id BIGINT;"
     "DELETE FROM pellucor_results_ranked;"
     "DELETE FROM pellucor_results_machines"},
}};

// What PostgreSQL databases are kept at, and all this Pellucor reads of
// them: the schema before PackedSince (see there).
constexpr int PostgresSchema = SchemaSteps.back().version;
static_assert(PostgresSchema < PackedSince);

// A statement waits for another session's lock as long as a save waits
// for SQLite's, and a server that stalls fails a statement in a minute
// rather than holding the run forever.
constexpr int LockWaitSeconds = 10;
constexpr int StatementSeconds = 60;

// The SQLSTATEs of a lock waited for too long and of a cancelled statement.
constexpr std::string_view LockNotAvailable = "55P03";
constexpr std::string_view QueryCanceled = "57014";

// How often the watcher looks for Ctrl-C, and the stack of its thread.
constexpr std::chrono::milliseconds WatchInterval{50};
constexpr std::size_t WatcherStackBytes = std::size_t{1} << 20;

// The user libpq logs in as where the URI names none.
std::string UserOf(const PostgresUri& uri) {
    if (uri.user && !uri.user->empty()) {
        return *uri.user;
    }
    if (const char* user = std::getenv("PGUSER"); user != nullptr && *user != '\0') {
        return user;
    }
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr) {
        return entry->pw_name;
    }
    return _("(unknown)");
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// libpq says what failed in the user's language, from its own catalogue
// (named after its major version, "libpq5-15"): its words are recognised
// as that catalogue gives them.
std::string LibpqSays(const char* english) {
    static const std::string domain = fmt::format("libpq5-{}", PQlibVersion() / 10000);
    std::string said = dgettext(domain.c_str(), english);
    said.erase(said.find_last_not_of('\n') + 1);
    return said;
}

// The line without libpq's "connection to server at "host", port 5432
// failed: " (or "on socket ... failed: "), in whichever words it came.
std::string WithoutTheServerNamed(const std::string& line) {
    const std::string at = LibpqSays("connection to server at \"%s\" (%s), port %s failed: ");
    const std::string onSocket = LibpqSays("connection to server on socket \"%s\" failed: ");
    const std::string opening(at.begin(), std::ranges::mismatch(at, onSocket).in1);
    const std::string failed = at.substr(at.rfind("%s") + 2);
    if (const auto end = line.find(failed); line.starts_with(opening) && end != std::string::npos) {
        return line.substr(end + failed.size());
    }
    return line;
}

// libpq's messages may quote the connection string: whatever holds the
// password is masked before anything is shown.
std::string Masked(std::string text, const PostgresUri& uri) {
    if (const auto& secret = uri.password; secret && !secret->empty()) {
        constexpr std::string_view Mask = "***";
        for (auto at = text.find(*secret); at != std::string::npos;
             at = text.find(*secret, at + Mask.size())) {
            text.replace(at, secret->size(), Mask);
        }
    }
    return text;
}

// The line of a libpq or server message that says what went wrong, without
// the "connection to server at ... failed:" and "FATAL:" that frame it.
std::string Reason(const std::string& message, const PostgresUri& uri) {
    std::string line;
    std::string_view rest(message);
    while (!rest.empty() && line.empty()) {
        const auto end = rest.find('\n');
        line = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    line = WithoutTheServerNamed(line);
    for (const std::string_view prefix : {"FATAL:", "ERROR:"}) {
        if (line.starts_with(prefix)) {
            line = line.substr(prefix.size());
        }
    }
    line.erase(0, line.find_first_not_of(' '));
    return Masked(line, uri);
}

std::string LoginUser(const std::string& message, const PostgresUri& uri) {
    constexpr std::string_view Marker = "for user \"";
    if (const auto at = message.find(Marker); at != std::string::npos) {
        const auto begin = at + Marker.size();
        const auto end = message.find('"', begin);
        if (end != std::string::npos) {
            return Masked(message.substr(begin, end - begin), uri);
        }
    }
    return UserOf(uri);
}

std::string CannotConnect(const std::string& message, const PostgresUri& uri) {
    std::string why;
    if (Contains(message, "authentication failed")) {
        why = fmt::format(fmt::runtime(_("the server refused the login for user {}")),
                          LoginUser(message, uri));
    } else if (Contains(message, "no password supplied")) {
        why = fmt::format(fmt::runtime(_("the server asks for a password for user {} and none was "
                                         "given (in the URI, PGPASSWORD or ~/.pgpass)")),
                          UserOf(uri));
    } else if (Contains(message, LibpqSays("timeout expired\n"))) {
        why = fmt::format(
            fmt::runtime(_("the server did not answer within {} seconds (connect_timeout)")),
            uri.connectTimeout);
    } else if (Contains(message, std::strerror(ECONNREFUSED))) {
        why = _("the server refused the connection: is it running and listening there?");
    } else {
        why = Reason(message, uri);
    }
    return fmt::format(fmt::runtime(_("cannot connect to {}: {}")), uri.shown, why);
}

// What the server said, in terms of the settings that made it say so.
std::string ServerReason(const pqxx::sql_error& error, const PostgresUri& uri) {
    if (error.sqlstate() == LockNotAvailable) {
        return fmt::format(
            fmt::runtime(_("another session held a lock for more than {} seconds (lock_timeout)")),
            LockWaitSeconds);
    }
    if (error.sqlstate() == QueryCanceled && Contains(error.what(), "statement timeout")) {
        return fmt::format(
            fmt::runtime(_("a statement ran for more than {} seconds (statement_timeout)")),
            StatementSeconds);
    }
    return Reason(error.what(), uri);
}

template <typename Work>
auto Guarded(const PostgresUri& uri, Work work) {
    try {
        return work();
    } catch (const pqxx::in_doubt_error&) {
        throw StoreError(
            fmt::format(fmt::runtime(_("the connection to {} was lost while "
                                       "committing: whether it was written is unknown")),
                        uri.shown));
    } catch (const pqxx::broken_connection&) {
        throw StoreError(fmt::format(fmt::runtime(_("the connection to {} was lost")), uri.shown));
    } catch (const pqxx::sql_error& error) {
        throw StoreError(fmt::format("{}: {}", uri.shown, ServerReason(error, uri)));
    } catch (const pqxx::failure& error) {
        throw StoreError(fmt::format("{}: {}", uri.shown, Reason(error.what(), uri)));
    } catch (const pqxx::conversion_error& error) {
        throw StoreError(fmt::format("{}: {}", uri.shown, Reason(error.what(), uri)));
    }
}

// What the database holds, read in one query.
struct Contents {
    bool marker = false;       // a pellucor_schema table
    bool otherTables = false;  // any table at all where Pellucor's would be
    std::optional<int> version;
};

Contents ReadContents(pqxx::transaction_base& transaction) {
    const pqxx::row tables = transaction.exec1(
        "SELECT"
        " EXISTS (SELECT 1 FROM pg_catalog.pg_class c"
        "   JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
        "   WHERE n.nspname = current_schema() AND c.relname = 'pellucor_schema'"
        "   AND c.relkind IN ('r', 'p')),"
        " EXISTS (SELECT 1 FROM pg_catalog.pg_class c"
        "   JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
        "   WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f'))");
    Contents contents;
    contents.marker = tables[0].as<bool>();
    contents.otherTables = tables[1].as<bool>();
    if (contents.marker) {
        const pqxx::row version = transaction.exec1("SELECT max(version) FROM pellucor_schema");
        if (!version[0].is_null()) {
            contents.version = version[0].as<int>();
        }
    }
    return contents;
}

// Throws for a database that Pellucor must leave alone.
void RefuseForeign(const Contents& contents, const PostgresUri& uri) {
    if (!contents.marker) {
        if (contents.otherTables) {
            throw StoreError(fmt::format(
                fmt::runtime(_("{} is not a Pellucor result database; it was left as it is")),
                uri.shown));
        }
        return;
    }
    if (!contents.version || *contents.version < SchemaSteps.front().version) {
        throw StoreError(fmt::format(
            fmt::runtime(_("{} is not a Pellucor result database (its pellucor_schema names no "
                           "version Pellucor wrote); it was left as it is")),
            uri.shown));
    }
    if (*contents.version > PostgresSchema) {
        throw StoreError(
            fmt::format(fmt::runtime(_("{} was written by a newer Pellucor (schema {}, "
                                       "this one knows up to {}); it was left as it is")),
                        uri.shown, *contents.version, PostgresSchema));
    }
}

// A row that cannot be read keeps none: it is named whenever it is listed.
void FillSummaries(pqxx::transaction_base& transaction) {
    for (const auto& row :
         transaction.exec("SELECT id, result, warning_texts FROM pellucor_results")) {
        if (const auto measurement =
                ReadOlderRow(row[1].as<std::string>(), row[2].as<std::string>())) {
            transaction.exec_params("UPDATE pellucor_results SET summary = $1 WHERE id = $2",
                                    SummaryJsonOf(*measurement), row[0].as<std::int64_t>());
        }
    }
}

RunStatement Runner(pqxx::transaction_base& transaction);

// A hundred hosts may start at once: the first takes the lock and creates
// the schema, the others wait for it and then find it made.
void Migrate(pqxx::connection& connection, const PostgresUri& uri) {
    pqxx::work transaction(connection);
    transaction.exec_params("SELECT pg_advisory_xact_lock($1)", MigrationLock);
    const Contents contents = ReadContents(transaction);
    RefuseForeign(contents, uri);
    const int version = contents.version.value_or(0);
    if (version == PostgresSchema) {
        return;
    }
    for (const SchemaStep& step : SchemaSteps) {
        if (step.version > version) {
            transaction.exec(step.sql);
        }
    }
    if (version != 0 && version < 4) {
        FillSummaries(transaction);
    }
    if (version != 0 && version < 6) {
        FillScores(ResultsTable(Postgres, PostgresSchema), Runner(transaction));
    }
    transaction.exec("DELETE FROM pellucor_schema");
    transaction.exec_params("INSERT INTO pellucor_schema (version) VALUES ($1)", PostgresSchema);
    transaction.commit();
}

std::unique_ptr<pqxx::connection> Connect(const PostgresUri& uri) {
    try {
        return std::make_unique<pqxx::connection>(uri.conninfo);
    } catch (const pqxx::broken_connection& error) {
        throw StoreError(CannotConnect(error.what(), uri));
    } catch (const pqxx::failure& error) {
        throw StoreError(CannotConnect(error.what(), uri));
    } catch (const pqxx::usage_error& error) {
        throw StoreError(CannotConnect(error.what(), uri));
    }
}

// The values as libpq takes them: text, and a null pointer for NULL; it
// points into the values, which must outlive it.
class Parameters {
public:
    explicit Parameters(const std::vector<Value>& values) {
        numbers_.reserve(values.size());  // so that none moves once pointed at
        for (const Value& value : values) {
            pointers_.push_back(PointerTo(value));
        }
    }

    auto Dynamic() const { return pqxx::prepare::make_dynamic_params(pointers_); }

private:
    const char* PointerTo(const Value& value) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            return text->c_str();
        }
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            return numbers_.emplace_back(std::to_string(*number)).c_str();
        }
        if (const auto* real = std::get_if<double>(&value)) {
            return numbers_.emplace_back(fmt::format("{}", *real)).c_str();  // exactly, read back
        }
        return nullptr;  // NULL: no Blob is bound here, where no result is packed
    }

    std::vector<std::string> numbers_;
    std::vector<const char*> pointers_;
};

pqxx::result Run(pqxx::transaction_base& transaction, const Statement& statement) {
    return transaction.exec_params(statement.sql, Parameters(statement.values).Dynamic());
}

class PostgresRows final : public Rows {
public:
    explicit PostgresRows(pqxx::result rows) : rows_(std::move(rows)) {}

    bool Next() override { return ++row_ < rows_.size(); }
    std::int64_t Integer(int column) const override {
        return rows_[row_][column].as<std::int64_t>();
    }
    std::optional<std::string> Text(int column) const override {
        const pqxx::field value = rows_[row_][column];
        return value.is_null() ? std::nullopt : std::optional<std::string>(value.as<std::string>());
    }
    double Real(int column) const override { return rows_[row_][column].as<double>(); }

private:
    pqxx::result rows_;
    pqxx::result::size_type row_ = -1;  // before the first
};

RunStatement Runner(pqxx::transaction_base& transaction) {
    return [&transaction](const Statement& statement, const std::function<void(Rows&)>& read) {
        PostgresRows rows(Run(transaction, statement));
        read(rows);
    };
}

// Cancels the statements in flight once `giveUp` says so (Ctrl-C or
// SIGTERM, which a signal handler can only note): a thread of its own
// looks for it while the caller's waits for the server. libpq's cancel
// request goes to the server on a connection of its own, made of what the
// connection learned when it logged in, which no statement changes.
class Canceller {
public:
    Canceller(pqxx::connection_base& connection, GiveUpWaiting giveUp)
        : connection_(connection), giveUp_(std::move(giveUp)), watcher_(Started()) {}
    ~Canceller() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
    }
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;

    // `work`'s statements, cancelled if `giveUp` says so before they end;
    // none begins once it has.
    template <typename Work>
    auto Run(Work work, const PostgresUri& uri) {
        if (giveUp_()) {
            throw StoreError(fmt::format(fmt::runtime(_("{}: interrupted")), uri.shown));
        }
        const InFlight during(inFlight_);
        return work();
    }

private:
    struct InFlight {
        explicit InFlight(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
        ~InFlight() { flag_ = false; }
        std::atomic<bool>& flag_;
    };

    sys::Thread Started() {
        try {
            return sys::Thread(WatcherStackBytes, [this] { Watch(); });
        } catch (const std::system_error& error) {
            throw StoreError(
                fmt::format(fmt::runtime(_("cannot watch for Ctrl-C: {}")), error.what()));
        }
    }

    // A cancel request that reaches the server between two statements is
    // lost: it is sent again until the statement in flight ends.
    void Watch() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, WatchInterval, [this] { return stopping_; })) {
            if (inFlight_ && giveUp_()) {
                Cancel();
            }
        }
    }

    void Cancel() noexcept {
        try {
            connection_.cancel_query();
        } catch (const std::exception&) {
            // The statement then ends as it would have: done, or timed out.
        }
    }

    pqxx::connection_base& connection_;
    GiveUpWaiting giveUp_;
    std::atomic<bool> inFlight_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Last, so that it starts after the rest is made and ends before it goes.
    sys::Thread watcher_;
};

class PostgresStore : public TableStore {
public:
    PostgresStore(PostgresUri uri, Access access, GiveUpWaiting giveUp)
        : uri_(std::move(uri)),
          connection_(Connect(uri_)),
          quiet_(std::make_unique<pqxx::quiet_errorhandler>(*connection_)),
          canceller_(*connection_, std::move(giveUp)) {
        Watched([&] {
            connection_->set_variable("lock_timeout", fmt::format("'{}s'", LockWaitSeconds));
            connection_->set_variable("statement_timeout", fmt::format("'{}s'", StatementSeconds));
            Contents contents;
            {
                pqxx::read_transaction look(*connection_);
                contents = ReadContents(look);
            }
            RefuseForeign(contents, uri_);
            if (access == Access::Read) {
                if (!contents.marker) {
                    throw StoreError(fmt::format(
                        fmt::runtime(_("there is no Pellucor history in {}")), uri_.shown));
                }
            } else if (contents.version != PostgresSchema) {
                Migrate(*connection_, uri_);
            }
            // Writing brought the schema forward; reading reads it as it is.
            version_ = access == Access::Read ? contents.version.value() : PostgresSchema;
            return 0;
        });
    }

    std::int64_t Save(const measure::Measurement& measurement,
                      const std::optional<std::string>& label) override {
        return Watched([&] {
            pqxx::work transaction(*connection_);
            std::vector<ResultRow> rows;
            rows.push_back(RowOf(measurement, label));
            const std::int64_t id =
                InsertRows(Table(), std::move(rows), Runner(transaction)).front();
            transaction.commit();
            return id;
        });
    }

    ImportOutcome Import(const std::vector<record::ExportedResult>& results) override {
        return Watched([&] {
            pqxx::work transaction(*connection_);
            // Two imports of the same file at once add it once.
            transaction.exec_params("SELECT pg_advisory_xact_lock($1)", ImportLock);
            ImportOutcome outcome = ImportResults(Table(), results, Runner(transaction));
            transaction.commit();
            return outcome;
        });
    }

    std::string Where() const override { return uri_.shown; }

private:
    // A database of an earlier schema, opened for reading, is read as it is.
    ResultsTable Table() const { return {Postgres, version_}; }

    void Query(const MakeStatement& make, const ReadRows& read) override {
        Watched([&] {
            pqxx::read_transaction transaction(*connection_);
            PostgresRows rows(Run(transaction, make(Table())));
            read(rows);
        });
    }

    template <typename Work>
    auto Watched(Work work) -> decltype(work()) {
        return Guarded(uri_, [&] { return canceller_.Run(work, uri_); });
    }

    PostgresUri uri_;
    int version_ = PostgresSchema;
    std::unique_ptr<pqxx::connection> connection_;
    // Keeps libpq's notices off the runner's stderr; declared after the
    // connection it refers to, so that it goes first.
    std::unique_ptr<pqxx::quiet_errorhandler> quiet_;
    Canceller canceller_;
};

}  // namespace

std::unique_ptr<ResultStore> OpenPostgresStore(const std::string& location, Access access,
                                               GiveUpWaiting giveUp) {
    return std::make_unique<PostgresStore>(ReadPostgresUri(location), access, std::move(giveUp));
}

}  // namespace store
