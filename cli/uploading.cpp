/*
 * Puts the results service behind the command line: finds its address and token, decides what of a
 * result is sent, and turns the service's errors into messages and exit statuses. ServiceFor comes
 * first and gives either a service or an exit status; UploadMeasured then sends one result through
 * that service. Errors arrive as store::ServiceError and are caught here, so callers of these two
 * functions get a status instead.
 */
#include "cli/uploading.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <ostream>

#include "cli/exit_codes.h"
#include "cli/program.h"
#include "record/export_line.h"
#include "report/text.h"
#include "sys/translation.h"

namespace cli {

CLI::Option* AddServerOption(CLI::App& app, std::optional<std::string>& server) {
    return app
        .add_option("--server", server,
                    _("The results service's address (default: $PELLUCOR_SERVER)"))
        ->type_name("URL");
}

ServiceOrExit ServiceFor(const std::optional<std::string>& server, const Context& context) {
    const auto url = store::ServerLocation(server, context.console.variable);
    if (!url) {
        fmt::print(context.err,
                   fmt::runtime(_("{}: no results service named: give --server URL or set "
                                  "PELLUCOR_SERVER\n")),
                   Program);
        // `service` stays empty here, and that is how a caller tells failure; on success
        // `exitCode` keeps its default of 0.
        return {.exitCode = Usage};
    }
    try {
        return {.service =
                    store::ResultsService(*url, store::ServiceToken(context.console.variable))};
    } catch (const store::ServiceError& error) {
        context.err << Program << ": " << report::Printable(error.what()) << '\n';
        return {.exitCode = Usage};
    }
}

int ServiceExitCode(const store::ServiceError& error) {
    // Only Unreachable has a status of its own; every other kind counts as a refusal.
    return error.kind() == store::ServiceError::Kind::Unreachable ? ServerUnreachable
                                                                  : UploadRefused;
}

// `saved` is taken by value, so clearing the names below leaves the caller's result whole. A
// result without a host has nothing to clear.
std::string UploadedJson(record::SavedResult saved, bool anonymous) {
    if (anonymous && saved.measurement.host) {
        saved.measurement.host->name.reset();
        saved.measurement.host->machineId.reset();
    }
    return record::ExportLine(saved);
}

int UploadMeasured(const store::ResultsService& service, const record::SavedResult& saved,
                   const Context& context) {
    try {
        // Sent with host name and machine id, where the result has them: `false` means not
        // anonymous.
        const store::Uploaded uploaded = service.Upload(UploadedJson(saved, false));
        // The address is text from the service, so it goes through Printable before it reaches the
        // terminal, as the error text does below.
        const std::string url = report::Printable(uploaded.url);
        // In JSON mode stdout holds the one object alone.
        if (context.shared.json) {
            fmt::print(context.err, fmt::runtime(_("{}: uploaded as id {} at {}\n")), Program,
                       uploaded.id, url);
        } else {
            fmt::print(context.out, fmt::runtime(_("Uploaded as id {} at {}\n")), uploaded.id, url);
        }
        return Success;
    } catch (const store::ServiceError& error) {
        fmt::print(context.err, fmt::runtime(_("{}: the result was not uploaded: {}\n")), Program,
                   report::Printable(error.what()));
        return ServiceExitCode(error);
    }
}

}  // namespace cli
