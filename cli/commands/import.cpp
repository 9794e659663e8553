#include <CLI/CLI.hpp>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_definition.h"
#include "cli/exit_codes.h"
#include "cli/program.h"
#include "record/export_line.h"
#include "sys/descriptor.h"
#include "sys/translation.h"

namespace cli {
namespace {

using FileResults = std::variant<std::vector<record::ExportedResult>, std::string>;

// The results of a file's lines as its blocks come, or the first line that
// is none. A line is kept to one byte beyond the longest a result may have,
// so that a file without line breaks (/dev/zero) takes no more memory.
class ResultLines {
public:
    explicit ResultLines(std::string path) : path_(std::move(path)) {}

    // False once a line is no result: the rest of the file is not needed.
    bool Take(std::string_view block) {
        while (!block.empty()) {
            const auto end = block.find('\n');
            line_.append(block.substr(0, std::min(end, Room())));
            if (line_.size() > record::LongestExportLine || end == std::string_view::npos) {
                return line_.size() <= record::LongestExportLine || EndLine();
            }
            if (!EndLine()) {
                return false;
            }
            block.remove_prefix(end + 1);
        }
        return true;
    }

    FileResults Finish() {
        if (!why_ && !line_.empty()) {
            EndLine();
        }
        if (why_) {
            return *why_;
        }
        return std::move(results_);
    }

private:
    std::size_t Room() const { return record::LongestExportLine + 1 - line_.size(); }

    bool EndLine() {
        ++number_;
        if (line_.find_first_not_of(" \t\r") != std::string::npos) {
            auto read = record::ReadExportLine(line_);
            if (const auto* why = std::get_if<std::string>(&read)) {
                why_ = fmt::format("{}:{}: {}", path_, number_, *why);
                return false;
            }
            results_.push_back(std::move(std::get<record::ExportedResult>(read)));
        }
        line_.clear();
        return true;
    }

    std::string path_;
    std::string line_;
    std::size_t number_ = 0;
    std::vector<record::ExportedResult> results_;
    std::optional<std::string> why_;
};

std::string CannotRead(const std::string& path) {
    return fmt::format(fmt::runtime(_("{}: cannot be read: {}")), path, std::strerror(errno));
}

// Every result of the file, or why it gives none: a folder, a read error,
// or the first line that is not a result.
FileResults ReadFile(const std::string& path) {
    const sys::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return CannotRead(path);
    }
    ResultLines lines(path);
    std::array<char, 1 << 16> block{};
    for (;;) {
        const ssize_t got = ::read(file.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return CannotRead(path);
        }
        if (got == 0 || !lines.Take({block.data(), static_cast<std::size_t>(got)})) {
            return lines.Finish();
        }
    }
}

}  // namespace

// Exported results read into the history, which is made where there is
// none. Each file is read whole before anything of it is imported: a file
// that cannot be read says why, a line that is not a result this version
// takes names the file and line, and nothing of that file is imported.
struct ImportCommand {
    static constexpr CommandInfo Info{.word = "import",
                                      .summary = N_("Read exported results into the history"),
                                      .store = StoreNeed::Write,
                                      .storeFailure = N_("nothing was imported")};

    struct Options {
        std::vector<std::string> files;  // of exported results
    };

    static void AddOptions(CLI::App& command, Options& options) {
        command.add_option("files", options.files, _("files of exported results"))
            ->required()
            ->type_name("FILE...");
    }

    static int Run(const Options& options, store::ResultStore& store, const Context& context) {
        int exitCode = Success;
        for (const std::string& path : options.files) {
            auto read = ReadFile(path);
            if (const auto* why = std::get_if<std::string>(&read)) {
                fmt::print(context.err, fmt::runtime(_("{}: {}; nothing of {} was imported\n")),
                           Program, *why, path);
                exitCode = Usage;
                continue;
            }
            const auto outcome = store.Import(std::get<std::vector<record::ExportedResult>>(read));
            fmt::print(context.out, fmt::runtime(_("{}: {} imported, {} already in the history\n")),
                       path, outcome.imported, outcome.alreadyStored);
        }
        return exitCode;
    }
};

template std::unique_ptr<Invocation> NewInvocation<ImportCommand>();

}  // namespace cli
