// A PostgreSQL database as --database or PELLUCOR_DATABASE names it: a
// libpq URI or a string of key=value pairs, read by libpq itself so that
// it means what it means to psql, shown without its password, and handed
// back to libpq as quoted pairs that nothing can misread.
#pragma once

#include <optional>
#include <string>

namespace store {

struct PostgresUri {
    std::string shown;     // as a URI, without the password
    std::string conninfo;  // key='value' pairs for libpq, connect_timeout among them
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string connectTimeout;  // seconds
};

// Whether `location` names a PostgreSQL database rather than a file: a
// postgresql:// or postgres:// URI, or key=value pairs that libpq reads
// ("host=db.example.org dbname=pellucor").
bool NamesPostgres(const std::string& location);

// Throws StoreError where libpq cannot read it, or would read a password
// written without percent-encoding as part of the host or database name;
// the message quotes nothing of the URI.
PostgresUri ReadPostgresUri(const std::string& location);

// Whether `location` names a PostgreSQL database with its password.
bool HoldsPostgresPassword(const std::string& location);

}  // namespace store
