#include "report/prometheus.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report/figures.h"
#include "report/utf8.h"

namespace report {
namespace {

// A label value as the exposition format takes it: UTF-8, where a sequence
// of bytes that is not becomes U+FFFD as in JSON (a processor name comes
// from firmware or an XML file, whatever its bytes), with a backslash, a
// quote and a line break escaped.
std::string LabelValue(std::string_view value) {
    std::string escaped;
    for (std::size_t i = 0; i < value.size();) {
        const Utf8Step step = NextUtf8(value, i);
        if (!step.character) {
            escaped += "\xEF\xBF\xBD";
        } else if (*step.character == '\\') {
            escaped += "\\\\";
        } else if (*step.character == '"') {
            escaped += "\\\"";
        } else if (*step.character == '\n') {
            escaped += "\\n";
        } else {
            escaped += value.substr(i, step.length);
        }
        i += step.length;
    }
    return escaped;
}

std::string LabelText(const Labels& labels) {
    std::string text;
    for (const auto& [name, value] : labels) {
        text += fmt::format("{}{}=\"{}\"", text.empty() ? "{" : ",", name, LabelValue(value));
    }
    return text.empty() ? text : text + "}";
}

}  // namespace

// Each family once, by name, with its samples in the order they came; every
// sample labelled with the mode.
void WritePrometheus(const measure::Measurement& measurement, std::ostream& out) {
    std::map<std::string_view, std::vector<Metric>> families;
    for (Metric& metric : FiguresOf(measurement).metrics) {
        metric.labels.insert(metric.labels.begin(), {"mode", std::string(measurement.Mode().name)});
        families[metric.name].push_back(std::move(metric));
    }
    for (const auto& [name, samples] : families) {
        const Metric& first = samples.front();
        fmt::print(out, "# HELP {} {}\n# TYPE {} {}\n", name, first.help, name, first.type);
        for (const Metric& sample : samples) {
            fmt::print(out, "{}{} {}\n", name, LabelText(sample.labels), sample.value);
        }
    }
}

}  // namespace report
