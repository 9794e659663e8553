// The history in a SQLite file, safe against two runs saving at the same
// moment, never touching a file that is not a Pellucor result database.
#pragma once

#include <filesystem>
#include <memory>

#include "store/result_store.h"

namespace store {

std::unique_ptr<ResultStore> OpenSqliteStore(const std::filesystem::path& path, Access access,
                                             GiveUpWaiting giveUp);

}  // namespace store
