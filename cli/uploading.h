// Results sent to the results service: by `upload` from the history, and by
// a measurement's --upload once it is saved. Nothing is sent unless asked.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"
#include "record/saved_result.h"
#include "store/results_service.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

// --server URL, which $PELLUCOR_SERVER stands in for.
CLI::Option* AddServerOption(CLI::App& app, std::optional<std::string>& server);

// The service at the address chosen or in $PELLUCOR_SERVER, with the token
// in $PELLUCOR_TOKEN; where there is none to use, one line on stderr says
// why and the exit status is given instead.
struct ServiceOrExit {
    std::optional<store::ResultsService> service;
    int exitCode = 0;
};
ServiceOrExit ServiceFor(const std::optional<std::string>& server, const Context& context);

// The exit status for what the service said.
int ServiceExitCode(const store::ServiceError& error);

// What is sent of a saved result: as it is exported, and without the host
// name and machine id where `anonymous` asks.
std::string UploadedJson(record::SavedResult saved, bool anonymous);

// A measurement's result, printed and saved already, sent: one line says
// where it went or why it did not. The exit status.
int UploadMeasured(const store::ResultsService& service, const record::SavedResult& saved,
                   const Context& context);

}  // namespace cli
