/*
 * Decides where the result history is and which database opens it. StoreLocation picks the
 * location from the user's choice or the environment; OpenStore and StoreExists then ask
 * NamesPostgres first, and treat as a file path whatever it turns down.
 */
#include "store/result_store.h"

#include <fmt/format.h>

#include <cstdlib>

#include "record/result_json.h"
#include "store/postgres_store.h"
#include "store/postgres_uri.h"
#include "store/sqlite_store.h"
#include "sys/host.h"
#include "sys/translation.h"

namespace store {

std::unique_ptr<ResultStore> OpenStore(const std::string& location, Access access,
                                       GiveUpWaiting giveUp) {
    if (NamesPostgres(location)) {
        return OpenPostgresStore(location, access, std::move(giveUp));
    }
    return OpenSqliteStore(location, access, std::move(giveUp));
}

bool StoreExists(const std::string& location) {
    // Only the server can tell; opening the store then says what is wrong.
    if (NamesPostgres(location)) {
        return true;
    }
    std::error_code error;
    const auto status = std::filesystem::status(location, error);
    // A missing file or folder on the way is an ordinary "no", even if the system reports it as an
    // error. Other failures must throw here, or a folder without access could pass for one without
    // a history.
    if (error && error != std::errc::no_such_file_or_directory &&
        error != std::errc::not_a_directory) {
        throw StoreError(
            fmt::format(fmt::runtime(_("cannot look at {}: {}")), location, error.message()));
    }
    return std::filesystem::exists(status);
}

bool HoldsPassword(const std::string& location) {
    return HoldsPostgresPassword(location);
}

// The digest covers the JSON written anew from the measurement, so changing what ToJson or
// JsonLine writes changes the digest of the same result.
std::string ContentDigest(const measure::Measurement& measurement) {
    return sys::Sha256Hex(record::JsonLine(record::ToJson(measurement)));
}

VariableReader EnvironmentVariables() {
    return [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
}

// A chosen location is taken as it is, while an empty variable counts as unset. With
// PELLUCOR_DATABASE empty, XDG_DATA_HOME "data" and HOME "/home/me", the relative path is passed
// over and the result is /home/me/.local/share/pellucor/results.db.
std::string StoreLocation(const std::optional<std::string>& chosen,
                          const VariableReader& variable) {
    if (chosen) {
        return *chosen;
    }
    if (const auto named = variable("PELLUCOR_DATABASE"); named && !named->empty()) {
        return *named;
    }
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    std::filesystem::path data;
    if (const auto xdg = variable("XDG_DATA_HOME");
        xdg && std::filesystem::path(*xdg).is_absolute()) {
        data = *xdg;
    } else if (const auto home = variable("HOME"); home && !home->empty()) {
        data = std::filesystem::path(*home) / ".local/share";
    } else {
        throw StoreError(
            _("neither HOME nor XDG_DATA_HOME is set: name the database with --database"));
    }
    return (data / "pellucor/results.db").string();
}

}  // namespace store
