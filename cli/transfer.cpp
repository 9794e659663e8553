/*
 * Writes saved results out as lines of text and reads such lines back into a store. Export gathers
 * all the chosen results and builds the whole text in memory before it touches the output, so an
 * unknown id or an unreadable result leaves an existing output file as it was. Import goes file by
 * file, and a file that is refused does not stop those after it. Both put their complaints on
 * `err` and return an exit status.
 */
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
#include "record/export_line.h"
#include "record/result_json.h"

namespace cli {
namespace {

constexpr std::string_view Program = "pellucor-cli";
// Every result of the file, or the first line that is not one.
std::variant<std::vector<record::ExportedResult>, std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return fmt::format("{}: cannot be read", path);
    }
    std::vector<record::ExportedResult> results;
    std::string line;
    // Blank lines are skipped but still counted, so the number matches what an editor shows: a
    // result, an empty line and then a bad line give "path:3: ...".
    for (std::size_t number = 1; std::getline(file, line); ++number) {
        // The file is opened as binary, so a line ended by CR LF keeps its CR; with '\r' in the
        // set, such an empty line still counts as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        auto read = record::ReadExportLine(line);
        if (auto* why = std::get_if<std::string>(&read)) {
            return fmt::format("{}:{}: {}", path, number, *why);
        }
        results.push_back(std::move(std::get<record::ExportedResult>(read)));
    }
    return results;
}

// The results to export, or the exit status where they cannot all be had.
std::variant<std::vector<record::SavedResult>, int> Chosen(store::ResultStore& store,
                                                            const Options& options,
                                                            std::ostream& err) {
    if (options.allResults) {
        auto page = store.Everything();
        // Each unreadable result is named before the export is given up, so one attempt shows them
        // all.
        for (const auto& unreadable : page.unreadable) {
            err << Program << ": " << unreadable.why << '\n';
        }
        if (!page.unreadable.empty()) {
            return StoreFailed;
        }
        // `results` is a member of `page` and not a local variable, so without the move the whole
        // vector would be copied.
        return std::move(page.results);
    }
    if (options.ids.empty()) {
        err << Program << ": export takes result ids or --all (see --help)\n";
        return Usage;
    }
    std::vector<record::SavedResult> chosen;
    // Results keep the order of the ids, and an id that stands twice in `options.ids` is exported
    // twice. The first unknown id ends the export.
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
    for (const auto& saved : std::get<std::vector<record::SavedResult>>(chosen)) {
        lines << record::ExportLine(saved) << '\n';
    }
    if (!options.output) {
        out << lines.str();
        return Success;
    }
    std::ofstream file(*options.output, std::ios::binary | std::ios::trunc);
    file << lines.str();
    // Closing flushes what is still buffered, so a failure such as a full disk shows in the
    // stream's state before it is tested. A file that could not be opened fails the same test.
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
            // Kept to the end: one refused file makes the exit status Usage even when the files
            // after it are imported.
            exitCode = Usage;
            continue;
        }
        const auto outcome = store.Import(std::get<std::vector<record::ExportedResult>>(read));
        fmt::print(out, "{}: {} imported, {} already in the history\n", path, outcome.imported,
                   outcome.alreadyStored);
    }
    return exitCode;
}

}  // namespace cli
