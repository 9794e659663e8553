/*
 * Declares the options for output and for the history's place, and picks the report format that
 * they ask for.
 */
#include "cli/shared_options.h"

#include <CLI/CLI.hpp>

#include "cli/command_line.h"
#include "cli/option_checks.h"
#include "report/formats.h"
#include "sys/translation.h"

namespace cli {
void AddOutputFlags(CLI::App& app, SharedOptions& shared) {
    app.add_flag("--json", shared.json, _("Print one JSON object instead of text"));
    app.add_flag("-q,--quiet", shared.quiet, _("Print no warnings about the conditions"));
}

void AddDatabaseOption(CLI::App& app, SharedOptions& shared) {
    // Without --database the optional stays empty, which is how a default can be told from a given
    // path.
    app.add_option("--database", shared.database,
                   _("The history's SQLite file or postgresql:// URI"))
        ->type_name("PATH|URI")
        ->check(Checked(NotAPath));
}

const report::Format& FormatOf(const SharedOptions& shared) {
    return report::FormatNamed(shared.json ? "json" : "text");
}

}  // namespace cli
