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

template <typename Typed>
void WriteJson(const Typed& typed, std::ostream& out) {
    out << JsonLine(ToJson(typed)) << '\n';
}

void WriteMachinesJson(const std::vector<analysis::ProcessorModel>& machines, int,
                       std::ostream& out) {
    WriteJson(machines, out);
}

constexpr std::array Formats{
    Format{"text", PrintText, PrintText, PrintText, PrintText, PrintText},
    Format{"json", WriteJson<measure::Measurement>, WriteJson<std::vector<record::SavedResult>>,
           WriteJson<analysis::Comparison>, WriteMachinesJson, WriteJson<analysis::Outliers>},
    Format{"prometheus", WritePrometheus, nullptr, nullptr, nullptr, nullptr},
    Format{"markdown", WriteMarkdown, WriteMarkdown, WriteMarkdown, nullptr, nullptr},
    Format{"csv", WriteCsv, WriteCsv, WriteCsv, nullptr, nullptr},
};

}  // namespace

const Format& FormatNamed(std::string_view name) {
    const auto found = std::ranges::find(Formats, name, &Format::name);
    if (found == Formats.end()) {
        throw std::out_of_range("no format named " + std::string(name));
    }
    return *found;
}

}  // namespace report
