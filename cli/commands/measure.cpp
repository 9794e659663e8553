#include "cli/commands/measure.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_definition.h"
#include "cli/command_line.h"
#include "cli/documents.h"
#include "cli/estimated_variation.h"
#include "cli/exit_codes.h"
#include "cli/exit_policy.h"
#include "cli/option_checks.h"
#include "cli/printed_events.h"
#include "cli/program.h"
#include "cli/saving.h"
#include "cli/stress_journal.h"
#include "cli/uploading.h"
#include "measure/measurement.h"
#include "measure/registry.h"
#include "report/formats.h"
#include "report/text.h"
#include "store/result_store.h"
#include "sys/translation.h"

namespace cli {
namespace {

// The options that only a measurement takes, added to the program's own:
// every subcommand refuses them.
class MeasuringOptions {
public:
    MeasuringOptions(CLI::App& app, MeasureCommand::Options& options)
        : app_(app), options_(options) {}

    // Each mode's option, from the registry; a mode's value is a CPU or a
    // duration. At most one mode at a time.
    void AddModes() {
        // Each new mode excludes those added before it, which covers each pair once: of three
        // modes, the second excludes the first, and the third excludes both. CLI11 applies an
        // exclusion in both directions, so the order on the command line does not matter.
        std::vector<CLI::Option*> added;
        for (const measure::ModeInfo& info : measure::Registry::Infos) {
            CLI::Option* option = AddMode(info);
            if (!info.valueName.empty()) {
                option->type_name(std::string(info.valueName));
            }
            // The key is a view of the name in the registry, and the later Add methods find a
            // mode's option by it. Looking up a name that was not added throws std::out_of_range.
            modes_[info.name] = option;
            for (CLI::Option* other : added) {
                option->excludes(other);
            }
            added.push_back(option);
            Measuring(option);
        }
    }

    // The options that only some modes take, each refused beside the modes
    // that do not take it, as the modes declare (ModeInfo::takes).
    void AddModeOptions() {
        for (int index = 0; index < static_cast<int>(measure::ModeOption::Count); ++index) {
            const auto option = static_cast<measure::ModeOption>(index);
            Measuring(RefusedByModesNotTaking(Add(option), option));
        }
    }

    void AddSaveOptions() {
        auto* save = Measuring(OnlyWhereMeasured(
            app_.add_flag("--save", options_.save, _("Keep the result in the history"))));
        Measuring(app_.add_option("--label", options_.label, _("Name the saved result"))
                      ->type_name("TEXT")
                      ->check(Checked(NotALabel))
                      ->needs(save));
        // Kept in the history too, so that `upload` can send it again
        // where the service cannot take it now.
        Measuring(OnlyWhereMeasured(
            app_.add_option("--upload", options_.upload,
                            _("Save the result and send it to the results service at URL"))
                ->type_name("URL")));
    }

private:
    // Adds one mode's option in the form its value calls for. Whatever the form, using the option
    // sets options.mode; a CPU or a duration is also stored in the request, while a mode without a
    // value becomes a plain flag.
    CLI::Option* AddMode(const measure::ModeInfo& info) {
        const std::string name(info.option);
        // The registry marks each summary for the catalogue.
        const std::string summary = _(std::string(info.summary).c_str());
        // A local reference, so that the callbacks capture the options and not this object, which
        // is gone by the time they run.
        auto& options = options_;
        const std::string_view mode = info.name;
        switch (info.value) {
        case measure::OptionValue::Cpu:
            // The smallest value is 0, since CPUs are numbered from 0.
            return AddWholeNumber(app_, name, summary, 0, N_("'{}' is not a CPU number"),
                                  [&options, mode](int cpu) {
                                      options.mode = mode;
                                      options.request.cpu = cpu;
                                  });
        case measure::OptionValue::Duration:
            return AddDuration(app_, name, summary, [&options, mode](std::chrono::seconds time) {
                options.mode = mode;
                options.request.stressDuration = time;
            });
        case measure::OptionValue::None: break;
        }
        return app_.add_flag_callback(
            name, [&options, mode] { options.mode = mode; }, summary);
    }

    // The command-line option of a mode option.
    CLI::Option* Add(measure::ModeOption option) {
        auto& request = options_.request;
        auto& patternGiven = options_.patternGiven;
        switch (option) {
        case measure::ModeOption::Cycle:
            // Single-core boost is where marginal overclocks fail.
            return AddDuration(app_, "--cycle", _("Stress one CPU at a time, SECONDS each"),
                               [&request](std::chrono::seconds cycle) { request.cycle = cycle; })
                ->type_name("SECONDS");
        case measure::ModeOption::StopOnError:
            return app_.add_flag("--stop-on-error", request.stopOnError,
                                 _("End a stress test at its first error"));
        case measure::ModeOption::Resume:
            return app_.add_flag(
                "--resume", options_.resume,
                _("Carry on the stress test that ended abruptly with the options its journal "
                  "keeps"));
        case measure::ModeOption::Kernels:
            return AddList(app_, "--kernels", _("Stress with these kernels only (x87,avx2,...)"),
                           [&request](std::vector<std::string> kernels) {
                               request.kernels = std::move(kernels);
                           })
                ->type_name("K,K...");
        case measure::ModeOption::Pattern:
            return app_
                .add_option_function<std::string>(
                    "--pattern",
                    [&request, &patternGiven](const std::string& pattern) {
                        request.bursts = pattern == measure::PatternName(true);
                        patternGiven = true;
                    },
                    _("Load steady, or in bursts of about a second on and off"))
                ->type_name("steady|bursts")
                ->check(Checked(NotAPattern));
        case measure::ModeOption::Memory:
            // The memory kernel's share of the machine, all of its CPUs together.
            return AddMemorySize(app_, "--memory",
                                 _("Test SIZE of memory in a stress test (512M, 4G; by default a "
                                   "quarter of the available)"),
                                 [&request](std::uint64_t bytes) { request.memoryBytes = bytes; })
                ->type_name("SIZE");
        case measure::ModeOption::Series:
            // How sure a score is.
            return AddWholeNumber(app_, "--series",
                                  _("Repeat the series N times, every CPU once a round"), 1,
                                  N_("'{}' is not a number of series"),
                                  [&request](int series) { request.series = series; })
                ->type_name("N");
        case measure::ModeOption::Warmup:
            // A warm processor.
            return AddDuration(app_, "--warmup", _("Run the workload untimed for TIME first"),
                               [&request](std::chrono::seconds warmup) { request.warmup = warmup; })
                ->type_name("TIME");
        case measure::ModeOption::Count: break;
        }
        throw std::logic_error("a mode option without its command-line option");
    }

    // Where the mode that runs when none is chosen takes `what`, the modes
    // that do not are refused beside it; where it does not, the option needs
    // the one mode that takes it. CLI11 has no "needs one of", and no option
    // asks for it.
    CLI::Option* RefusedByModesNotTaking(CLI::Option* option, measure::ModeOption what) {
        const bool takenUnchosen =
            measure::FindMode(MeasureCommand::Options{}.mode)->takes.Has(what);
        std::vector<CLI::Option*> taking;
        for (const measure::ModeInfo& info : measure::Registry::Infos) {
            if (info.takes.Has(what)) {
                taking.push_back(modes_.at(info.name));
            } else if (takenUnchosen) {
                option->excludes(modes_.at(info.name));
            }
        }
        if (!takenUnchosen) {
            if (taking.size() != 1) {
                throw std::logic_error(option->get_name() +
                                       " is taken neither without a mode nor by one mode alone");
            }
            option->needs(taking.front());
        }
        return option;
    }

    // The history keeps only the results of modes that measure.
    CLI::Option* OnlyWhereMeasured(CLI::Option* option) {
        for (const measure::ModeInfo& info : measure::Registry::Infos) {
            if (!info.measures) {
                option->excludes(modes_.at(info.name));
            }
        }
        return option;
    }

    // Makes each subcommand refuse the option, then returns the option for further chaining. The
    // filter that accepts everything is needed: without one, CLI11 returns only the subcommands
    // already parsed, and there are none while options are being added. Only subcommands
    // registered before this call are covered.
    CLI::Option* Measuring(CLI::Option* option) {
        for (CLI::App* command : app_.get_subcommands([](CLI::App*) { return true; })) {
            command->excludes(option);
        }
        return option;
    }

    CLI::App& app_;
    MeasureCommand::Options& options_;
    std::map<std::string_view, CLI::Option*> modes_;
};

// Why the mode is not tried on this machine, said before anything runs:
// the exit status, or nothing where it can be.
std::optional<int> Refused(const measure::ModeInfo& mode, const measure::Request& request,
                           const Context& context) {
    const measure::Machine& machine = context.console.machine;
    // A refusal is a misuse and returns Usage, while a machine without a known CPU returns Failed.
    // The CPU check passes over the series mode and modes that do not measure.
    if (const auto reason = measure::Refusal(mode, request, machine)) {
        context.err << Program << ": " << *reason << '\n';
        return Usage;
    }
    if (machine.cpus.empty() && mode.name != measure::SeriesMode::Info.name && mode.measures) {
        fmt::print(context.err,
                   fmt::runtime(_("{}: no CPU that this process may run on is known\n")), Program);
        return Failed;
    }
    return std::nullopt;
}

// The documents of the measurement, as asked for; its page with what the
// history has beside it, where there is one.
int WriteDocumentsOf(const measure::Measurement& measurement,
                     const std::optional<std::string>& label, const Context& context) {
    const Writer page = [&](std::ostream& out) {
        const auto store = StoreIfAny(context.shared, context.console);
        PageOf(measurement, label, store.get(), context.console)(out);
    };
    return WriteDocuments(measurement, page, context);
}

// Printed, written to the files asked for, saved and sent where asked.
int Reported(const measure::Measurement& measurement, const MeasureCommand::Options& options,
             const std::optional<store::ResultsService>& service, const Context& context) {
    const bool save = options.save || service;
    const auto interruptsBefore = save ? ReadyForSaving(context.console) : InterruptsBefore{};
    FormatOf(context.shared).measurement(measurement, context.out);
    if (!context.shared.json && !context.shared.quiet) {
        report::PrintWarnings(measurement.warnings, Program, context.err);
    }
    // On its way before a save waits for another run's lock.
    int exitCode = Delivered(context.out, context.err, ExitCodeOf(measurement, context.err));
    exitCode = FirstFailure(exitCode, WriteDocumentsOf(measurement, options.label, context));
    if (save) {
        exitCode =
            FirstFailure(exitCode, Save(measurement, options.label, interruptsBefore, context));
    }
    if (service) {
        exitCode = FirstFailure(
            exitCode, UploadMeasured(*service, {.label = options.label, .measurement = measurement},
                                     context));
    }
    return exitCode;
}

}  // namespace

void MeasureCommand::AddOptions(CLI::App& app, Options& options, SharedOptions& shared) {
    AddOutputFlags(app, shared);
    app.add_flag("--anonymous", options.request.anonymous,
                 _("Leave the host name and machine id out of the result"));
    AddDatabaseOption(app, shared);
    MeasuringOptions measuring(app, options);
    measuring.AddModes();
    measuring.AddModeOptions();
    AddDocumentOptions(app, shared.documents);
    measuring.AddSaveOptions();
}

int MeasureCommand::Run(const Options& options, const Context& context) {
    const auto mode = measure::FindMode(options.mode);
    if (!mode) {
        fmt::print(context.err, fmt::runtime(_("{}: no mode named {}\n")), Program, options.mode);
        return Usage;
    }
    MeasureCommand::Options asked = options;
    measure::Request& request = asked.request;
    std::unique_ptr<StressJournal> journal;
    if (mode->name == measure::StressMode::Info.name) {
        auto opened = OpenStressJournal(asked, context.console.machine,
                                        store::EnvironmentVariables(), context.err);
        if (const int* exitCode = std::get_if<int>(&opened)) {
            return *exitCode;
        }
        journal = std::move(std::get<std::unique_ptr<StressJournal>>(opened));
    }
    if (const auto refused = Refused(*mode, request, context)) {
        return *refused;
    }
    // A service that cannot be asked is said before anything runs.
    const auto [service, unusable] =
        options.upload ? ServiceFor(options.upload, context) : ServiceOrExit{};
    if (options.upload && !service) {
        return unusable;
    }
    // Read before the first run, so that nothing of it falls inside one.
    request.variation = EstimatedVariation(*mode, context);
    if (journal) {
        journal->Start();
    }
    measure::Measurement measurement;
    try {
        auto events = PrintedEvents(context.shared.json, context.console, context.out, context.err);
        measurement = measure::Measure(*mode, request, context.console.machine,
                                       journal ? journal->Keeping(std::move(events)) : events);
    } catch (const measure::CannotMeasure& error) {
        context.err << Program << ": " << error.what() << '\n';
        return Failed;
    }
    return Reported(measurement, asked, service, context);
}

template std::unique_ptr<Invocation> NewInvocation<MeasureCommand>();

}  // namespace cli
