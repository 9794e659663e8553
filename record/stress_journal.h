// The journal of a stress test: what the test is and, about once a second,
// what it has verified so far and which CPUs are under load, kept on disk
// so that a test that ends with the machine (a freeze, a reset) is not lost.
// The next start of either program tells of such an end once; a test with
// --resume carries it on.
//
// It is a framed log (sys/framed_log.h): a record of the plan, then one
// record per sync, each whole, so that a torn last write loses one second at
// most and the record before it stands. It is started afresh with the plan
// and the last sync alone whenever it grows past a bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measure/events.h"
#include "measure/mode.h"
#include "sys/framed_log.h"

namespace record {

// Reads an environment variable, where it is set.
using StateVariables = std::function<std::optional<std::string>(const char*)>;

// Where the programs keep their state: $PELLUCOR_STATE_DIR, else
// $XDG_STATE_HOME/pellucor, else ~/.local/state/pellucor; nothing where none
// of them says where.
std::optional<std::filesystem::path> StateDirectory(const StateVariables& variable);

// The journal in the state directory.
std::optional<std::filesystem::path> JournalPath(const StateVariables& variable);

// What the test was asked to be, on which CPUs, and what was to be done
// with its result: all that --resume takes from it.
struct JournalPlan {
    std::chrono::system_clock::time_point started;
    std::chrono::seconds planned{};
    std::optional<std::chrono::seconds> cycle;
    bool stopOnError = false;
    std::vector<std::string> kernels;
    std::vector<int> cpus;
    std::optional<std::uint64_t> memoryBytes;  // nothing: the default share
    bool bursts = false;
    bool save = false;
    std::optional<std::string> label;

    // The same test, whatever is done with its result.
    bool operator==(const JournalPlan& other) const;
};

struct JournalCpu {
    int cpu = 0;
    std::string kernel;
    measure::CpuTurn turn = measure::CpuTurn::Waiting;
    measure::StressCpuCounts counts;
};

// How the test stood at one sync.
struct JournalSync {
    std::chrono::system_clock::time_point at;
    std::chrono::milliseconds elapsed{};
    std::optional<int> inTurn;  // one CPU at a time: the CPU whose turn it was
    std::vector<JournalCpu> cpus;
    std::vector<measure::WrongRun> wrongRuns;  // every one so far

    // Nothing verified yet: every CPU waits, or, all at once, runs.
    static JournalSync Before(const JournalPlan& plan);
};

struct Journal {
    JournalPlan plan;
    JournalSync last;
    bool finished = false;  // the test ended as a test ends, whatever its result
    bool told = false;      // its abrupt end has been told

    // The CPUs under load at the last sync, with their kernels.
    std::vector<JournalCpu> UnderLoad() const;
};

// The journal at `path`: its plan and the last sync that was written whole;
// nothing where there is none or it is not one.
std::optional<Journal> ReadJournal(const std::filesystem::path& path);

// The first figure of the journal that no test of its plan could have
// reached (a hand-edited or damaged journal), in words; nothing where every
// one could.
std::optional<std::string> BeyondItsPlan(const Journal& journal);

// A journal that a running test keeps has not ended at all.
bool EndedAbruptly(const std::filesystem::path& path, const Journal& journal);

// Notes in the journal that its abrupt end has been told: the errno, or 0.
int MarkTold(const std::filesystem::path& path);

// Keeps a test's journal; every write is synced before it returns.
class JournalWriter {
public:
    JournalWriter(std::filesystem::path path, JournalPlan plan);

    // A new journal in place of the last one, from `first`: the errno, or 0.
    int Start(const JournalSync& first);
    int Sync(const measure::StressProgress& progress);
    void Note(const measure::WrongRun& wrongRun) { wrongRuns_.push_back(wrongRun); }
    int Finish();
    const std::filesystem::path& Path() const { return log_.Path(); }
    // The files it replaced that were not its user's own, each with why.
    const std::vector<std::string>& Replaced() const { return log_.Replaced(); }

private:
    // The journal anew: the plan, the last sync and `then`.
    int Restart(const std::vector<std::string>& then);
    int Appended(const std::string& record);

    sys::FramedLog log_;
    JournalPlan plan_;
    std::string planRecord_;
    std::string lastSync_;
    std::vector<measure::WrongRun> wrongRuns_;
    // A write failed, perhaps half done: what follows it could not be read.
    bool broken_ = false;
};

// One short paragraph for a person: when the test ended and what was under
// load then.
std::string AbruptEndNotice(const Journal& journal);

// The notice of a last stress test that ended abruptly and has not been
// told of yet, marked told as it is handed out; nothing otherwise, nor
// where it cannot be marked (a folder this user cannot write to), since it
// would be told again at every start. Both programs tell it once, and the
// journal stays for --resume.
std::optional<std::string> AbruptEndToTell(const StateVariables& variable);

// Why a test asked for as `asked` cannot carry on the journal's at `path`,
// in one line; nothing where it can. `asked` holds the journal's options
// where the command line left them out, so any difference is one given
// again otherwise.
std::optional<std::string> WhyNotResumable(const std::filesystem::path& path,
                                           const Journal& journal, const JournalPlan& asked);

// What the journal's test had verified, for the test that carries it on.
measure::StressResume ResumePoint(const Journal& journal);

}  // namespace record
