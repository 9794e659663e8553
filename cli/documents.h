// The files written beside what is printed: --prometheus, --html,
// --markdown and --csv, and report's page; the pages' chart library and
// what they show from the history.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/compare.h"
#include "cli/command.h"
#include "measure/measurement.h"
#include "record/saved_result.h"
#include "report/formats.h"
#include "report/text.h"
#include "store/result_store.h"

namespace cli {

// Why a document could not be made, as one line.
class CannotWrite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Writer = std::function<void(std::ostream&)>;

// A kind of document, by the whole sentences that say where one went, so
// that each language words each kind its own way.
struct Document {
    const char* wrote;       // "Wrote the page to {}\n"
    const char* notWritten;  // "{}: the page could not be written to {}: {}\n"

    static const Document Page, Markdown, Csv, Metrics, Export;
};

// Writes `text`, the `what`, to `path` whole, or not at all; never over the
// history in use. The exit status, and one line on the context's err: where
// it could not be written, or where it was, unless --quiet.
int WriteText(const std::string& path, const Document& what, std::string_view text,
              const Context& context);

// As WriteText, with what `write` writes.
int WriteDocument(const std::string& path, const Document& what, const Writer& write,
                  const Context& context);

// What writes each of the documents that a command can write.
struct DocumentWriters {
    Writer html, markdown, csv;
};

// The documents asked for beside what is printed; the first failure among
// them, if any. The command line lets through only those the command can
// make (see DocumentsTaken).
int WriteDocuments(const DocumentPaths& paths, const DocumentWriters& writers,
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

// The Markdown and CSV of `typed`, and its page.
template <typename Typed>
DocumentWriters WritersOf(const Typed& typed, Writer page) {
    return {.html = std::move(page),
            .markdown = FormatWriter("markdown", typed),
            .csv = FormatWriter("csv", typed)};
}

// A result's page, with what the history (where there is one) has beside it.
Writer PageOf(const measure::Measurement& measurement, std::optional<std::string> label,
              store::ResultStore* store, const Console& console);
Writer PageOf(const analysis::Comparison& comparison);

// The history's store where there is one to read, for a page's context.
std::unique_ptr<store::ResultStore> StoreIfAny(const SharedOptions& shared, const Console& console);

}  // namespace cli
