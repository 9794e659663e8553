#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/command_definition.h"
#include "cli/command_line.h"
#include "cli/documents.h"
#include "cli/exit_policy.h"
#include "cli/option_checks.h"
#include "cli/saved_results.h"
#include "report/formats.h"
#include "report/text.h"
#include "sys/translation.h"

namespace cli {
namespace {

store::HostFilter HostsOf(const std::optional<std::string>& host, bool allHosts,
                          const Console& console) {
    const sys::Host thisHost = console.machine.host(false);
    // The filter carries both who this host is and which host was asked for; without --host,
    // hostName stays empty.
    return {.machineId = thisHost.machineId,
            .thisHostName = thisHost.name,
            .hostName = host,
            .allHosts = allHosts};
}

// A shared database is not empty because this host saved nothing in it:
// how many results the others have.
bool SaidWhatOthersHave(const std::optional<std::string>& host, store::ResultStore& store,
                        const store::HostFilter& hosts, std::ostream& out) {
    // The count knows nothing of --mode or of damaged results. If this host has 5 results and none
    // is of the mode asked for, the page is empty but the count is 5, so nothing is said of other
    // hosts.
    if (store.Count(hosts) > 0) {
        return false;
    }
    // This counts every host, yet it is the number of the others, since the hosts asked for were
    // just found to have none: 0 here and 7 in all means that others have 7.
    const std::int64_t others = store.Count({.allHosts = true});
    if (others > 0) {
        if (host) {
            fmt::print(out,
                       fmt::runtime(_("No saved results of {}; other hosts have {} (--all-hosts "
                                      "lists them).\n")),
                       report::Printable(*host), others);
        } else {
            fmt::print(out,
                       fmt::runtime(_("No saved results of this host; other hosts have {} "
                                      "(--all-hosts lists them).\n")),
                       others);
        }
    }
    // False for a database with no results at all, where the caller prints its ordinary empty
    // listing.
    return others > 0;
}

}  // namespace

// The saved results, newest first: this host's, another's or every host's.
struct HistoryCommand {
    static constexpr CommandInfo Info{.word = "history",
                                      .summary = N_("List the saved results, newest first"),
                                      .store = StoreNeed::ReadOrEmpty};

    struct Options {
        int limit = 20;                   // this many, newest first
        std::optional<std::string> mode;  // of this mode only
        std::optional<std::string> host;  // this host's results instead of ours
        bool allHosts = false;            // every host's results
    };

    static void AddOptions(CLI::App& command, Options& options) {
        AddWholeNumber(command, "--limit", _("At most N results (default 20)"), 1,
                       N_("'{}' is not a whole number of 1 or more"),
                       [&options](int limit) { options.limit = limit; })
            ->type_name("N");
        command.add_option("--mode", options.mode, _("Only results of this mode"))
            ->type_name("MODE")
            ->check(Checked(NotAMode));
        auto* host = command
                         .add_option("--host", options.host,
                                     _("The results of the host of that name, not this one's"))
                         ->type_name("NAME");
        // Parsing refuses --host and --all-hosts together, so the filter is not asked for one host
        // and for all of them at once.
        command.add_flag("--all-hosts", options.allHosts, _("The results of every host"))
            ->excludes(host);
    }

    // The results that can be read are listed all the same; each damaged
    // one is named apart.
    static int Run(const Options& options, store::ResultStore& store, const Context& context) {
        const store::HostFilter hosts = HostsOf(options.host, options.allHosts, context.console);
        const store::HistoryListing page = store.Newest(options.limit, options.mode, hosts);
        const bool onlyOthers = page.results.empty() && !options.allHosts && !context.shared.json &&
                                SaidWhatOthersHave(options.host, store, hosts, context.out);
        if (!onlyOthers) {
            FormatOf(context.shared)
                .history(page.results, context.console.terminalColumns, context.out);
        }
        const int named = NameUnreadable(page.unreadable, context.err);
        // A page of a list would be no page: the command line refuses one.
        const int written = WriteDocuments(page.results, Writer(), context);
        return FirstFailure(named, written);
    }
};

template std::unique_ptr<Invocation> NewInvocation<HistoryCommand>();

}  // namespace cli
