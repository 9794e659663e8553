#include "cli/options.h"

#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/duration.h"

#ifndef PELLUCOR_VERSION
#error "PELLUCOR_VERSION must be defined by the build"
#endif

namespace cli {
namespace {

constexpr const char* Description =
    "Runs Pellucor's processor benchmark: ten timed runs of a fixed x87\n"
    "extended-precision matrix workload. Prints each run's time and the mean in\n"
    "milliseconds; smaller is faster. Every run's result is checked bit for bit.\n";

constexpr const char* Footer =
    "Modes (at most one; without one, a single series runs wherever the scheduler\n"
    "puts it):\n"
    "  --cpu N          the series pinned to logical CPU N.\n"
    "  --per-core       one pinned series on each CPU this process may use, in turn,\n"
    "                   with the fastest and slowest CPU and the spread between them.\n"
    "  --all-cores      a series on the first CPU alone, then one on every CPU at\n"
    "                   once: the all-core mean and the multi-core ratio (N CPUs x\n"
    "                   single-core mean / all-core mean).\n"
    "  --stress TIME    a stability test: the workload on every CPU at once for TIME\n"
    "                   (90, 90s, 15m, 2h, 1h30m), every run checked, at normal\n"
    "                   priority; with --cycle SECONDS one CPU at a time, moving on\n"
    "                   every SECONDS. A CPU that computes wrongly is named at once\n"
    "                   and not used again. Ctrl-C ends it with its summary.\n"
    "  --system         the system report alone, without measuring.\n"
    "\n"
    "Every result comes with a report of the system it was taken on (kernel,\n"
    "CPUs, frequency scaling, virtual machine, Pellucor's build) and of what\n"
    "happened during it (other processes' share of the CPUs, throttling, the\n"
    "spread of the runs); what distorts the score is warned of on stderr.\n"
    "\n"
    "History: --save keeps the result (with --label TEXT) in a SQLite file,\n"
    "~/.local/share/pellucor/results.db ($XDG_DATA_HOME, $PELLUCOR_DATABASE or\n"
    "--database PATH choose another); 'history' lists the saved results, 'show ID'\n"
    "prints one as it was printed, 'compare ID ID' sets two side by side.\n"
    "\n"
    "Exit status: 0 when every run computed the known-good result; 1 when a run\n"
    "computed a wrong result (a CPU failed) or the measurement could not be made;\n"
    "2 on a misused command line or an unknown result id; 3 when the result\n"
    "could not be saved (it is printed all the same) or the history could not be\n"
    "read; 130 or 143 when a stress test was ended by Ctrl-C or SIGTERM.\n";

// CLI11 checks a value with a function that returns why it is wrong, or "".
CLI::Validator DurationValidator() {
    return CLI::Validator(
        [](const std::string& text) {
            const auto parsed = ParseDuration(text);
            const auto* reason = std::get_if<std::string>(&parsed);
            return reason != nullptr ? *reason : std::string();
        },
        "");
}

std::chrono::seconds DurationOf(const std::string& text) {
    return std::get<std::chrono::seconds>(ParseDuration(text));
}

}  // namespace

const char* ModeName(Mode mode) {
    switch (mode) {
    case Mode::PerCore: return "per-core";
    case Mode::AllCores: return "all-cores";
    case Mode::Stress: return "stress";
    case Mode::System: return "system";
    default: return "series";
    }
}

namespace {

constexpr Mode Modes[] = {Mode::Series, Mode::PerCore, Mode::AllCores, Mode::Stress};

std::vector<std::string> MeasuredModeNames() {
    std::vector<std::string> names;
    for (const Mode mode : Modes) {
        names.emplace_back(ModeName(mode));
    }
    return names;
}

// The subcommands read the history; they take no measuring option.
void AddHistoryCommands(CLI::App& app, Options& options,
                        const std::vector<CLI::Option*>& measuring) {
    auto* history = app.add_subcommand("history", "List the saved results, newest first");
    history->add_option("--limit", options.limit, "At most N results (default 20)")
        ->type_name("N")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    history->add_option("--mode", options.modeFilter, "Only results of this mode")
        ->type_name("MODE")
        ->check(CLI::IsMember(MeasuredModeNames()));
    auto* show = app.add_subcommand("show", "Print one saved result as it was printed");
    show->add_option("id", options.ids, "The result's id (see history)")
        ->required()
        ->expected(1)
        ->type_name("ID");
    auto* compare = app.add_subcommand("compare", "Set two saved results side by side");
    compare->add_option("ids", options.ids, "The two results' ids")
        ->required()
        ->expected(2)
        ->type_name("ID ID");
    for (CLI::App* command : {history, show, compare}) {
        command->footer("Also takes --json, --quiet and --database PATH (see pellucor-cli --help).\n");
        for (CLI::Option* option : measuring) {
            command->excludes(option);
        }
    }
    app.require_subcommand(0, 1);
}

// The command line being read: CLI11's description of it, and what it
// fills in.
class CommandLine {
public:
    CommandLine() : app_(Description, "pellucor-cli") {
        app_.footer(Footer);
        app_.set_version_flag("--version", std::string("pellucor-cli ") + PELLUCOR_VERSION,
                              "Print the version and exit");
        app_.add_flag("--json", options_.json, "Print one JSON object instead of text");
        app_.add_flag("-q,--quiet", options_.quiet, "Print no warnings about the conditions");
        app_.add_option("--database", options_.database, "The history's SQLite file")
            ->type_name("PATH");
        // The subcommands take --json, --quiet and --database from here.
        app_.fallthrough();
        AddModes();
        AddStressOptions();
        AddSaveOptions();
        AddHistoryCommands(app_, options_, measuring_);
    }

    std::variant<Options, int> Parse(std::span<const std::string_view> args, std::ostream& out,
                                     std::ostream& err) {
        if (const auto exitCode = ParseOrExit(app_, args, out, err)) {
            return *exitCode;
        }
        options_.mode = perCore_           ? Mode::PerCore
                        : allCores_        ? Mode::AllCores
                        : system_          ? Mode::System
                        : !stress_.empty() ? Mode::Stress
                                           : Mode::Series;
        if (!stress_.empty()) {
            options_.stressDuration = DurationOf(stress_);
        }
        if (!cycle_.empty()) {
            options_.cycle = DurationOf(cycle_);
        }
        options_.command = Chosen("history")   ? Command::History
                           : Chosen("show")    ? Command::Show
                           : Chosen("compare") ? Command::Compare
                                               : Command::Measure;
        return options_;
    }

private:
    void AddModes() {
        // Whether N is a CPU this process may use is known only from the machine.
        auto* cpu = app_.add_option("--cpu", options_.cpu, "Pin the series to logical CPU N")
                        ->type_name("N");
        auto* perCore =
            app_.add_flag("--per-core", perCore_, "One pinned series on each CPU in turn");
        auto* allCores =
            app_.add_flag("--all-cores", allCores_, "Single-core, then all-core series");
        stressOption_ =
            app_.add_option("--stress", stress_, "Stability test for TIME (90s, 15m, 1h30m)")
                ->type_name("TIME")
                ->check(DurationValidator());
        systemFlag_ = app_.add_flag("--system", system_, "Print the system report alone");
        const std::vector<CLI::Option*> modes{cpu, perCore, allCores, stressOption_, systemFlag_};
        for (auto first = modes.begin(); first != modes.end(); ++first) {
            for (auto second = std::next(first); second != modes.end(); ++second) {
                (*first)->excludes(*second);
            }
        }
        measuring_.insert(measuring_.end(), modes.begin(), modes.end());
    }

    void AddStressOptions() {
        // Single-core boost is where marginal overclocks fail.
        measuring_.push_back(
            app_.add_option("--cycle", cycle_, "Stress one CPU at a time, SECONDS each")
                ->type_name("SECONDS")
                ->check(DurationValidator())
                ->needs(stressOption_));
        measuring_.push_back(app_.add_flag("--stop-on-error", options_.stopOnError,
                                           "End a stress test at its first error")
                                 ->needs(stressOption_));
    }

    void AddSaveOptions() {
        auto* save = app_.add_flag("--save", options_.save, "Keep the result in the history")
                         ->excludes(systemFlag_);
        measuring_.push_back(save);
        measuring_.push_back(app_.add_option("--label", options_.label, "Name the saved result")
                                 ->type_name("TEXT")
                                 ->needs(save));
    }

    bool Chosen(const char* subcommand) const { return app_.got_subcommand(subcommand); }

    CLI::App app_;
    Options options_;
    std::vector<CLI::Option*> measuring_;
    CLI::Option* stressOption_ = nullptr;
    CLI::Option* systemFlag_ = nullptr;
    bool perCore_ = false;
    bool allCores_ = false;
    bool system_ = false;
    std::string stress_;
    std::string cycle_;
};

}  // namespace

std::variant<Options, int> ParseCommandLine(std::span<const std::string_view> args,
                                            std::ostream& out, std::ostream& err) {
    return CommandLine().Parse(args, out, err);
}

}  // namespace cli
