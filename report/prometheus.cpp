#include "report/prometheus.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "report/figures.h"

namespace report {
namespace {

// Label values may hold anything; the format escapes three characters.
std::string Escaped(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '"': escaped += "\\\""; break;
        case '\n': escaped += "\\n"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string LabelText(const Labels& labels) {
    std::string text;
    for (const auto& [name, value] : labels) {
        text += fmt::format("{}{}=\"{}\"", text.empty() ? "{" : ",", name, Escaped(value));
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
