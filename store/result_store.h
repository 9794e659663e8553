// The result history: saved results, listed newest first, found by id. Which
// database holds them is the opener's business; nothing here names one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/measurement.h"
#include "record/export_line.h"
#include "record/saved_result.h"
#include "record/summary.h"

namespace store {

// Why the history cannot be used, as one line for a person.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A saved result, and its JSON exactly as it was printed when it was taken.
struct StoredResult {
    record::SavedResult saved;
    std::string printedJson;
};

// A saved result that can no longer be read (a damaged row), and why.
struct UnreadableResult {
    std::int64_t id = 0;
    std::string why;
};

// Results as a listing reads them: those that could be read, and those that
// could not.
template <typename Result>
struct Listing {
    std::vector<Result> results;
    std::vector<UnreadableResult> unreadable;
};
using HistoryListing = Listing<record::SavedResult>;
using SummaryListing = Listing<record::ResultSummary>;

// Whose results a listing shows.
struct HostFilter {
    // This machine's results: those with its machine id digest, and those
    // that name no machine (saved before hosts were kept, or anonymously).
    // A machine without a machine id is known by its host name instead.
    std::optional<std::string> machineId;
    std::optional<std::string> thisHostName;
    // Instead: the results of the host of that name, whatever its case.
    std::optional<std::string> hostName;
    bool allHosts = false;  // instead: every host's
};

struct ImportOutcome {
    std::int64_t imported = 0;
    std::int64_t alreadyStored = 0;  // the same content was in the store: skipped
    // Each result's id in the order given: the new one, or the one stored
    // before; and whether it was new.
    std::vector<std::int64_t> ids;
    std::vector<bool> added;
};

// A machine's score for one processor model and mode: the median of its
// ranked results, kept up to date as results are saved.
struct MachineScore {
    std::string machine;  // the machine id, else the host name, else "#" and the result's id
    std::optional<std::string> machineId;
    std::string processor;
    double scoreUs = 0.0;
    std::int64_t results = 0;
    // As its newest ranked result says: a virtual machine's score tells
    // little of its processor, and is ranked beside virtual machines only.
    bool virtualMachine = false;
    std::optional<std::int64_t> newestId;  // of its newest ranked result
    // That result's measuring time and label, read for one model's
    // machines only (MachineScores with a processor).
    std::optional<std::string> newestTakenAt;
    std::optional<std::string> newestLabel;
};

class ResultStore {
public:
    virtual ~ResultStore() = default;

    // The new result's id.
    virtual std::int64_t Save(const measure::Measurement& measurement,
                              const std::optional<std::string>& label) = 0;
    // Newest first, by the time each was measured; `mode` narrows to one mode.
    virtual HistoryListing Newest(int limit, const std::optional<std::string>& mode,
                                  const HostFilter& hosts) = 0;
    // How many results those hosts have.
    virtual std::int64_t Count(const HostFilter& hosts) = 0;
    // Every result, oldest first.
    virtual HistoryListing Everything() = 0;
    // What the rankings need of every result, oldest first.
    virtual SummaryListing Summaries() = 0;
    // All of them or none, in one transaction; a result whose content is
    // stored already is skipped.
    virtual ImportOutcome Import(const std::vector<record::ExportedResult>& results) = 0;
    // Nothing for an unknown id; throws StoreError for one that cannot be read.
    virtual std::optional<StoredResult> Find(std::int64_t id) = 0;
    // Every machine's score in `mode`, or only those of one processor model:
    // one row a machine, whatever the number of results.
    virtual std::vector<MachineScore> MachineScores(
        const std::string& mode, const std::optional<std::string>& processor) = 0;
    // Where the results are kept, for messages.
    virtual std::string Where() const = 0;
};

// Read opens an existing history without writing anything to it, nor
// beside it; Write creates it where it is missing and brings it up to date;
// Serve does as Write for a service that reads and writes it from many
// connections at once, where reading must never hold up a write.
enum class Access { Read, Write, Serve };

// Whether to stop waiting for another program's lock on the history.
using GiveUpWaiting = std::function<bool()>;

// Opens the history at `location`; a lock held by another run is waited for
// up to ten seconds, unless `giveUp` says otherwise. Throws StoreError; a
// database that is not a Pellucor result database, or one of a newer
// Pellucor, is left exactly as it was.
std::unique_ptr<ResultStore> OpenStore(
    const std::string& location, Access access, GiveUpWaiting giveUp = [] { return false; });

// Whether there is a history at `location` to read; throws StoreError
// where that cannot be found out (a folder without access, a link loop).
bool StoreExists(const std::string& location);

// Whether `location` holds a password, which shows to every user of the
// machine (ps) when it is given on the command line.
bool HoldsPassword(const std::string& location);

// What tells one result from another: the SHA-256 of its JSON as this
// version writes it, whatever format it was read from.
std::string ContentDigest(const measure::Measurement& measurement);

// Reads an environment variable, where it is set.
using VariableReader = std::function<std::optional<std::string>(const char*)>;
VariableReader EnvironmentVariables();

// The chosen location, else $PELLUCOR_DATABASE, else
// $XDG_DATA_HOME/pellucor/results.db, else ~/.local/share/pellucor/results.db.
// Throws StoreError where neither HOME nor XDG_DATA_HOME says where that is.
std::string StoreLocation(const std::optional<std::string>& chosen, const VariableReader& variable);

}  // namespace store
