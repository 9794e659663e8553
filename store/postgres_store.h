// The history in a PostgreSQL database that many hosts share: the schema is
// created once however many start at the same moment, a database of
// another program is never touched, and no message shows the password.
#pragma once

#include <memory>
#include <string>

#include "store/result_store.h"

namespace store {

// Whether `location` names a PostgreSQL database rather than a file.
bool IsPostgresUri(const std::string& location);

// `uri` is a libpq connection URI; all its parameters (sslmode and the
// like) are honoured, and connect_timeout is 10 seconds unless it says.
std::unique_ptr<ResultStore> OpenPostgresStore(const std::string& uri, Access access);

}  // namespace store
