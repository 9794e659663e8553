// The files written beside what is printed (--prometheus, --html,
// --markdown, --csv), report's page and export's lines: the kinds of
// document, how each is written, the pages' chart library and what they
// show from the history.
#pragma once

#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "analysis/compare.h"
#include "cli/command.h"
#include "cli/exit_policy.h"
#include "measure/measurement.h"
#include "record/saved_result.h"
#include "report/formats.h"
#include "report/text.h"
#include "store/result_store.h"

namespace CLI {
class App;
}

namespace cli {

// Why a document could not be made, as one line.
class CannotWrite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Writer = std::function<void(std::ostream&)>;

// The sentences that say where a document went, whole, so that each
// language words each kind its own way.
struct Sentences {
    const char* wrote;       // "Wrote the page to {}\n"
    const char* notWritten;  // "{}: the page could not be written to {}: {}\n"
};

// What a command's page is rendered by, in place of a report format: the
// page needs what the command knows beside the result (see PageOf).
inline constexpr std::string_view PageFormat = "html";

// A kind of document that is written beside what is printed, where its
// option names a file: one line of the table in documents.cpp, from which
// the option, its line in --help, the commands that refuse it and its
// writing all come.
struct DocumentKind {
    std::string_view option;  // "--html"
    const char* help;         // the option's line in --help, marked for the catalogue
    std::string_view format;  // the report format it renders (report::FormatNamed), or PageFormat
    Sentences said;
    // The words of the commands that take it besides the measurement, which
    // takes every kind; the others refuse it.
    std::initializer_list<std::string_view> takenBy;
};

// Every kind, in the order --help lists them and they are written.
std::span<const DocumentKind> DocumentKinds();

// The kind that renders `format`; throws std::out_of_range for another.
const DocumentKind& DocumentKindOf(std::string_view format);

// Each kind's option, into the program's own options.
void AddDocumentOptions(CLI::App& app, DocumentPaths& documents);
// Makes the subcommand `command` refuse the kinds that it does not take.
void RefuseDocuments(CLI::App& command);

// Writes `text`, the `what`, to `path` whole, or not at all; never over the
// history in use. The exit status, and one line on the context's err: where
// it could not be written, or where it was, unless --quiet.
int WriteText(const std::string& path, const Sentences& what, std::string_view text,
              const Context& context);

// As WriteText, with what `write` writes.
int WriteDocument(const std::string& path, const Sentences& what, const Writer& write,
                  const Context& context);

// Writes `typed`, a measurement, a comparison or a history, in the format
// of that name (see report::FormatNamed).
template <typename Typed>
Writer FormatWriter(std::string_view format, const Typed& typed) {
    return [format, &typed](std::ostream& out) {
        const report::Format& chosen = report::FormatNamed(format);
        if constexpr (std::is_same_v<Typed, measure::Measurement>) {
            chosen.measurement(typed, out);
        } else if constexpr (std::is_same_v<Typed, analysis::Comparison>) {
            chosen.comparison(typed, out);
        } else {
            chosen.history(typed, report::TextColumns, out);
        }
    };
}

// The documents of `typed` that the command line asked for, each kind in
// its format and the page by `page`; the first failure among them, if any.
// The command line lets through only the kinds the command takes.
template <typename Typed>
int WriteDocuments(const Typed& typed, const Writer& page, const Context& context) {
    int outcome = Success;
    for (const DocumentKind& kind : DocumentKinds()) {
        const auto path = context.shared.documents.find(kind.option);
        if (path == context.shared.documents.end()) {
            continue;
        }
        const Writer write = kind.format == PageFormat ? page : FormatWriter(kind.format, typed);
        outcome = FirstFailure(outcome, WriteDocument(path->second, kind.said, write, context));
    }
    return outcome;
}

// A result's page, with what the history (where there is one) has beside it.
Writer PageOf(const measure::Measurement& measurement, std::optional<std::string> label,
              store::ResultStore* store, const Console& console);
Writer PageOf(const analysis::Comparison& comparison);

// The history's store where there is one to read, for a page's context.
std::unique_ptr<store::ResultStore> StoreIfAny(const SharedOptions& shared, const Console& console);

}  // namespace cli
