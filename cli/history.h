// The result history: every saved result in one SQLite file, safe against
// two runs saving at the same moment, never touching a file that is not a
// Pellucor result database.
#pragma once

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// Why the history cannot be used, as one line for a person.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredResult {
    std::int64_t id = 0;
    std::string takenAt;
    std::string mode;
    std::optional<std::string> label;
    std::string version;
    std::optional<std::string> engineDigest;
    nlohmann::ordered_json result;          // the object as it was printed
    std::vector<std::string> warningTexts;  // the warnings as they were printed
};

inline constexpr int SchemaVersion = 2;

// --database, else $PELLUCOR_DATABASE, else $XDG_DATA_HOME/pellucor/results.db,
// else ~/.local/share/pellucor/results.db. `variable` reads the environment.
std::filesystem::path DatabasePath(
    const std::optional<std::string>& option,
    const std::function<std::optional<std::string>(const char*)>& variable);

class ResultStore {
public:
    // Opens the database, creating the file and its folder when `create`,
    // and brings an older schema forward. Throws DatabaseError; a file that
    // is not a Pellucor result database, or one of a newer Pellucor, is left
    // exactly as it was.
    static ResultStore Open(const std::filesystem::path& path, bool create);

    std::int64_t Save(const nlohmann::ordered_json& result, const std::optional<std::string>& label,
                      const std::vector<std::string>& warningTexts);
    // Newest first; `mode` narrows to one mode.
    std::vector<StoredResult> Newest(int limit, const std::optional<std::string>& mode);
    std::optional<StoredResult> Find(std::int64_t id);

private:
    ResultStore(SQLite::Database database, std::filesystem::path path);

    SQLite::Database database_;
    std::filesystem::path path_;
};

}  // namespace cli
