#include "cli/estimated_variation.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <ostream>
#include <string>

#include "analysis/host_variation.h"
#include "cli/program.h"
#include "measure/measurement.h"
#include "record/summary.h"
#include "report/text.h"
#include "store/postgres_uri.h"
#include "store/result_store.h"
#include "sys/translation.h"

namespace cli {
namespace {

// Enough to find the newest fitting ones among those that do not fit (other
// engines, disturbed ones) without reading a long history whole.
constexpr int ResultsRead = 4 * analysis::HistoryResults;

// Where the history to read is; nothing where there is none. A history is
// never created for this: only one that is there is read. Whether the
// default place holds one can be beyond this user's reach (a HOME of
// another's): no history of this user's, passed over without a word; one
// that was named is said where it cannot be looked at (throws StoreError).
// A PostgreSQL history is not read for it: a fleet's nodes would each read
// the primary before every measurement, and another session's lock there
// (a migration) would hold the measurement up before it begins.
std::optional<std::string> HistoryToRead(const Context& context) {
    std::string location;
    try {
        location = store::StoreLocation(context.shared.database, context.console.variable);
    } catch (const store::StoreError&) {
        return std::nullopt;  // no place for a history: none was ever kept
    }
    if (store::NamesPostgres(location)) {
        return std::nullopt;
    }
    try {
        return store::StoreExists(location) ? std::optional(location) : std::nullopt;
    } catch (const store::StoreError&) {
        if (context.shared.database || context.console.variable("PELLUCOR_DATABASE")) {
            throw;
        }
        return std::nullopt;
    }
}

// Another run writing to the history is waited for this long at most: the
// estimate is not worth holding the measurement up for.
constexpr auto LongestWait = std::chrono::seconds(1);

std::optional<measure::HostVariation> FromHistory(const measure::ModeInfo& mode,
                                                  const Context& context) {
    try {
        const auto location = HistoryToRead(context);
        if (!location) {
            return std::nullopt;
        }
        const sys::Host host = context.console.machine.host(false);
        const auto giveUpAt = std::chrono::steady_clock::now() + LongestWait;
        const auto store = store::OpenStore(*location, store::Access::Read, [giveUpAt] {
            return std::chrono::steady_clock::now() >= giveUpAt;
        });
        const store::HistoryListing listing =
            store->Newest(ResultsRead, std::string(mode.name),
                          {.machineId = host.machineId, .thisHostName = host.name});
        return analysis::VariationFromHistory(listing.results,
                                              {.machineKey = record::MachineKey(host),
                                               .mode = std::string(mode.name),
                                               .engineDigest = measure::ThisBuild().engineDigest});
    } catch (const store::StoreError& error) {
        fmt::print(context.err,
                   fmt::runtime(_("{}: the history cannot be read for this host's variation "
                                  "between measurements: {}\n")),
                   Program, report::Printable(error.what()));
        return std::nullopt;
    }
}

std::optional<measure::HostVariation> FromCalibration(const Context& context) {
    const auto path = record::CalibrationPath(context.console.variable);
    if (!path) {
        return std::nullopt;
    }
    try {
        const auto kept = record::ReadCalibration(*path, ThisCalibrationKey(context.console));
        return kept ? std::optional(kept->variation) : std::nullopt;
    } catch (const record::CalibrationError& error) {
        fmt::print(context.err,
                   fmt::runtime(_("{}: the calibration in {} cannot be read ({}); the stated "
                                  "variation between measurements is taken instead\n")),
                   Program, report::Printable(path->string()), error.what());
        return std::nullopt;
    }
}

}  // namespace

record::CalibrationKey ThisCalibrationKey(const Console& console) {
    return {.machineKey = record::MachineKey(console.machine.host(false)),
            .engineDigest = measure::ThisBuild().engineDigest};
}

std::optional<measure::HostVariation> EstimatedVariation(const measure::ModeInfo& mode,
                                                         const Context& context) {
    if (!mode.measures) {
        return std::nullopt;
    }
    if (auto history = FromHistory(mode, context)) {
        return history;
    }
    return FromCalibration(context);
}

}  // namespace cli
