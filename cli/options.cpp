#include "cli/options.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/build_info.h"
#include "cli/command_line.h"
#include "cli/duration.h"
#include "measure/registry.h"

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
    "--cycle and --stop-on-error go with --stress; --label goes with --save.\n"
    "--series N repeats a series or a per-core run N times (per core: round by\n"
    "round, every CPU once a round) and adds the median of the series' means\n"
    "with its interval; the score stays the first round's. --warmup TIME runs\n"
    "the workload untimed on every CPU first.\n"
    "\n"
    "Every result comes with a report of the system it was taken on (kernel,\n"
    "CPUs, frequency scaling, virtual machine, Pellucor's build) and of what\n"
    "happened during it (other processes' share of the CPUs, throttling, the\n"
    "spread of the runs); what distorts the score is warned of on stderr.\n"
    "--json prints one object in the format that pellucor-result.schema.json\n"
    "(installed with the documentation) describes.\n"
    "\n"
    "History: --save keeps the result (with --label TEXT) in a SQLite file,\n"
    "~/.local/share/pellucor/results.db ($XDG_DATA_HOME, $PELLUCOR_DATABASE or\n"
    "--database PATH choose another); 'history' lists this host's saved results\n"
    "(--host NAME another's, --all-hosts every host's), 'show ID' prints one as it\n"
    "was printed, 'compare ID ID' sets two side by side. 'export' writes saved\n"
    "results as JSON Lines and 'import FILE...' reads them into another history;\n"
    "'machines' ranks every machine by processor model beside the window's table\n"
    "and 'outliers' names slow CPUs, wrong runs and disturbed results.\n"
    "\n"
    "Exit status: 0 when every run computed the known-good result; 1 when a run\n"
    "computed a wrong result (a CPU failed), a stress test left a CPU untested, or\n"
    "the measurement could not be made; 2 on a misused command line or an unknown\n"
    "result id; 3 when the result could not be saved (it is printed all the same)\n"
    "or the history could not be read; 4 when the output could not be written;\n"
    "130 or 143 when a stress test, or a save's wait for a lock, was ended by\n"
    "Ctrl-C or SIGTERM.\n";

template <typename Number>
std::optional<Number> WholeNumber(const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A check that a text is a whole number of at least `least`, where being
// one is what makes it `what`.
template <typename Number>
std::function<std::optional<std::string>(const std::string&)> AtLeast(Number least,
                                                                      const char* what) {
    return [least, what](const std::string& text) -> std::optional<std::string> {
        const auto value = WholeNumber<Number>(text);
        if (value && *value >= least) {
            return std::nullopt;
        }
        return fmt::format("'{}' is not {}", text, what);
    };
}

std::optional<std::string> NotADuration(const std::string& text) {
    const auto parsed = ParseDuration(text);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        return *reason;
    }
    return std::nullopt;
}

std::optional<std::string> NotAPath(const std::string& text) {
    if (!text.empty()) {
        return std::nullopt;
    }
    return "an empty name is not a file";
}

std::optional<std::string> NotAMode(const std::string& text) {
    const auto names = measure::MeasuringModeNames();
    if (std::ranges::find(names, text) != names.end()) {
        return std::nullopt;
    }
    std::string known;
    for (const auto name : names) {
        known += (known.empty() ? "" : ", ") + std::string(name);
    }
    return fmt::format("'{}' is not a mode ({})", text, known);
}

// The command line being read: CLI11's description of it, and what it
// fills in.
class CommandLine {
public:
    CommandLine() : app_(Description, "pellucor-cli") {
        app_.footer(Footer);
        app_.set_version_flag("--version", std::string("pellucor-cli ") + bench::Version,
                              "Print the version and exit");
        app_.add_flag("--json", options_.json, "Print one JSON object instead of text");
        app_.add_flag("-q,--quiet", options_.quiet, "Print no warnings about the conditions");
        app_.add_flag("--anonymous", options_.request.anonymous,
                      "Leave the host name and machine id out of the result");
        app_.add_option("--database", options_.database, "The history's SQLite file")
            ->type_name("PATH")
            ->check(Checked(NotAPath));
        // The subcommands take --json, --quiet and --database from here.
        app_.fallthrough();
        AddModes();
        AddStressOptions();
        AddSeriesOptions();
        AddOutputOptions();
        AddDocumentOptions();
        AddSaveOptions();
        AddHistoryCommands();
    }

    std::variant<Options, int> Parse(std::span<const std::string_view> args, std::ostream& out,
                                     std::ostream& err) {
        if (const auto exitCode = ParseOrExit(app_, args, out, err)) {
            return *exitCode;
        }
        for (const auto& [name, option] : modeOptions_) {
            if (option->count() > 0) {
                options_.mode = name;
            }
        }
        if (!cpu_.empty()) {
            options_.request.cpu = WholeNumber<int>(cpu_);
        }
        if (!stress_.empty()) {
            options_.request.stressDuration =
                std::get<std::chrono::seconds>(ParseDuration(stress_));
        }
        if (!series_.empty()) {
            options_.request.series = *WholeNumber<int>(series_);
        }
        if (!warmup_.empty()) {
            options_.request.warmup = std::get<std::chrono::seconds>(ParseDuration(warmup_));
        }
        if (!cycle_.empty()) {
            options_.request.cycle = std::get<std::chrono::seconds>(ParseDuration(cycle_));
        }
        for (const std::string& id : ids_) {
            options_.ids.push_back(*WholeNumber<std::int64_t>(id));
        }
        if (!limit_.empty()) {
            options_.limit = *WholeNumber<int>(limit_);
        }
        options_.command = Chosen("history")    ? Command::History
                           : Chosen("show")     ? Command::Show
                           : Chosen("compare")  ? Command::Compare
                           : Chosen("export")   ? Command::Export
                           : Chosen("import")   ? Command::Import
                           : Chosen("machines") ? Command::Machines
                           : Chosen("outliers") ? Command::Outliers
                           : Chosen("report")   ? Command::Report
                                                : Command::Measure;
        return options_;
    }

private:
    // Each mode's option, from the registry; a mode's value is a CPU or a
    // duration. At most one mode at a time.
    void AddModes() {
        std::vector<CLI::Option*> modes;
        for (const measure::ModeInfo& info : measure::Registry::Infos) {
            const std::string name(info.option);
            const std::string summary(info.summary);
            CLI::Option* option = nullptr;
            switch (info.value) {
            case measure::OptionValue::Cpu:
                option = app_.add_option(name, cpu_, summary)
                             ->check(Checked(AtLeast(0, "a CPU number")));
                break;
            case measure::OptionValue::Duration:
                option = app_.add_option(name, stress_, summary)->check(Checked(NotADuration));
                break;
            default: option = app_.add_flag(name, summary);
            }
            if (!info.valueName.empty()) {
                option->type_name(std::string(info.valueName));
            }
            modeOptions_[info.name] = option;
            for (CLI::Option* other : modes) {
                option->excludes(other);
            }
            modes.push_back(option);
        }
        measuring_ = modes;
    }

    void AddStressOptions() {
        CLI::Option* stress = modeOptions_.at(measure::StressMode::Info.name);
        // Single-core boost is where marginal overclocks fail.
        measuring_.push_back(
            app_.add_option("--cycle", cycle_, "Stress one CPU at a time, SECONDS each")
                ->type_name("SECONDS")
                ->check(Checked(NotADuration))
                ->needs(stress));
        measuring_.push_back(app_.add_flag("--stop-on-error", options_.request.stopOnError,
                                           "End a stress test at its first error")
                                 ->needs(stress));
    }

    // How sure a score is, and a warm processor: for the modes of series.
    void AddSeriesOptions() {
        const auto notWith = [this](CLI::Option* option, std::initializer_list<std::string_view> modes) {
            for (const auto mode : modes) {
                option->excludes(modeOptions_.at(mode));
            }
            measuring_.push_back(option);
        };
        notWith(app_.add_option("--series", series_,
                                "Repeat the series N times, every CPU once a round")
                    ->type_name("N")
                    ->check(Checked(AtLeast(1, "a number of series"))),
                {measure::AllCoresMode::Info.name, measure::StressMode::Info.name,
                 measure::SystemOnlyMode::Info.name});
        notWith(app_.add_option("--warmup", warmup_, "Run the workload untimed for TIME first")
                    ->type_name("TIME")
                    ->check(Checked(NotADuration)),
                {measure::StressMode::Info.name, measure::SystemOnlyMode::Info.name});
    }

    // For a measurement, show, compare and (Markdown and CSV) history alike.
    void AddDocumentOptions() {
        for (const auto& [name, target, what] :
             {std::tuple{"--html", &options_.html, "Also write a page with charts to FILE"},
              {"--markdown", &options_.markdown, "Also write a Markdown table to FILE"},
              {"--csv", &options_.csv, "Also write the figures as CSV to FILE"}}) {
            documents_.push_back(
                app_.add_option(name, *target, what)->type_name("FILE")->check(Checked(NotAPath)));
        }
    }

    void AddOutputOptions() {
        // For node_exporter's textfile collector, which reads *.prom files.
        measuring_.push_back(app_.add_option("--prometheus", options_.prometheus,
                                             "Also write the result as Prometheus metrics")
                                 ->type_name("FILE")
                                 ->check(Checked(NotAPath)));
    }

    void AddSaveOptions() {
        auto* save = app_.add_flag("--save", options_.save, "Keep the result in the history")
                         ->excludes(modeOptions_.at(measure::SystemOnlyMode::Info.name));
        measuring_.push_back(save);
        measuring_.push_back(app_.add_option("--label", options_.label, "Name the saved result")
                                 ->type_name("TEXT")
                                 ->needs(save));
    }

    // The subcommands read the history; they take no measuring option.
    void AddHistoryCommands() {
        auto* history = app_.add_subcommand("history", "List the saved results, newest first");
        history->add_option("--limit", limit_, "At most N results (default 20)")
            ->type_name("N")
            ->check(Checked(AtLeast(1, "a whole number of 1 or more")));
        history->add_option("--mode", options_.modeFilter, "Only results of this mode")
            ->type_name("MODE")
            ->check(Checked(NotAMode));
        auto* host = history
                         ->add_option("--host", options_.host,
                                      "The results of the host of that name, not this one's")
                         ->type_name("NAME");
        history->add_flag("--all-hosts", options_.allHosts, "The results of every host")
            ->excludes(host);
        auto* show = app_.add_subcommand("show", "Print one saved result as it was printed");
        AddIds(*show, "id", "one result id", "ID")->required()->expected(1);
        auto* compare = app_.add_subcommand("compare", "Set two saved results side by side");
        AddIds(*compare, "ids", "two result ids", "ID ID")->required()->expected(2);
        auto* exporting =
            app_.add_subcommand("export", "Write saved results as JSON Lines, one result a line");
        auto* exportIds = AddIds(*exporting, "ids", "result ids", "ID...");
        exporting->add_flag("--all", options_.allResults, "Every saved result")
            ->excludes(exportIds);
        exporting->add_option("--output", options_.output, "The file to write, not stdout")
            ->type_name("FILE")
            ->check(Checked(NotAPath));
        auto* importing = app_.add_subcommand("import", "Read exported results into the history");
        importing->add_option("files", options_.files, "files of exported results")
            ->required()
            ->type_name("FILE...");
        auto* machines = app_.add_subcommand(
            "machines", "Every machine's best and median score, by processor model");
        auto* outliers = app_.add_subcommand(
            "outliers", "Slow CPUs, wrong runs and disturbed results of every machine");
        auto* report = app_.add_subcommand(
            "report", "Write a page with charts of one saved result, or of two compared");
        AddIds(*report, "ids", "one result id, or two to compare; none: this host's newest",
               "[ID [ID]]")
            ->expected(0, 2);
        report->add_option("--output", options_.output, "The page's file, not stdout")
            ->type_name("FILE.html")
            ->check(Checked(NotAPath));
        for (CLI::App* command :
             {history, show, compare, exporting, importing, machines, outliers, report}) {
            command->footer(
                "Also takes --json, --quiet and --database PATH (see pellucor-cli --help).\n");
            for (CLI::Option* option : measuring_) {
                command->excludes(option);
            }
        }
        // A page of a list is no page; Markdown and CSV of one are tables.
        history->excludes(documents_.front());
        for (CLI::App* command : {exporting, importing, machines, outliers, report}) {
            for (CLI::Option* option : documents_) {
                command->excludes(option);
            }
        }
        app_.require_subcommand(0, 1);
    }

    // The result ids a subcommand takes, each checked to be one.
    CLI::Option* AddIds(CLI::App& command, const char* name, const char* description,
                        const char* typeName) {
        return command.add_option(name, ids_, description)
            ->type_name(typeName)
            ->check(Checked(AtLeast(std::int64_t{1}, "a result id")));
    }

    bool Chosen(const char* subcommand) const { return app_.got_subcommand(subcommand); }

    CLI::App app_;
    Options options_;
    std::map<std::string_view, CLI::Option*> modeOptions_;
    std::vector<CLI::Option*> measuring_;
    std::vector<CLI::Option*> documents_;  // --html, --markdown, --csv
    std::string cpu_;
    std::string stress_;
    std::string cycle_;
    std::string series_;
    std::string warmup_;
    std::string limit_;
    std::vector<std::string> ids_;
};

}  // namespace

std::variant<Options, int> ParseCommandLine(std::span<const std::string_view> args,
                                            std::ostream& out, std::ostream& err) {
    return CommandLine().Parse(args, out, err);
}

}  // namespace cli
