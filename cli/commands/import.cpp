#include <CLI/CLI.hpp>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_definition.h"
#include "cli/exit_codes.h"
#include "cli/program.h"
#include "record/export_line.h"

namespace cli {
namespace {

// Every result of the file, or the first line that is not one.
std::variant<std::vector<record::ExportedResult>, std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return fmt::format("{}: cannot be read", path);
    }
    std::vector<record::ExportedResult> results;
    std::string line;
    for (std::size_t number = 1; std::getline(file, line); ++number) {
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

}  // namespace

// Exported results read into the history, which is made where there is
// none. Each file is read whole before anything of it is imported: a line
// that is not a result this version reads names the file and line, and
// nothing of that file is imported.
struct ImportCommand {
    static constexpr CommandInfo Info{.word = "import",
                                      .summary = "Read exported results into the history",
                                      .store = StoreNeed::Write,
                                      .storeFailure = "nothing was imported"};

    struct Options {
        std::vector<std::string> files;  // of exported results
    };

    static void AddOptions(CLI::App& command, Options& options) {
        command.add_option("files", options.files, "files of exported results")
            ->required()
            ->type_name("FILE...");
    }

    static int Run(const Options& options, store::ResultStore& store, const Context& context) {
        int exitCode = Success;
        for (const std::string& path : options.files) {
            auto read = ReadFile(path);
            if (const auto* why = std::get_if<std::string>(&read)) {
                fmt::print(context.err, "{}: {}; nothing of {} was imported\n", Program, *why,
                           path);
                exitCode = Usage;
                continue;
            }
            const auto outcome = store.Import(std::get<std::vector<record::ExportedResult>>(read));
            fmt::print(context.out, "{}: {} imported, {} already in the history\n", path,
                       outcome.imported, outcome.alreadyStored);
        }
        return exitCode;
    }
};

template std::unique_ptr<Invocation> NewInvocation<ImportCommand>();

}  // namespace cli
