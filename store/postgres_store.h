// The history in a PostgreSQL database that many hosts share: the schema is
// created once however many start at the same moment, a database of
// another program is never touched, and no message shows the password.
#pragma once

#include <memory>
#include <string>

#include "store/result_store.h"

namespace store {

// `location` is a libpq URI or string of key=value pairs (see
// postgres_uri.h); all its parameters (sslmode and the like) are honoured,
// and connect_timeout is 10 seconds unless it says. A statement waits up to
// ten seconds for a lock and runs for at most a minute; one in flight is
// cancelled once `giveUp` says so.
std::unique_ptr<ResultStore> OpenPostgresStore(const std::string& location, Access access,
                                               GiveUpWaiting giveUp);

}  // namespace store
