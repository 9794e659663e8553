#include "store/sqlite_store.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <system_error>
#include <utility>

#include "report/json.h"

namespace store {
namespace {

using report::Json;

// "PELL": marks the file as Pellucor's, so that another program's SQLite
// database is recognised and left alone.
constexpr int ApplicationId = 0x50454C4C;
constexpr int BusyTimeoutMs = 10'000;
constexpr int SchemaVersion = 2;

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
};

constexpr const char* Columns = "SELECT id, label, result, warning_texts FROM results";

int PragmaValue(SQLite::Database& database, const char* pragma) {
    return database.execAndGet(std::string("PRAGMA ") + pragma).getInt();
}

std::string LeftAlone(const std::filesystem::path& path, const std::string& what) {
    return fmt::format("{} {}; it was left as it is", path.string(), what);
}

std::string Describe(const SQLite::Exception& error, const std::filesystem::path& path) {
    switch (error.getErrorCode()) {
    case SQLITE_NOTADB: return LeftAlone(path, "is not a database (or not one SQLite can read)");
    case SQLITE_CORRUPT: return LeftAlone(path, "is damaged");
    case SQLITE_CANTOPEN: return fmt::format("cannot open or create {}", path.string());
    case SQLITE_FULL: return fmt::format("the disk that holds {} is full", path.string());
    case SQLITE_READONLY: return fmt::format("{} cannot be written (read-only)", path.string());
    case SQLITE_IOERR:
        return fmt::format(
            "{} could not be written (a full disk, a file size limit or a failing disk)",
            path.string());
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return fmt::format("{} stayed locked by another program", path.string());
    default: return fmt::format("{}: {}", path.string(), error.what());
    }
}

// A new file, or ours: anything else is another program's, and is left alone.
void RefuseForeign(SQLite::Database& database, const std::filesystem::path& path) {
    const int version = PragmaValue(database, "user_version");
    const int applicationId = PragmaValue(database, "application_id");
    const bool empty = database.execAndGet("SELECT count(*) FROM sqlite_master").getInt() == 0;
    if (applicationId != ApplicationId && !(applicationId == 0 && empty && version == 0)) {
        throw StoreError(LeftAlone(path, "is not a Pellucor result database"));
    }
    if (version > SchemaVersion) {
        throw StoreError(LeftAlone(
            path,
            fmt::format("was written by a newer Pellucor (schema {}, this one knows up to {})",
                        version, SchemaVersion)));
    }
}

void Migrate(SQLite::Database& database) {
    // Another run may be migrating the same file: the immediate transaction
    // waits for it, and the version is read again inside.
    SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
    const int version = PragmaValue(database, "user_version");
    if (version == 0) {
        database.exec(fmt::format("PRAGMA application_id = {}", ApplicationId));
    }
    for (int step = version; step < SchemaVersion; ++step) {
        database.exec(SchemaSteps[static_cast<std::size_t>(step)]);
    }
    database.exec(fmt::format("PRAGMA user_version = {}", SchemaVersion));
    transaction.commit();
}

template <typename Work>
auto Guarded(const std::filesystem::path& path, Work work) {
    try {
        return work();
    } catch (const SQLite::Exception& error) {
        throw StoreError(Describe(error, path));
    }
}

class SqliteStore : public ResultStore {
public:
    SqliteStore(SQLite::Database database, std::filesystem::path path)
        : database_(std::move(database)), path_(std::move(path)) {}

    std::int64_t Save(const measure::Measurement& measurement,
                      const std::optional<std::string>& label) override {
        return Guarded(path_, [&] {
            SQLite::Statement insert(
                database_,
                "INSERT INTO results (taken_at, mode, label, version, engine_digest, "
                "result, warning_texts) VALUES (?, ?, ?, ?, ?, ?, ?)");
            insert.bind(1, measurement.measuredAt);
            insert.bind(2, std::string(measurement.Mode().name));
            if (label) {
                insert.bind(3, *label);
            }
            insert.bind(4, measurement.build.version);
            insert.bind(5, measurement.build.engineDigest);
            insert.bind(6, report::JsonLine(report::ToJson(measurement)));
            std::vector<std::string> texts;
            for (const auto& warning : measurement.warnings) {
                texts.push_back(warning.text);
            }
            insert.bind(7, report::JsonLine(texts));
            insert.exec();
            return database_.getLastInsertRowid();
        });
    }

    std::vector<measure::SavedResult> Newest(int limit,
                                             const std::optional<std::string>& mode) override {
        return Guarded(path_, [&] {
            SQLite::Statement query(database_, std::string(Columns) +
                                                   (mode ? " WHERE mode = ?" : "") +
                                                   " ORDER BY id DESC LIMIT ?");
            int parameter = 1;
            if (mode) {
                query.bind(parameter++, *mode);
            }
            query.bind(parameter, limit);
            std::vector<measure::SavedResult> rows;
            while (query.executeStep()) {
                rows.push_back(ReadRow(query).saved);
            }
            return rows;
        });
    }

    std::optional<StoredResult> Find(std::int64_t id) override {
        return Guarded(path_, [&]() -> std::optional<StoredResult> {
            SQLite::Statement query(database_, std::string(Columns) + " WHERE id = ?");
            query.bind(1, id);
            if (!query.executeStep()) {
                return std::nullopt;
            }
            return ReadRow(query);
        });
    }

    std::string Where() const override { return path_.string(); }

private:
    StoredResult ReadRow(SQLite::Statement& row) const {
        StoredResult stored;
        stored.saved.id = row.getColumn(0).getInt64();
        if (!row.getColumn(1).isNull()) {
            stored.saved.label = row.getColumn(1).getString();
        }
        stored.printedJson = row.getColumn(2).getString();
        std::vector<std::string> warningTexts;
        const auto texts = Json::parse(row.getColumn(3).getString(), nullptr, false);
        if (texts.is_array()) {
            warningTexts = texts.get<std::vector<std::string>>();
        }
        try {
            stored.saved.measurement =
                report::FromJson(Json::parse(stored.printedJson), warningTexts);
        } catch (const std::exception& error) {
            throw StoreError(fmt::format("result {} in {} cannot be read: {}", stored.saved.id,
                                         path_.string(), error.what()));
        }
        return stored;
    }

    SQLite::Database database_;
    std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<ResultStore> OpenSqliteStore(const std::filesystem::path& path, Access access) {
    const bool create = access == Access::Write;
    if (create && path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            throw StoreError(fmt::format("cannot create the folder {}: {}",
                                         path.parent_path().string(), error.message()));
        }
    }
    return Guarded(path, [&] {
        const int flags = SQLite::OPEN_READWRITE | (create ? SQLite::OPEN_CREATE : 0);
        SQLite::Database database(path.string(), flags, BusyTimeoutMs);
        RefuseForeign(database, path);
        if (PragmaValue(database, "user_version") < SchemaVersion) {
            Migrate(database);
        }
        // Readers and a writer at once, and two writers one after the other.
        database.exec("PRAGMA journal_mode = WAL");
        return std::make_unique<SqliteStore>(std::move(database), path);
    });
}

}  // namespace store
