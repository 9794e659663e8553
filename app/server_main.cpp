// pellucor-server: the results service, from its command line to its end
// on SIGTERM or Ctrl-C.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/http.h"
#include "server/language.h"
#include "server/limits.h"
#include "server/service.h"
#include "store/result_store.h"
#include "sys/host.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace {

constexpr const char* Program = "pellucor-server";

// How the server ends, as its man page and unit see it.
enum ExitCode : int { Success = 0, Failed = 1, Usage = 2, StoreFailed = 3 };

constexpr int FewestWorkers = 2;
constexpr int MostWorkers = 256;

// One for each CPU that this process may run on (its affinity mask, which
// taskset and cgroup cpusets narrow, without the offline CPUs): more would
// only take turns on them. At least two, so that one slow answer never holds
// up every other request.
int DefaultWorkers() {
    std::size_t cpus = 0;
    try {
        const auto topology = sys::Topology::OfThisMachine();
        cpus = topology.Cpus(topology.CallingThreadAffinity()).size();
    } catch (const std::runtime_error&) {
        // Where hwloc cannot read the machine, the fewest.
    }
    return static_cast<int>(std::clamp<std::size_t>(cpus, FewestWorkers, MostWorkers));
}

struct Options {
    std::string listen = "127.0.0.1:8080";
    std::optional<std::string> database;
    std::optional<std::string> tokens;
    bool hashToken = false;
    bool anonymous = false;
    // Sixty at once and one a second after: every node of a fleet uploads
    // its own, while a script flooding the service is held back.
    std::string rate = "60/min";
    int maxConnections = 512;
    int workers = DefaultWorkers();
    bool trustProxy = false;
};

void AddOptions(CLI::App& app, Options& options) {
    app.add_option("--listen", options.listen, _("the address and port to listen on"))
        ->type_name("ADDR:PORT")
        ->capture_default_str();
    app.add_option("--database", options.database,
                   _("where the results are kept: an SQLite file or a postgresql:// URI "
                     "(default: $PELLUCOR_DATABASE, else results.db in the state folder)"))
        ->type_name("LOCATION");
    app.add_option("--tokens", options.tokens,
                   _("accept uploads only with a token whose SHA-256 digest is a line of FILE"))
        ->type_name("FILE");
    app.add_flag("--hash-token", options.hashToken,
                 _("read a token on standard input, print its digest for --tokens and end"));
    app.add_flag("--anonymous", options.anonymous, _("store no machine ids"));
    app.add_option("--rate", options.rate,
                   _("uploads a minute from one address (an IPv6 address by its /64); 0 for no "
                     "limit"))
        ->type_name("N/MIN")
        ->capture_default_str();
    app.add_option("--max-connections", options.maxConnections, _("connections open at once"))
        ->check(CLI::Range(1, 100'000))
        ->capture_default_str();
    app.add_option("--workers", options.workers,
                   _("threads answering requests (default: one for each CPU this process may run "
                     "on, at least 2)"))
        ->check(CLI::Range(1, MostWorkers))
        ->capture_default_str();
    app.add_flag("--trust-proxy", options.trustProxy,
                 _("take the client's address from X-Forwarded-For on connections from "
                   "127.0.0.1 (a reverse proxy on this machine)"));
}

int HashToken() {
    std::string token;
    std::getline(std::cin, token);
    if (!token.empty() && token.back() == '\r') {
        token.pop_back();
    }
    if (token.empty()) {
        fmt::print(stderr, fmt::runtime(_("{}: no token on standard input\n")), Program);
        return Usage;
    }
    // An uploader's header cannot carry such a token whole, so its digest
    // would match nothing.
    if (std::ranges::any_of(token, [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
        fmt::print(stderr,
                   fmt::runtime(_("{}: the token holds a blank or a control character, which no "
                                  "upload can send\n")),
                   Program);
        return Usage;
    }
    fmt::print("{}\n", sys::Sha256Hex(token));
    return Success;
}

// As the console runner's --database, but a service's own state folder
// comes before the user's data folder.
std::string DatabaseLocation(const std::optional<std::string>& chosen) {
    const auto variables = store::EnvironmentVariables();
    // An explicit --database or PELLUCOR_DATABASE wins over the state folder, so STATE_DIRECTORY
    // is looked at only when neither is given. With STATE_DIRECTORY=/var/lib/x the result is
    // /var/lib/x/results.db.
    if (!chosen && !variables("PELLUCOR_DATABASE")) {
        if (const auto state = variables("STATE_DIRECTORY")) {
            return *state + "/results.db";
        }
    }
    return store::StoreLocation(chosen, variables);
}

// Opens the same location count times, so that each worker can have a store of its own. If one
// fails to open, the exception releases those already in the vector.
std::vector<std::unique_ptr<store::ResultStore>> OpenStores(const std::string& location,
                                                            int count) {
    std::vector<std::unique_ptr<store::ResultStore>> stores;
    for (int i = 0; i < count; ++i) {
        stores.push_back(store::OpenStore(location, store::Access::Serve));
    }
    return stores;
}

int Serve(const Options& options) {
    const auto where = server::ParseListening(options.listen);
    if (!where) {
        fmt::print(stderr, fmt::runtime(_("{}: --listen {}: not an address and port\n")), Program,
                   options.listen);
        return Usage;
    }
    server::ServiceOptions serviceOptions{.anonymous = options.anonymous,
                                          .trustProxy = options.trustProxy};
    const auto rate = server::ParseRate(options.rate);
    if (!rate) {
        fmt::print(stderr, fmt::runtime(_("{}: --rate {}: not a number of uploads a minute\n")),
                   Program, options.rate);
        return Usage;
    }
    if (*rate > 0) {
        serviceOptions.uploadsPerMinute = rate;
    }
    try {
        if (options.tokens) {
            serviceOptions.tokens = server::Tokens::Read(*options.tokens);
        }
    } catch (const std::runtime_error& error) {
        fmt::print(stderr, "{}: {}\n", Program, error.what());
        return Usage;
    }
    if (options.database && store::HoldsPassword(*options.database)) {
        fmt::print(stderr,
                   fmt::runtime(_("{}: --database shows its password to every user of this "
                                  "machine; name the database in PELLUCOR_DATABASE, or keep the "
                                  "password in ~/.pgpass or the file that PGPASSFILE names\n")),
                   Program);
    }
    std::optional<server::StorePool> stores;
    std::optional<server::UploadQueue> uploads;
    try {
        const std::string location = DatabaseLocation(options.database);
        stores.emplace(OpenStores(location, options.workers));
        auto uploadStore = store::OpenStore(location, store::Access::Serve);
        // Before any thread of the service's starts: the locale is the process's.
        server::Words::Prepare();
        uploads.emplace(std::move(uploadStore));
    } catch (const store::StoreError& error) {
        fmt::print(stderr, "{}: {}\n", Program, error.what());
        return StoreFailed;
    }
    server::Service service(*stores, *uploads, std::move(serviceOptions));
    // A proxy's connections are all from 127.0.0.1; it keeps its own clients apart.
    const server::HttpLimits limits{
        .connections = options.maxConnections,
        .connectionsPerClient = std::min(64, std::max(8, options.maxConnections / 8)),
        .uncappedPeer = options.trustProxy ? std::optional<std::string>("127.0.0.1") : std::nullopt,
        .workers = options.workers};
    try {
        server::Serve(*where, limits, service, [&](unsigned short port) {
            fmt::print(stderr, "{}: listening on {}:{}\n", Program, where->address, port);
        });
    } catch (const std::runtime_error& error) {
        fmt::print(stderr, fmt::runtime(_("{}: cannot listen on {}: {}\n")), Program,
                   options.listen, error.what());
        return Failed;
    }
    fmt::print(stderr, "{}: stopped\n", Program);
    return Success;
}

}  // namespace

int main(int argc, char** argv) {
    translation::SpeakTheUsersLanguage();
    CLI::App app(_("The Pellucor results service: takes uploaded results and ranks processors"),
                 Program);
    Options options;
    AddOptions(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help also arrives as a ParseError; exit prints the help and returns 0. The library's
        // various nonzero codes for real errors all become Usage.
        const int code = app.exit(error);
        return code == 0 ? Success : Usage;
    }
    // With --hash-token no server starts, and the values of --listen, --rate and --tokens are
    // never examined.
    return options.hashToken ? HashToken() : Serve(options);
}
