#include "cli/transfer.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "report/json.h"

namespace cli {
namespace {

constexpr std::string_view Program = "pellucor-cli";
constexpr std::size_t LongestLine = 1 << 20;

std::string ExportLine(const measure::SavedResult& saved) {
    report::Json json = report::ToJson(saved.measurement);
    json["label"] = saved.label ? report::Json(*saved.label) : report::Json(nullptr);
    return report::JsonLine(json);
}

// Whether the bytes are UTF-8: JSON text must be.
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (int k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// One line of an export file as a result, or why it is not one.
std::variant<store::ImportedResult, std::string> ResultOf(const std::string& line) {
    if (line.size() > LongestLine) {
        return std::string("longer than 1 MiB");
    }
    if (!IsUtf8(line)) {
        return std::string("not UTF-8");
    }
    const auto json = report::Json::parse(line, nullptr, false);
    if (json.is_discarded()) {
        return std::string("not JSON");
    }
    if (!json.is_object() || !json.contains("format_version")) {
        return std::string("no format_version: not a result exported by pellucor-cli");
    }
    try {
        store::ImportedResult result{.measurement = report::FromJson(json)};
        if (const auto label = json.find("label"); label != json.end() && !label->is_null()) {
            result.label = label->get<std::string>();
        }
        return result;
    } catch (const report::FormatError& error) {
        return std::string(error.what());
    } catch (const report::Json::exception&) {
        return std::string("the label is not a text");
    }
}

// Every result of the file, or the first line that is not one.
std::variant<std::vector<store::ImportedResult>, std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return fmt::format("{}: cannot be read", path);
    }
    std::vector<store::ImportedResult> results;
    std::string line;
    for (std::size_t number = 1; std::getline(file, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        auto read = ResultOf(line);
        if (auto* why = std::get_if<std::string>(&read)) {
            return fmt::format("{}:{}: {}", path, number, *why);
        }
        results.push_back(std::move(std::get<store::ImportedResult>(read)));
    }
    return results;
}

// The results to export, or the exit status where they cannot all be had.
std::variant<std::vector<measure::SavedResult>, int> Chosen(store::ResultStore& store,
                                                            const Options& options,
                                                            std::ostream& err) {
    if (options.allResults) {
        auto page = store.Everything();
        for (const auto& unreadable : page.unreadable) {
            err << Program << ": " << unreadable.why << '\n';
        }
        if (!page.unreadable.empty()) {
            return StoreFailed;
        }
        return std::move(page.results);
    }
    if (options.ids.empty()) {
        err << Program << ": export takes result ids or --all (see --help)\n";
        return Usage;
    }
    std::vector<measure::SavedResult> chosen;
    for (const std::int64_t id : options.ids) {
        auto stored = store.Find(id);
        if (!stored) {
            fmt::print(err, "{}: no saved result has the id {} (see pellucor-cli history)\n",
                       Program, id);
            return Usage;
        }
        chosen.push_back(std::move(stored->saved));
    }
    return chosen;
}

}  // namespace

int ExportResults(store::ResultStore& store, const Options& options, std::ostream& out,
                  std::ostream& err) {
    const auto chosen = Chosen(store, options, err);
    if (const int* exitCode = std::get_if<int>(&chosen)) {
        return *exitCode;
    }
    std::ostringstream lines;
    for (const auto& saved : std::get<std::vector<measure::SavedResult>>(chosen)) {
        lines << ExportLine(saved) << '\n';
    }
    if (!options.output) {
        out << lines.str();
        return Success;
    }
    std::ofstream file(*options.output, std::ios::binary | std::ios::trunc);
    file << lines.str();
    file.close();
    if (!file) {
        fmt::print(err, "{}: {} could not be written\n", Program, *options.output);
        return OutputFailed;
    }
    return Success;
}

int ImportResults(store::ResultStore& store, const Options& options, std::ostream& out,
                  std::ostream& err) {
    int exitCode = Success;
    for (const std::string& path : options.files) {
        auto read = ReadFile(path);
        if (const auto* why = std::get_if<std::string>(&read)) {
            fmt::print(err, "{}: {}; nothing of {} was imported\n", Program, *why, path);
            exitCode = Usage;
            continue;
        }
        const auto outcome = store.Import(std::get<std::vector<store::ImportedResult>>(read));
        fmt::print(out, "{}: {} imported, {} already in the history\n", path, outcome.imported,
                   outcome.alreadyStored);
    }
    return exitCode;
}

}  // namespace cli
