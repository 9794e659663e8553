#include "store/sqlite_store.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "store/results_table.h"
#include "sys/translation.h"

namespace store {
namespace {

// "PELL": marks the file as Pellucor's, so that another program's SQLite
// database is recognised and left alone.
constexpr int ApplicationId = 0x50454C4C;
constexpr int BusyTimeoutMs = 10'000;
constexpr Dialect Sqlite{.table = "results"};

// The schema, one step per version; a database of version N gets the
// steps after N. Never edit a step that has shipped: add one.
constexpr std::array<const char*, SchemaVersion> SchemaSteps{
    // 1: the results and what they are listed by.
    "CREATE TABLE results ("
    "  id INTEGER PRIMARY KEY,"
    "  taken_at TEXT NOT NULL,"
    "  mode TEXT NOT NULL,"
    "  label TEXT,"
    "  version TEXT NOT NULL,"
    "  result TEXT NOT NULL)",
    // 2: the engine build beside each result, for comparing like with like,
    // and the warnings as they were worded.
    "ALTER TABLE results ADD COLUMN engine_digest TEXT;"
    "ALTER TABLE results ADD COLUMN warning_texts TEXT NOT NULL DEFAULT '[]';"
    "UPDATE results SET engine_digest = json_extract(result, '$.system.pellucor.engine_digest');"
    "CREATE INDEX results_by_mode ON results (mode, id)",
    // 3: who measured, for listing one host's results, and each result's
    // content digest, so that importing it twice adds nothing. The digests
    // of earlier rows are filled in by FillDigests.
    "ALTER TABLE results ADD COLUMN host_name TEXT;"
    "ALTER TABLE results ADD COLUMN machine_id TEXT;"
    "ALTER TABLE results ADD COLUMN digest TEXT;"
    "UPDATE results SET host_name = json_extract(result, '$.host.name'),"
    "  machine_id = json_extract(result, '$.host.machine_id');"
    "CREATE INDEX results_by_machine ON results (machine_id, id);"
    "CREATE INDEX results_by_digest ON results (digest)",
    // 4: what the rankings need of each result, so that they need not read
    // whole results. Earlier rows get theirs from FillOlderRows.
    "ALTER TABLE results ADD COLUMN summary TEXT",
    // 5: each machine's score by processor model and mode, kept as results
    // are saved, so that a ranking reads one row a machine. Earlier rows
    // get theirs from FillScores.
    "CREATE TABLE results_ranked ("
    "  result_id INTEGER PRIMARY KEY,"
    "  machine TEXT NOT NULL,"
    "  processor TEXT NOT NULL,"
    "  mode TEXT NOT NULL,"
    "  score_us REAL NOT NULL);"
    "CREATE INDEX results_ranked_by_machine ON results_ranked (machine, processor, mode);"
    "CREATE TABLE results_machines ("
    "  machine TEXT NOT NULL,"
    "  machine_id TEXT,"
    "  processor TEXT NOT NULL,"
    "  mode TEXT NOT NULL,"
    "  results INTEGER NOT NULL,"
    "  score_us REAL NOT NULL,"
    "  PRIMARY KEY (machine, processor, mode));"
    "CREATE INDEX results_machines_by_mode ON results_machines (mode, processor)",
    // 6: whether each machine is virtual, and its newest ranked result, which
    // its model's page links to. The scores are kept again from FillScores.
    "ALTER TABLE results_machines ADD COLUMN virtual_machine INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE results_machines ADD COLUMN newest_id INTEGER;"
    "DELETE FROM results_ranked;"
    "DELETE FROM results_machines",
    // 7: new results packed, in a fraction of the bytes; earlier rows keep
    // their text, and are read as they are.
    "ALTER TABLE results ADD COLUMN packed_result BLOB",
};

int PragmaValue(SQLite::Database& database, const char* pragma) {
    return database.execAndGet(std::string("PRAGMA ") + pragma).getInt();
}

// `sentence`, translated, names the database by its first {}.
template <typename... Details>
std::string Said(const char* sentence, const std::filesystem::path& path,
                 const Details&... details) {
    return fmt::format(fmt::runtime(sentence), path.string(), details...);
}

std::string NotADatabase(const std::filesystem::path& path) {
    return Said(_("{} is not a database (or not one SQLite can read); it was left as it is"), path);
}

std::string NotOurs(const std::filesystem::path& path) {
    return Said(_("{} is not a Pellucor result database; it was left as it is"), path);
}

std::string Describe(const SQLite::Exception& error, const std::filesystem::path& path) {
    switch (error.getErrorCode()) {
    case SQLITE_NOTADB: return NotADatabase(path);
    case SQLITE_CORRUPT: return Said(_("{} is damaged; it was left as it is"), path);
    case SQLITE_CANTOPEN: return Said(_("cannot open or create {}"), path);
    case SQLITE_FULL: return Said(_("the disk that holds {} is full"), path);
    case SQLITE_READONLY: return Said(_("{} cannot be written (read-only)"), path);
    case SQLITE_IOERR:
        return Said(_("{} could not be written (a full disk, a file size limit or a failing disk)"),
                    path);
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Said(_("{} stayed locked by another program"), path);
    case SQLITE_INTERRUPT: return Said(_("the wait for {} was interrupted"), path);
    default: return fmt::format("{}: {}", path.string(), error.what());
    }
}

template <typename Work>
auto Guarded(const std::filesystem::path& path, Work work) {
    try {
        return work();
    } catch (const SQLite::Exception& error) {
        throw StoreError(Describe(error, path));
    } catch (const std::filesystem::filesystem_error& error) {
        throw StoreError(fmt::format("{}: {}", path.string(), error.code().message()));
    }
}

// What the first bytes of a database file say, read as plain bytes: a look
// that, unlike opening the file with SQLite, cannot checkpoint another
// program's write-ahead log into it nor delete anything beside it.
struct Header {
    bool sqlite = false;
    bool writeAheadLog = false;  // the file is in WAL mode
    std::uint32_t schemaCookie = 0;
    std::uint32_t userVersion = 0;
    std::uint32_t applicationId = 0;
};

std::uint32_t BigEndian(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

// Nothing for an empty file, which SQLite takes for a new database.
std::optional<Header> ReadHeader(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, 100> bytes{};
    file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (file.gcount() == 0) {
        return std::nullopt;
    }
    constexpr std::string_view Magic("SQLite format 3\0", 16);
    Header header;
    header.sqlite =
        file.gcount() == 100 &&
        std::equal(Magic.begin(), Magic.end(), bytes.begin(),
                   [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
    header.writeAheadLog = bytes[18] == 2;
    header.schemaCookie = BigEndian(&bytes[40]);
    header.userVersion = BigEndian(&bytes[60]);
    header.applicationId = BigEndian(&bytes[68]);
    return header;
}

bool NonEmptyFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return !error && size > 0;
}

std::filesystem::path Beside(const std::filesystem::path& path, const char* suffix) {
    return std::filesystem::path(path.string() + suffix);
}

void RefuseNewer(std::uint32_t version, const std::filesystem::path& path) {
    if (version > SchemaVersion) {
        throw StoreError(Said(_("{} was written by a newer Pellucor (schema {}, this one knows up "
                                "to {}); it was left as it is"),
                              path, version, SchemaVersion));
    }
}

// An existing file that is not a Pellucor result database is refused before
// SQLite opens it.
void RefuseForeignByHeader(const std::filesystem::path& path) {
    const auto header = ReadHeader(path);
    if (!header) {
        return;
    }
    if (!header->sqlite) {
        throw StoreError(NotADatabase(path));
    }
    const bool ours = header->applicationId == ApplicationId;
    // A database with no schema ever made and no log waiting is new.
    const bool fresh = header->applicationId == 0 && header->schemaCookie == 0 &&
                       !NonEmptyFile(Beside(path, "-wal"));
    if (!ours && !fresh) {
        throw StoreError(NotOurs(path));
    }
    RefuseNewer(header->userVersion, path);
}

// The same, asked of SQLite inside the transaction that creates the schema,
// so that no other run can make the file something else in between.
void RefuseForeign(SQLite::Database& database, const std::filesystem::path& path) {
    const int version = PragmaValue(database, "user_version");
    const int applicationId = PragmaValue(database, "application_id");
    const bool empty = database.execAndGet("SELECT count(*) FROM sqlite_master").getInt() == 0;
    if (applicationId != ApplicationId && !(applicationId == 0 && empty && version == 0)) {
        throw StoreError(NotOurs(path));
    }
    RefuseNewer(static_cast<std::uint32_t>(version), path);
}

SQLite::Statement Prepared(SQLite::Database& database, const Statement& statement) {
    SQLite::Statement query(database, statement.sql);
    int parameter = 0;
    for (const Value& value : statement.values) {
        ++parameter;
        if (const auto* text = std::get_if<std::string>(&value)) {
            query.bind(parameter, *text);
        } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
            query.bind(parameter, *number);
        } else if (const auto* real = std::get_if<double>(&value)) {
            query.bind(parameter, *real);
        } else if (const auto* blob = std::get_if<Blob>(&value)) {
            query.bind(parameter, blob->bytes.data(), static_cast<int>(blob->bytes.size()));
        } else {
            query.bind(parameter);  // NULL
        }
    }
    return query;
}

class SqliteRows final : public Rows {
public:
    SqliteRows(SQLite::Database& database, const Statement& statement)
        : query_(Prepared(database, statement)) {}

    bool Next() override { return query_.executeStep(); }
    std::int64_t Integer(int column) const override { return query_.getColumn(column).getInt64(); }
    std::optional<std::string> Text(int column) const override {
        const SQLite::Column value = query_.getColumn(column);
        return value.isNull() ? std::nullopt : std::optional<std::string>(value.getString());
    }
    double Real(int column) const override { return query_.getColumn(column).getDouble(); }

private:
    SQLite::Statement query_;
};

RunStatement Runner(SQLite::Database& database) {
    return [&database](const Statement& statement, const std::function<void(Rows&)>& read) {
        SqliteRows rows(database, statement);
        read(rows);
    };
}

// The digests (schema 3) and summaries (schema 4) of rows saved before.
// A row that cannot be read keeps neither: it is named whenever it is listed.
void FillOlderRows(SQLite::Database& database) {
    SQLite::Statement rows(database, "SELECT id, result, warning_texts FROM results");
    SQLite::Statement update(database,
                             "UPDATE results SET digest = coalesce(digest, ?), summary = ? "
                             "WHERE id = ?");
    while (rows.executeStep()) {
        const auto measurement =
            ReadOlderRow(rows.getColumn(1).getString(), rows.getColumn(2).getString());
        if (measurement) {
            update.bind(1, ContentDigest(*measurement));
            update.bind(2, SummaryJsonOf(*measurement));
            update.bind(3, rows.getColumn(0).getInt64());
            update.exec();
            update.reset();
        }
    }
}

void Migrate(SQLite::Database& database, const std::filesystem::path& path) {
    // Another run may be creating or migrating the same file: the immediate
    // transaction waits for it, and everything is read again inside.
    SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
    RefuseForeign(database, path);
    const int version = PragmaValue(database, "user_version");
    if (version == 0) {
        database.exec(fmt::format("PRAGMA application_id = {}", ApplicationId));
    }
    for (int step = version; step < SchemaVersion; ++step) {
        database.exec(SchemaSteps[static_cast<std::size_t>(step)]);
    }
    if (version < 4) {
        FillOlderRows(database);
    }
    if (version < 6) {
        FillScores(ResultsTable(Sqlite, SchemaVersion), Runner(database));
    }
    database.exec(fmt::format("PRAGMA user_version = {}", SchemaVersion));
    transaction.commit();
}

// Waits for another run's lock up to BusyTimeoutMs, unless the opener gives
// up meanwhile: the console runner does on Ctrl-C, rather than ignore it for
// ten seconds.
extern "C" int WaitUnlessGivenUp(void* giveUp, int attempt) {
    constexpr int StepMs = 20;
    if ((*static_cast<GiveUpWaiting*>(giveUp))() || attempt * StepMs >= BusyTimeoutMs) {
        return 0;
    }
    sqlite3_sleep(StepMs);
    return 1;
}

// A file name SQLite takes as the file it names: one that begins with
// "file:" would otherwise be read as a URI.
std::string PlainFileName(const std::filesystem::path& path) {
    return path.is_absolute() ? path.string() : "./" + path.string();
}

// The same file as an immutable URI, for reading a database in WAL mode
// whose log is gone, without creating the files that WAL readers need.
std::string ImmutableUri(const std::filesystem::path& path) {
    std::string uri = "file:";
    for (const unsigned char c : std::filesystem::absolute(path).string()) {
        if (std::isalnum(c) ||
            std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    return uri + "?immutable=1";
}

// New databases are created where the path names, never through a symbolic
// link; an existing one may be reached through a link of the user's own.
void RefuseLinkOfAnother(const std::filesystem::path& path) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        return;
    }
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw StoreError(Said(_("{} is a symbolic link to nothing; Pellucor does not create a "
                                "database through a link"),
                              path));
    }
    if (link.st_uid != geteuid()) {
        throw StoreError(
            Said(_("{} is a symbolic link of another user; it was left as it is"), path));
    }
}

class SqliteStore : public TableStore {
public:
    SqliteStore(SQLite::Database database, std::filesystem::path path, Access access,
                GiveUpWaiting giveUp)
        : database_(std::move(database)), path_(std::move(path)), giveUp_(std::move(giveUp)) {
        sqlite3_busy_handler(database_.getHandle(), WaitUnlessGivenUp, &giveUp_);
        // A reader must leave the file as it found it, and so must a command
        // writing while a service has it open; the service, closing last,
        // leaves no log behind.
        sqlite3_db_config(database_.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE,
                          access == Access::Serve ? 0 : 1, nullptr);
        if (access == Access::Read) {
            RefuseForeign(database_, path_);
        } else {
            Migrate(database_, path_);
            KeepJournal(access);
        }
    }

    // Only a store opened for writing saves, and it has brought the schema forward.
    std::int64_t Save(const measure::Measurement& measurement,
                      const std::optional<std::string>& label) override {
        return Written([&](const ResultsTable& table, const RunStatement& run) {
            std::vector<ResultRow> rows;
            rows.push_back(RowOf(measurement, label));
            return InsertRows(table, std::move(rows), run).front();
        });
    }

    ImportOutcome Import(const std::vector<record::ExportedResult>& results) override {
        return Written([&](const ResultsTable& table, const RunStatement& run) {
            return ImportResults(table, results, run);
        });
    }

    std::string Where() const override { return path_.string(); }

private:
    // A database of an earlier schema is read as it is.
    void Query(const MakeStatement& make, const ReadRows& read) override {
        Guarded(path_, [&] {
            const ResultsTable table(Sqlite, PragmaValue(database_, "user_version"));
            SqliteRows rows(database_, make(table));
            read(rows);
        });
    }

    // `write`'s statements in one transaction.
    template <typename Write>
    auto Written(Write write) -> std::invoke_result_t<Write, ResultsTable, RunStatement> {
        return Guarded(path_, [&] {
            SQLite::Transaction transaction(database_, SQLite::TransactionBehavior::IMMEDIATE);
            auto written = write(ResultsTable(Sqlite, SchemaVersion), Runner(database_));
            transaction.commit();
            return written;
        });
    }

    // A history keeps a rollback journal: its readers then need neither
    // write access nor files of their own beside it. A service's database
    // keeps a write-ahead log instead, so that the rankings, read in a
    // fraction of a second, never hold up an upload, nor an upload them.
    // The mode changes only when no one else has the file open: a command
    // writing to a service's database while the service runs leaves it as
    // the service keeps it.
    void KeepJournal(Access access) {
        try {
            database_.exec(access == Access::Serve ? "PRAGMA journal_mode = WAL"
                                                   : "PRAGMA journal_mode = DELETE");
        } catch (const SQLite::Exception& error) {
            if ((error.getErrorCode() & 0xff) != SQLITE_BUSY) {
                throw;
            }
        }
    }

    SQLite::Database database_;
    std::filesystem::path path_;
    GiveUpWaiting giveUp_;
};

// Reading writes nothing: no migration, no journal, no log; a file that is
// not Pellucor's is still refused.
std::unique_ptr<ResultStore> OpenForReading(const std::filesystem::path& path,
                                            GiveUpWaiting giveUp) {
    RefuseForeignByHeader(path);
    const auto header = ReadHeader(path);
    const bool logless = header && header->writeAheadLog && !NonEmptyFile(Beside(path, "-wal"));
    const std::string name = logless ? ImmutableUri(path) : PlainFileName(path);
    const int flags = SQLite::OPEN_READONLY | (logless ? SQLITE_OPEN_URI : 0);
    return std::make_unique<SqliteStore>(SQLite::Database(name, flags), path, Access::Read,
                                         std::move(giveUp));
}

std::unique_ptr<ResultStore> OpenForWriting(const std::filesystem::path& path, Access access,
                                            GiveUpWaiting giveUp) {
    RefuseLinkOfAnother(path);
    RefuseForeignByHeader(path);
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            throw StoreError(
                Said(_("cannot create the folder {}: {}"), path.parent_path(), error.message()));
        }
    }
    // SQLite is given a name without links, so that it creates no file
    // through one; a link of the user's own leads to the database it names.
    std::error_code error;
    const auto target =
        std::filesystem::is_symlink(path, error)
            ? std::filesystem::canonical(path)
            : std::filesystem::canonical(std::filesystem::absolute(path).parent_path()) /
                  path.filename();
    const int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    return std::make_unique<SqliteStore>(SQLite::Database(PlainFileName(target), flags), path,
                                         access, std::move(giveUp));
}

}  // namespace

std::unique_ptr<ResultStore> OpenSqliteStore(const std::filesystem::path& path, Access access,
                                             GiveUpWaiting giveUp) {
    if (path.empty()) {
        throw StoreError(_("no database named: give --database a path"));
    }
    return Guarded(path, [&] {
        return access == Access::Read ? OpenForReading(path, std::move(giveUp))
                                      : OpenForWriting(path, access, std::move(giveUp));
    });
}

}  // namespace store
