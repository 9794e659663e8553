/*
 * Looks up by name the functions that write each kind of result in a format. The table holds one
 * row of function pointers for each format, and FormatNamed hands out a reference to a row. Small
 * templates adapt writers whose signature differs from what the row needs.
 */
#include "report/formats.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>
#include <string>

#include "report/csv.h"
#include "report/json.h"
#include "report/markdown.h"
#include "report/prometheus.h"
#include "report/text.h"

namespace report {
namespace {

// Ends the JSON with a newline.
template <typename Typed>
void WriteJson(const Typed& typed, std::ostream& out) {
    out << JsonLine(ToJson(typed)) << '\n';
}

// A format that lays nothing out to a terminal's width.
template <typename Typed, void (*Write)(const Typed&, std::ostream&)>
void AnyWidth(const Typed& typed, int, std::ostream& out) {
    Write(typed, out);
}

using History = std::vector<record::SavedResult>;
using Machines = std::vector<analysis::ProcessorModel>;

// Entries fill the fields of Format in order. A null pointer means that the format lacks that
// view, so callers must test before calling.
constexpr std::array Formats{
    Format{"text", PrintText, PrintText, PrintText, PrintText, PrintText},
    Format{"json", WriteJson<measure::Measurement>, AnyWidth<History, WriteJson<History>>,
           WriteJson<analysis::Comparison>, AnyWidth<Machines, WriteJson<Machines>>,
           AnyWidth<analysis::Outliers, WriteJson<analysis::Outliers>>},
    Format{"prometheus", WritePrometheus, nullptr, nullptr, nullptr, nullptr},
    Format{"markdown", WriteMarkdown, AnyWidth<History, WriteMarkdown>, WriteMarkdown, nullptr,
           nullptr},
    Format{"csv", WriteCsv, AnyWidth<History, WriteCsv>, WriteCsv, nullptr, nullptr},
};

}  // namespace

const Format& FormatNamed(std::string_view name) {
    const auto found = std::ranges::find(Formats, name, &Format::name);
    // The name must match exactly, including case.
    if (found == Formats.end()) {
        throw std::out_of_range("no format named " + std::string(name));
    }
    return *found;
}

}  // namespace report
