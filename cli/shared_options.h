// The options that every command takes, before its word or after it: how
// to print, where the history is, and the documents to write beside what is
// printed.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace report {
struct Format;
}

namespace cli {

struct DocumentPaths {
    std::optional<std::string> html;
    std::optional<std::string> markdown;
    std::optional<std::string> csv;
};

// The documents that a command writes beside what it prints; the others it
// refuses.
enum class DocumentsTaken {
    None,
    Tables,  // --markdown and --csv: a page of a list is no page
    All,
};

struct SharedOptions {
    bool json = false;
    bool quiet = false;                   // no warnings on stderr
    std::optional<std::string> database;  // the history's file, instead of the default
    DocumentPaths documents;              // also write what is printed to these files
};

// --json and --quiet.
void AddOutputFlags(CLI::App& app, SharedOptions& shared);
void AddDatabaseOption(CLI::App& app, SharedOptions& shared);
// --html, --markdown and --csv.
void AddDocumentOptions(CLI::App& app, DocumentPaths& documents);
// Makes the subcommand `command` refuse those of its program's document
// options that it does not take.
void RefuseDocuments(CLI::App& command, DocumentsTaken taken);

// Text, or JSON where --json asks for it.
const report::Format& FormatOf(const SharedOptions& shared);

}  // namespace cli
