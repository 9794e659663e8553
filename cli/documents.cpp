/*
 * Renders results into files beside the normal output. The Kinds table drives the options, the
 * commands that refuse them, and the sentences printed on success or failure. A Writer renders
 * into memory in WriteDocument, and WriteText then hands the finished text to sys::WriteOutput
 * with the history's files named as ones to keep. Two errors are told apart: CannotWrite fails the
 * document, while a StoreError merely leaves a page without its history.
 */
#include "cli/documents.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "analysis/rankings.h"
#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/option_checks.h"
#include "cli/program.h"
#include "report/html.h"
#include "sys/file_output.h"
#include "sys/translation.h"

namespace cli {
namespace {

// Every kind of document: a new kind is an entry here. The metrics are of a
// measurement as it is taken, for node_exporter's textfile collector; a
// page of a list would be no page.
const DocumentKind Kinds[]{
    {.option = "--prometheus",
     .help = N_("Also write the result as Prometheus metrics"),
     .format = "prometheus",
     .said = {N_("Wrote the metrics to {}\n"),
              N_("{}: the metrics could not be written to {}: {}\n")},
     .takenBy = {}},
    {.option = "--html",
     .help = N_("Also write a page with charts to FILE"),
     .format = PageFormat,
     .said = {N_("Wrote the page to {}\n"), N_("{}: the page could not be written to {}: {}\n")},
     .takenBy = {"show", "compare"}},
    {.option = "--markdown",
     .help = N_("Also write a Markdown table to FILE"),
     .format = "markdown",
     .said = {N_("Wrote the Markdown to {}\n"),
              N_("{}: the Markdown could not be written to {}: {}\n")},
     .takenBy = {"show", "compare", "history"}},
    {.option = "--csv",
     .help = N_("Also write the figures as CSV to FILE"),
     .format = "csv",
     .said = {N_("Wrote the CSV to {}\n"), N_("{}: the CSV could not be written to {}: {}\n")},
     .takenBy = {"show", "compare", "history"}},
};

// An empty takenBy, as the Prometheus kind has, matches no word, so each command passed to
// RefuseDocuments refuses that option.
bool Takes(const DocumentKind& kind, std::string_view word) {
    return std::ranges::find(kind.takenBy, word) != kind.takenBy.end();
}

// Debian's libjs-chart.js, which the package depends on: inlined into each
// page, so that the page needs nothing from the network.
constexpr const char* ChartLibraryPath = "/usr/share/javascript/chart.js/chart.min.js";

std::string ChartLibrary() {
    std::ifstream file(ChartLibraryPath, std::ios::binary);
    std::string code{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Reading through streambuf iterators leaves the stream's state alone, so what is tested here
    // is the failure that the constructor recorded when the file did not open.
    if (!file.good() && !file.eof()) {
        throw CannotWrite(fmt::format(
            fmt::runtime(_("the chart library {} cannot be read: install libjs-chart.js")),
            ChartLibraryPath));
    }
    if (code.empty()) {
        throw CannotWrite(
            fmt::format(fmt::runtime(_("the chart library {} is missing: install libjs-chart.js")),
                        ChartLibraryPath));
    }
    return code;
}

// What a result's page shows besides it, from the history where there is
// one: a page is worth having without them.
report::PageContext PageContextFor(const measure::Measurement& measurement,
                                   store::ResultStore* store, const Console& console) {
    // Loaded outside the try below: without the chart library there is no page, so CannotWrite
    // must reach whoever called the Writer.
    report::PageContext context{.chartLibrary = ChartLibrary()};
    if (store == nullptr) {
        return context;
    }
    try {
        const sys::Host host = console.machine.host(false);
        context.machines =
            analysis::RankByProcessor(store->Summaries().results, record::MachineKey(host));
        // At most 200 results of this host in the measurement's mode: with 230 saved, 30 stay out.
        // Their order is turned round before the page gets them. If this query throws, the
        // machines ranked above remain in the context and the history stays empty.
        auto history = store
                           ->Newest(200, std::string(measurement.Mode().name),
                                    {.machineId = host.machineId, .thisHostName = host.name})
                           .results;
        std::ranges::reverse(history);
        context.history = std::move(history);
    } catch (const store::StoreError&) {
    }
    return context;
}

// The history's database, by whatever name it is reached, and the files
// SQLite keeps beside it while it is open: a document written over one
// of them would lose the saved results.
std::vector<std::filesystem::path> HistoryFiles(const Context& context) {
    try {
        const std::string database =
            store::StoreLocation(context.shared.database, context.console.variable);
        // For a database history.db this names history.db, history.db-wal, history.db-shm and
        // history.db-journal. A new file kept beside the database has to be added here to be
        // guarded too.
        return {database, database + "-wal", database + "-shm", database + "-journal"};
    } catch (const store::StoreError&) {
        return {};
    }
}

std::string WhyNot(const sys::OutputFailure& failure) {
    using Kind = sys::OutputFailure::Kind;
    // There is no default, so a compiler that warns about unhandled enumerators can point out a
    // new kind. Refused leaves the switch, and it is the kind for which the system's error number
    // supplies the words.
    switch (failure.kind) {
    case Kind::Folder: return _("it is a folder");
    case Kind::Unwritable: return _("it is not a file, a character device or a named pipe");
    case Kind::Link:
        return _(
            "it is a symbolic link, which is followed only to a device or a pipe: name the "
            "file itself");
    case Kind::Kept: return _("it is the history's database, whose results it would replace");
    case Kind::ForeignOwner:
        return _("it belongs to another user or group, which a new file in its place would not");
    case Kind::NoReader: return _("nothing reads from the named pipe");
    case Kind::Refused: break;
    }
    return std::strerror(failure.error);
}

int CouldNotWrite(const std::string& path, const Sentences& what, std::string_view why,
                  std::ostream& err) {
    // The arguments fill the placeholders in this order: program, path, reason. fmt::runtime gives
    // up the compile-time check, so a sentence or its translation with a fourth placeholder would
    // throw when printed.
    fmt::print(err, fmt::runtime(_(what.notWritten)), Program, path, why);
    return OutputFailed;
}

}  // namespace

std::span<const DocumentKind> DocumentKinds() {
    return Kinds;
}

// The format must be one in the table. An unknown one is a mistake in the calling code, not in the
// user's input, hence an exception and not an exit status.
const DocumentKind& DocumentKindOf(std::string_view format) {
    const auto found = std::ranges::find(Kinds, format, &DocumentKind::format);
    if (found == std::end(Kinds)) {
        throw std::out_of_range("no kind of document renders " + std::string(format));
    }
    return *found;
}

// Stores each given path under its option's name, as in documents["--csv"], so an option left out
// adds no entry. The callbacks hold `documents` by reference, and it must outlive the parsing.
// Help texts are merely marked with N_ in the table and are translated here, when the options are
// built.
void AddDocumentOptions(CLI::App& app, DocumentPaths& documents) {
    for (const DocumentKind& kind : Kinds) {
        app.add_option_function<std::string>(
               std::string(kind.option),
               [&documents, option = kind.option](const std::string& path) {
                   documents[option] = path;
               },
               _(kind.help))
            ->type_name("FILE")
            ->check(Checked(NotAPath));
    }
}

// Call it on a subcommand whose parent already went through AddDocumentOptions, since get_option
// throws for an option that is not there. For "history", the loop excludes --prometheus and --html
// and leaves --markdown and --csv usable.
void RefuseDocuments(CLI::App& command) {
    for (const DocumentKind& kind : Kinds) {
        if (!Takes(kind, command.get_name())) {
            command.excludes(command.get_parent()->get_option(std::string(kind.option)));
        }
    }
}

int WriteText(const std::string& path, const Sentences& what, std::string_view text,
              const Context& context) {
    // The path may name the program's own output (/dev/stdout), which must
    // get what was printed so far first.
    context.out.flush();
    context.err.flush();
    const auto failure = sys::WriteOutput(path, text, HistoryFiles(context));
    // An empty optional means the text was written. --quiet silences this confirmation but not the
    // failure below.
    if (!failure) {
        if (!context.shared.quiet) {
            fmt::print(context.err, fmt::runtime(_(what.wrote)), path);
        }
        return Success;
    }
    return CouldNotWrite(path, what, WhyNot(*failure), context.err);
}

int WriteDocument(const std::string& path, const Sentences& what, const Writer& write,
                  const Context& context) {
    // The whole document is rendered before the path is touched, so a page that fails for want of
    // the chart library leaves an earlier file of that name as it was. Exceptions other than
    // CannotWrite pass through to the caller.
    std::ostringstream text;
    try {
        write(text);
    } catch (const CannotWrite& error) {
        return CouldNotWrite(path, what, error.what(), context.err);
    }
    return WriteText(path, what, text.view(), context);
}

// The Writer owns its label but refers to the measurement and the console and points to the store,
// so all three must outlive it. A null store is allowed and gives a page without history. The
// label is copied on each call, so the Writer can be called again.
Writer PageOf(const measure::Measurement& measurement, std::optional<std::string> label,
              store::ResultStore* store, const Console& console) {
    return [&measurement, label = std::move(label), store, &console](std::ostream& out) {
        report::PageContext context = PageContextFor(measurement, store, console);
        context.label = label;
        report::WriteHtml(measurement, context, out);
    };
}

// The comparison is held by reference too; do not pass a temporary whose page is written later.
Writer PageOf(const analysis::Comparison& comparison) {
    return [&comparison](std::ostream& out) {
        report::WriteHtml(comparison, {.chartLibrary = ChartLibrary()}, out);
    };
}

// A database that does not exist and one that cannot be opened both come back as null, which
// PageOf accepts. Existence is checked first, and the store is opened for reading, as a page needs
// no more.
std::unique_ptr<store::ResultStore> StoreIfAny(const SharedOptions& shared,
                                               const Console& console) {
    try {
        const auto location = store::StoreLocation(shared.database, console.variable);
        return store::StoreExists(location) ? store::OpenStore(location, store::Access::Read)
                                            : nullptr;
    } catch (const store::StoreError&) {
        return nullptr;
    }
}

}  // namespace cli
