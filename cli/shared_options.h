// The options that every command takes, before its word or after it: how
// to print, where the history is, and the documents to write beside what is
// printed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace report {
struct Format;
}

namespace cli {

// The files to write beside what is printed, by the option of their kind
// of document (see DocumentKinds).
using DocumentPaths = std::map<std::string_view, std::string>;

struct SharedOptions {
    bool json = false;
    bool quiet = false;                   // no warnings on stderr
    std::optional<std::string> database;  // the history's file, instead of the default
    DocumentPaths documents;              // also write what is printed to these files
};

// --json and --quiet.
void AddOutputFlags(CLI::App& app, SharedOptions& shared);
void AddDatabaseOption(CLI::App& app, SharedOptions& shared);

// Text, or JSON where --json asks for it.
const report::Format& FormatOf(const SharedOptions& shared);

}  // namespace cli
