/*
 * Registers the shared options with CLI11, which writes parsed values straight into SharedOptions
 * and DocumentPaths, so both must outlive the parse. One table of document options serves adding
 * and refusing alike. RefuseDocuments looks the options up on the parent command, so
 * AddDocumentOptions must have run on that parent first.
 */
#include "cli/shared_options.h"

#include <CLI/CLI.hpp>

#include "cli/command_line.h"
#include "cli/option_checks.h"
#include "report/formats.h"
#include "sys/translation.h"

namespace cli {
namespace {

struct DocumentOption {
    const char* name;
    // A pointer to member lets the constant table serve any DocumentPaths:
    // `documents.*option.path` picks the field to fill.
    std::optional<std::string> DocumentPaths::*path;
    const char* description;
    bool table;
};

// For a measurement, show, compare and (Markdown and CSV) history alike.
constexpr DocumentOption DocumentOptions[]{
    {"--html", &DocumentPaths::html, N_("Also write a page with charts to FILE"), false},
    {"--markdown", &DocumentPaths::markdown, N_("Also write a Markdown table to FILE"), true},
    {"--csv", &DocumentPaths::csv, N_("Also write the figures as CSV to FILE"), true},
};

// With Tables only --html is refused; with None both comparisons fail and all three are.
bool Takes(DocumentsTaken taken, const DocumentOption& option) {
    return taken == DocumentsTaken::All || (taken == DocumentsTaken::Tables && option.table);
}

}  // namespace

void AddOutputFlags(CLI::App& app, SharedOptions& shared) {
    app.add_flag("--json", shared.json, _("Print one JSON object instead of text"));
    app.add_flag("-q,--quiet", shared.quiet, _("Print no warnings about the conditions"));
}

void AddDatabaseOption(CLI::App& app, SharedOptions& shared) {
    app.add_option("--database", shared.database,
                   _("The history's SQLite file or postgresql:// URI"))
        ->type_name("PATH|URI")
        ->check(Checked(NotAPath));
}

void AddDocumentOptions(CLI::App& app, DocumentPaths& documents) {
    for (const DocumentOption& option : DocumentOptions) {
        app.add_option(option.name, documents.*option.path, _(option.description))
            ->type_name("FILE")
            ->check(Checked(NotAPath));
    }
}

void RefuseDocuments(CLI::App& command, DocumentsTaken taken) {
    for (const DocumentOption& option : DocumentOptions) {
        if (!Takes(taken, option)) {
            // The option belongs to the parent, so the exclusion ties the subcommand to it: using
            // both is a parse error.
            command.excludes(command.get_parent()->get_option(option.name));
        }
    }
}

const report::Format& FormatOf(const SharedOptions& shared) {
    return report::FormatNamed(shared.json ? "json" : "text");
}

}  // namespace cli
