// Options whose values are checked as they are read, so that a misuse is
// named in the program's words ("--limit: '0' is not a whole number of 1 or
// more"), and handed on as what they mean rather than as text.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// An option whose value must be a whole number of at least `least`: any
// other is refused in the words of `refusal`, marked for the catalogue
// (N_("'{}' is not a CPU number")). `take` gets the number.
CLI::Option* AddWholeNumber(CLI::App& app, const std::string& name, const std::string& description,
                            int least, const char* refusal, std::function<void(int)> take);

// An option whose value is a duration as ParseDuration reads it.
CLI::Option* AddDuration(CLI::App& app, const std::string& name, const std::string& description,
                         std::function<void(std::chrono::seconds)> take);

// An option whose value is a size of memory as ParseMemorySize reads it.
CLI::Option* AddMemorySize(CLI::App& app, const std::string& name, const std::string& description,
                           std::function<void(std::uint64_t)> take);

// An option whose value is a list of names separated by commas, given as
// one argument (x87,avx2). An empty list, an empty name and a value that
// begins with '-' (the next option, where the list was left out) are
// refused; `take` gets the names.
CLI::Option* AddList(CLI::App& app, const std::string& name, const std::string& description,
                     std::function<void(std::vector<std::string>)> take);

// The result ids a command takes as its arguments, each checked to be one.
CLI::Option* AddResultIds(CLI::App& command, const std::string& name,
                          const std::string& description, const std::string& typeName,
                          std::function<void(const std::vector<std::int64_t>&)> take);

// Why a text is not a file's name, or nothing.
std::optional<std::string> NotAPath(const std::string& text);

// Why a text is not the name of a mode whose results the history keeps.
std::optional<std::string> NotAMode(const std::string& text);

// Why a text cannot label a result: one that import and upload would
// refuse once it was saved.
std::optional<std::string> NotALabel(const std::string& text);

// Why a text is not a stress test's pattern of load.
std::optional<std::string> NotAPattern(const std::string& text);

}  // namespace cli
