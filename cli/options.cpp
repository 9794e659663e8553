/*
 * Turns the program's arguments into either the command to run with its options or an exit code.
 * ParseCommandLine builds a CommandLine whose constructor creates the commands and registers their
 * options with CLI11, and whose Parse then runs CLI11 over the arguments. CLI11 keeps references
 * to the option variables, so the shared options and the command objects have to stay where they
 * are until parsing is over. Only then are the shared options and the chosen command moved out to
 * the caller, which is why a CommandLine serves for one parse.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/build_info.h"
#include "cli/command_line.h"
#include "cli/command_list.h"
#include "cli/documents.h"
#include "sys/translation.h"

namespace cli {
namespace {

// N_ only marks a text for the translators and leaves it as it is, so that it can be a constant;
// the lookup is the _() in the constructor, at run time. The text is also the key of its
// translation, so changing a word here leaves the old translation unfound.
constexpr const char* Description =
    N_("Runs Pellucor's processor benchmark: ten timed runs of a fixed x87\n"
       "extended-precision matrix workload. Prints each run's time and the mean in\n"
       "milliseconds; smaller is faster. Every run's result is checked bit for bit.\n");

// Nothing ties this text to the code it describes: an option, default or exit status that changes
// elsewhere has to be changed here by hand. The line breaks and the indentation are part of the
// text.
constexpr const char* Footer =
    N_("Modes (at most one; without one, a single series runs wherever the scheduler\n"
       "puts it):\n"
       "  --cpu N          the series pinned to logical CPU N.\n"
       "  --per-core       one pinned series on each CPU this process may use, in turn,\n"
       "                   with the fastest and slowest CPU and the spread between them.\n"
       "  --all-cores      a series on the first CPU alone, then one on every CPU at\n"
       "                   once: the all-core mean and the multi-core ratio (N CPUs x\n"
       "                   single-core mean / all-core mean).\n"
       "  --stress TIME    a stability test for TIME (90, 90s, 15m, 2h, 1h30m): every\n"
       "                   CPU at once runs the stress kernels in turn (x87, avx2,\n"
       "                   avx512, integer, cache, memory, compress and dgemm, those\n"
       "                   this processor has; --kernels K,K... chooses), every run\n"
       "                   checked, at normal priority; with --cycle SECONDS one CPU\n"
       "                   at a time, moving on every SECONDS. A CPU that computes\n"
       "                   wrongly is named at once and not used again. Ctrl-C ends\n"
       "                   it with its summary.\n"
       "  --system         the system report alone, without measuring.\n"
       "--cycle, --stop-on-error, --kernels, --pattern, --memory and --resume go\n"
       "with --stress; --label goes with --save.\n"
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
       "--database PATH choose another), or in a PostgreSQL database that many\n"
       "machines share, named by a libpq URI (postgresql://USER@HOST/DATABASE) with\n"
       "the password in $PGPASSWORD or ~/.pgpass, never on the command line.\n"
       "'history' lists this host's saved results (--host NAME another's,\n"
       "--all-hosts every host's), 'show ID' prints one as it was printed,\n"
       "'compare ID ID' sets two side by side and 'report [ID [ID]]' writes a page\n"
       "with charts of one or of two compared. 'export' writes saved results as\n"
       "JSON Lines and 'import FILE...' reads them into another history; 'machines'\n"
       "ranks every machine by processor model and 'outliers' names slow CPUs,\n"
       "wrong runs and disturbed results (exit status 1 when it names any). On a\n"
       "Slurm cluster, pellucor-fleet.sbatch and pellucor-healthcheck, installed in\n"
       "/usr/share/pellucor/slurm/, measure the nodes into the shared database and\n"
       "drain a node whose CPU computes wrongly (see pellucor-cli(1)).\n"
       "\n"
       "Exit status: 0 when every run computed the known-good result; 1 when a run\n"
       "computed a wrong result (a CPU failed), a stress test left a CPU untested, or\n"
       "the measurement could not be made; 2 on a misused command line or an unknown\n"
       "result id; 3 when the result could not be saved (it is printed all the same)\n"
       "or the history could not be read; 4 when the output could not be written;\n"
       "130 or 143 when a stress test, or a save's wait for a lock, was ended by\n"
       "Ctrl-C or SIGTERM.\n");
// Apart from the rest, so that either can change without the other's words.
constexpr const char* ServiceFooter =
    N_("\n"
       "Results service: --upload URL saves the result and sends it to the service;\n"
       "'upload ID...|--all --server URL' sends saved results ($PELLUCOR_SERVER the\n"
       "default, $PELLUCOR_TOKEN the token) and 'rank --server URL' tells where this\n"
       "machine stands among the service's. Exit status 5 when the service refused a\n"
       "result or the token; 6 when it could not be reached, failed or was busy (a\n"
       "measured result stays saved).\n");
// Apart too: what a result's long-run interval rests on.
constexpr const char* CalibrationFooter =
    N_("\n"
       "Each mean comes with its 95 % interval for this host's long run, from how far\n"
       "this host's results move between measurements: from its history, else from\n"
       "'calibrate', which runs --series N (8) pinned series on --cpu N spread over\n"
       "--over TIME (3m) and keeps their variation for this machine and build, else\n"
       "the stated default for its kind of machine. Ctrl-C ends a calibration; with\n"
       "fewer than 5 series it keeps nothing (exit status 130 or 143).\n");

// The command line being read: CLI11's description of it, and the commands
// whose options it fills in.
class CommandLine {
public:
    // The order matters: the commands must exist before their options can be added, and the
    // subcommands must be registered before RefuseDocumentsNotTaken can walk them. Nothing is
    // parsed yet, so which command is chosen is not known here.
    CommandLine() : app_(_(Description), "pellucor-cli") {
        // Starting from a std::string makes each + join texts. The second and third parts begin
        // with a line break of their own, which sets them off by an empty line.
        app_.footer(std::string(_(Footer)) + _(ServiceFooter) + _(CalibrationFooter));
        app_.set_version_flag("--version", std::string("pellucor-cli ") + bench::Version,
                              _("Print the version and exit"));
        // The subcommands take the shared options from here.
        app_.fallthrough();
        // Commands() gives functions that each make one command. Options are bound to the command
        // objects, which live on the heap, so the vector may grow without moving them.
        for (const NewCommand newCommand : Commands()) {
            commands_.push_back(newCommand());
        }
        // The subcommands before the program's own options: each of them
        // refuses those that only a measurement takes.
        AddSubcommands();
        // The measurement has no word, so its options go on the program itself and not on a
        // subcommand.
        WithoutWord().AddOptions(app_, shared_);
        RefuseDocumentsNotTaken();
        // None is allowed because a command line without a word means the measurement; more than
        // one is not, since Chosen returns a single command.
        app_.require_subcommand(0, 1);
    }

    // Good for one call: on success it moves shared_ and one command out, and a second call would
    // start from what is left. An exit code from ParseOrExit is passed on before anything is
    // moved.
    std::variant<ParsedCommandLine, int> Parse(std::span<const std::string_view> args,
                                               std::ostream& out, std::ostream& err) {
        if (const auto exitCode = ParseOrExit(app_, args, out, err)) {
            return *exitCode;
        }
        return ParsedCommandLine{.shared = std::move(shared_), .command = Chosen()};
    }

private:
    // Gives each command that has a word its subcommand. The one without a word is passed over,
    // since the constructor adds its options to the program.
    void AddSubcommands() {
        for (const auto& command : commands_) {
            const CommandInfo& info = command->Info();
            if (info.word.empty()) {
                continue;
            }
            // The summary is copied into a std::string because a string_view need not end in a
            // null character, which _() relies on. The copy lives until the whole call is over,
            // long enough even if _() hands back the very pointer it was given.
            CLI::App* subcommand =
                app_.add_subcommand(std::string(info.word), _(std::string(info.summary).c_str()));
            command->AddOptions(*subcommand, shared_);
            subcommand->group(_("Subcommands"));
            // Options that a subcommand leaves to the program are not listed in its own help, so
            // the footer names them.
            subcommand->footer(_(
                "Also takes --json, --quiet and --database PATH|URI (see pellucor-cli --help).\n"));
        }
    }

    void RefuseDocumentsNotTaken() {
        // The filter is needed even though it accepts everything: with one, CLI11 goes through all
        // registered subcommands, while get_subcommands() without arguments gives those found by
        // parsing, and there are none yet.
        for (CLI::App* command : app_.get_subcommands([](CLI::App*) { return true; })) {
            RefuseDocuments(*command);
        }
    }

    // The command that runs where no word is given: the measurement.
    Invocation& WithoutWord() {
        // An empty word is what marks the command. Its absence is a mistake in the list of
        // commands and nothing a user can cause, hence a logic_error and not a message about
        // usage.
        const auto found = std::ranges::find_if(
            commands_, [](const auto& command) { return command->Info().word.empty(); });
        if (found == commands_.end()) {
            throw std::logic_error("no command runs without a word");
        }
        return **found;
    }

    // The command whose word was given; the one without a word where none was.
    std::unique_ptr<Invocation> Chosen() {
        // Moving the pointer out leaves a null entry in commands_, which the other loops here
        // would dereference. This must therefore be the last use of the list.
        for (auto& command : commands_) {
            if (WasChosen(command->Info())) {
                return std::move(command);
            }
        }
        throw std::logic_error("no command was chosen");
    }

    // Has a meaning only after parsing. For "show 12" the list of parsed subcommands holds one
    // entry, so the command without a word answers false and "show" answers true; with no word the
    // list is empty and only the command without one answers true.
    bool WasChosen(const CommandInfo& info) const {
        if (info.word.empty()) {
            return app_.get_subcommands().empty();
        }
        return app_.got_subcommand(std::string(info.word));
    }

    CLI::App app_;
    // Options are bound to this member by reference, so it must neither move nor be replaced
    // between the constructor and the end of parsing.
    SharedOptions shared_;
    // Owns every command until Chosen gives one away; the others are destroyed with this object.
    std::vector<std::unique_ptr<Invocation>> commands_;
};

}  // namespace

std::variant<ParsedCommandLine, int> ParseCommandLine(std::span<const std::string_view> args,
                                                      std::ostream& out, std::ostream& err) {
    // A new parser for each call, so no values carry over from one to the next. It is gone when
    // this returns, but the result owns its options and its command.
    return CommandLine().Parse(args, out, err);
}

}  // namespace cli
