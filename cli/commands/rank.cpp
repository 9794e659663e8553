/*
 * Turns one saved result into a score and asks a results service where it stands. RankCommand::Run
 * settles on a service first, then Ranked picks the result from the store and ScoreOf reduces it
 * to what the analysis compares; an empty optional from either stops the command with the Usage
 * status. The standing is worked out from two lists fetched from the service, and it is printed
 * once both are in. The store is read and not written.
 */
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/standing.h"
#include "cli/command_definition.h"
#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/option_checks.h"
#include "cli/program.h"
#include "cli/saved_results.h"
#include "cli/uploading.h"
#include "measure/series_mode.h"
#include "record/summary.h"
#include "report/json.h"
#include "report/text.h"
#include "sys/translation.h"

namespace cli {
namespace {

// The result whose place is asked for: the one of that id, else this
// machine's latest of the mode; where there is none, one line says so.
std::optional<record::SavedResult> Ranked(const std::optional<std::int64_t>& id,
                                          const std::string& mode, store::ResultStore& store,
                                          const Context& context) {
    // An id decides alone: the mode is not looked at here, and the result may be of another mode
    // than the default one.
    if (id) {
        auto stored = Fetch(store, *id, context.err);
        return stored ? std::optional(std::move(stored->saved)) : std::nullopt;
    }
    const sys::Host host = context.console.machine.host(false);
    auto page = store.Newest(1, mode, {.machineId = host.machineId, .thisHostName = host.name});
    // A limit of one makes the page hold the newest match or nothing, so this check is what allows
    // front() below.
    if (page.results.empty()) {
        fmt::print(context.err,
                   fmt::runtime(_("{}: this machine has no saved result of the mode {} (measure "
                                  "one with --save)\n")),
                   Program, mode);
        return std::nullopt;
    }
    return std::move(page.results.front());
}

// Its score as the service ranks scores, what disturbed it told beside its
// place; where it has none, one line says so.
std::optional<analysis::OwnScore> ScoreOf(const record::SavedResult& saved,
                                          const Context& context) {
    const record::ResultSummary summary = record::Summarize(saved.id, saved.measurement);
    // Both conditions matter: the optional headline is dereferenced below, and a run that was not
    // verified gets no place even when it has a figure.
    if (!summary.headlineUs || !summary.verified) {
        fmt::print(context.err, fmt::runtime(_("{}: result {} has no verified score to rank\n")),
                   Program, saved.id);
        return std::nullopt;
    }
    return analysis::OwnScore{.resultId = saved.id,
                              .model = summary.processor,
                              .mode = summary.mode,
                              .scoreUs = *summary.headlineUs,
                              .machine = context.console.machine.host(false).machineId,
                              .disturbedBy = summary.DisturbedItselfBy(),
                              .disturbedCpus = summary.DisturbedCpus()};
}

}  // namespace

// Where this machine stands among those whose results a results service
// keeps: among the machines of its processor model, and among every model.
struct RankCommand {
    static constexpr CommandInfo Info{
        .word = "rank",
        .summary = N_("Where this machine stands among a results service's machines"),
        .store = StoreNeed::Read};

    struct Options {
        std::optional<std::string> server;
        std::string mode{measure::SeriesMode::Info.name};
        std::optional<std::int64_t> id;  // this result, not the latest of the mode
    };

    static void AddOptions(CLI::App& command, Options& options) {
        AddServerOption(command, options.server);
        auto* mode = command
                         .add_option("--mode", options.mode,
                                     _("Rank the latest result of this mode (default series)"))
                         ->type_name("MODE")
                         ->check(Checked(NotAMode));
        // The callback takes front() of the list, which relies on expected(1) letting exactly one
        // value through. Excluding --mode makes the parser refuse both together, since an id
        // already settles the mode.
        AddResultIds(command, "--id", _("Rank this saved result, not the latest"), "ID",
                     [&options](const std::vector<std::int64_t>& ids) { options.id = ids.front(); })
            ->expected(1)
            ->excludes(mode);
    }

    static int Run(const Options& options, store::ResultStore& store, const Context& context) {
        // Checked before the store is touched, so an unusable service ends the command with the
        // status that ServiceFor chose, whatever the history holds.
        const auto [service, unusable] = ServiceFor(options.server, context);
        if (!service) {
            return unusable;
        }
        const auto saved = Ranked(options.id, options.mode, store, context);
        const auto own = saved ? ScoreOf(*saved, context) : std::nullopt;
        if (!own) {
            return Usage;
        }
        try {
            // Model and mode are taken from the score, not from the options: with --id naming a
            // result of another mode, the machines asked for are those of that result's mode. Both
            // requests sit inside the try and finish before any output, so a ServiceError from
            // either leaves stdout without half an answer.
            const analysis::Standing standing = analysis::StandingAmong(
                *own, service->Processors(own->mode), service->MachinesOf(own->model, own->mode));
            if (context.shared.json) {
                context.out << report::JsonLine(report::ToJson(standing)) << '\n';
            } else {
                report::PrintText(standing, context.console.terminalColumns, context.out);
            }
            return Success;
        } catch (const store::ServiceError& error) {
            fmt::print(context.err, fmt::runtime(_("{}: cannot rank: {}\n")), Program,
                       report::Printable(error.what()));
            return ServiceExitCode(error);
        }
    }
};

// Explicit instantiation emits this command's NewInvocation here, so code that merely declares
// RankCommand can link to it.
template std::unique_ptr<Invocation> NewInvocation<RankCommand>();

}  // namespace cli
