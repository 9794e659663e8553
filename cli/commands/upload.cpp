/*
 * Sends chosen results to a service one at a time and prints a line about each. The choice is
 * completed before the first upload: either ThisMachines or Found returns the full list or an exit
 * status, held in one variant. Run ends at once on a status and otherwise passes each result to
 * UploadOne, which turns a ServiceError into a message and a status. One refused result therefore
 * does not keep the next from being tried.
 */
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_definition.h"
#include "cli/exit_codes.h"
#include "cli/option_checks.h"
#include "cli/program.h"
#include "cli/saved_results.h"
#include "cli/uploading.h"
#include "report/json.h"
#include "report/text.h"
#include "sys/translation.h"

namespace cli {
namespace {

using Chosen = std::variant<std::vector<record::SavedResult>, int>;

// Every result of this machine, oldest first, or the exit status where some
// cannot be read.
Chosen ThisMachines(store::ResultStore& store, const Context& context) {
    const sys::Host host = context.console.machine.host(false);
    // The largest int serves as no limit, and std::nullopt leaves the mode open.
    auto page = store.Newest(std::numeric_limits<int>::max(), std::nullopt,
                             {.machineId = host.machineId, .thisHostName = host.name});
    // One unreadable result stops the whole upload before anything is sent, even when the others
    // could be read.
    if (const int named = NameUnreadable(page.unreadable, context.err); named != Success) {
        return named;
    }
    // The list comes newest first. Reversed, results 3, 2, 1 are sent as 1, 2, 3.
    std::ranges::reverse(page.results);
    return std::move(page.results);
}

// Loads every named result before any is sent: with ids 4, 9 and 7 where 9 cannot be had, 4 is not
// uploaded either. The order of the ids is kept. An empty list is a usage error here because the
// command line accepts neither ids nor --all.
Chosen Found(const std::vector<std::int64_t>& ids, store::ResultStore& store,
             const Context& context) {
    if (ids.empty()) {
        fmt::print(context.err,
                   fmt::runtime(_("{}: upload takes result ids or --all (see --help)\n")), Program);
        return Usage;
    }
    std::vector<record::SavedResult> found;
    for (const std::int64_t id : ids) {
        auto stored = Fetch(store, id, context.err);
        if (!stored) {
            return Usage;
        }
        found.push_back(std::move(stored->saved));
    }
    return found;
}

// One line about one result, a JSON object with --json; its exit status.
int UploadOne(const store::ResultsService& service, const record::SavedResult& saved,
              bool anonymous, const Context& context) {
    try {
        // Throws ServiceError when the service does not take the result; the handler below gives
        // the message and the status.
        const store::Uploaded uploaded = service.Upload(UploadedJson(saved, anonymous));
        if (context.shared.json) {
            context.out << report::JsonLine(report::ToJson(
                               report::SentResult{.savedId = saved.id,
                                                  .id = uploaded.id,
                                                  .url = uploaded.url,
                                                  .alreadyThere = uploaded.alreadyThere}))
                        << '\n';
            // A result the service already has counts as a success too, so running the same upload
            // again does not fail for that reason.
            return Success;
        }
        const char* said = uploaded.alreadyThere ? _("Result {}: already there as id {} at {}\n")
                                                 : _("Result {}: uploaded as id {} at {}\n");
        // The format is chosen and translated at run time, so fmt cannot check it when compiling.
        // A translation that asks for more arguments than are passed here would throw, so its
        // placeholders have to match.
        fmt::print(context.out, fmt::runtime(said), saved.id, uploaded.id,
                   report::Printable(uploaded.url));
        return Success;
    } catch (const store::ServiceError& error) {
        // Only the wording depends on the kind: a refusal concerns this one result, while the
        // other message covers every other failure. The status comes from ServiceExitCode in both
        // cases.
        const char* said = error.kind() == store::ServiceError::Kind::ResultRefused
                               ? _("{}: result {} was refused: {}\n")
                               : _("{}: result {} was not uploaded: {}\n");
        fmt::print(context.err, fmt::runtime(said), Program, saved.id,
                   report::Printable(error.what()));
        return ServiceExitCode(error);
    }
}

}  // namespace

// Saved results sent to a results service, which ranks them among other
// machines'. Nothing is sent but what is named here.
struct UploadCommand {
    static constexpr CommandInfo Info{.word = "upload",
                                      .summary = N_("Send saved results to a results service"),
                                      .store = StoreNeed::Read};

    struct Options {
        std::vector<std::int64_t> ids;
        bool all = false;  // every result of this machine
        std::optional<std::string> server;
        bool anonymous = false;
    };

    static void AddOptions(CLI::App& command, Options& options) {
        auto* ids =
            AddResultIds(command, "ids", _("result ids"), "ID...",
                         [&options](const std::vector<std::int64_t>& ids) { options.ids = ids; });
        // Ids and --all cannot be given together, so Run may choose by options.all alone without
        // dropping ids that were named.
        command.add_flag("--all", options.all, _("Every saved result of this machine"))
            ->excludes(ids);
        AddServerOption(command, options.server);
        command.add_flag("--anonymous", options.anonymous,
                         _("Leave the host name and machine id out of what is sent"));
    }

    // The first refusal's status, unless the service could not be reached:
    // then the rest are not tried.
    static int Run(const Options& options, store::ResultStore& store, const Context& context) {
        const auto [service, unusable] = ServiceFor(options.server, context);
        if (!service) {
            return unusable;
        }
        const Chosen chosen =
            options.all ? ThisMachines(store, context) : Found(options.ids, store, context);
        if (const int* exitCode = std::get_if<int>(&chosen)) {
            return *exitCode;
        }
        int exitCode = Success;
        for (const auto& saved : std::get<std::vector<record::SavedResult>>(chosen)) {
            const int sent = UploadOne(*service, saved, options.anonymous, context);
            // Keeps the first status that is not Success. If the first result is sent, the second
            // refused and the third sent, the refusal's status is returned.
            exitCode = exitCode == Success ? sent : exitCode;
            if (sent == ServerUnreachable) {
                // Replaces an earlier refusal's status: with the first result refused and the
                // second finding no server, the caller gets ServerUnreachable.
                return sent;
            }
        }
        return exitCode;
    }
};

template std::unique_ptr<Invocation> NewInvocation<UploadCommand>();

}  // namespace cli
