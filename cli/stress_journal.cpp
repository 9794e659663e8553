/*
 * Keeps a journal of a stress test while it runs, and takes an interrupted test's options and
 * position back from it. OpenStressJournal prepares the journal or refuses to resume; Start then
 * writes the first state, the events wrapped by Keeping pass progress and wrong runs to the
 * writer, and the destructor finishes the journal. Those events point back to the StressJournal,
 * so it must outlive them.
 */
#include "cli/stress_journal.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cerrno>
#include <string>

#include "cli/exit_codes.h"
#include "cli/program.h"
#include "measure/stress.h"
#include "sys/framed_log.h"
#include "sys/translation.h"

namespace cli {
namespace {

// Describes the test as it will run: kernels and CPUs are resolved for this machine, not copied as
// typed. Each call takes the current time as the start, so a resumed test has to put the original
// one back.
record::JournalPlan PlanOf(const MeasureCommand::Options& options,
                           const measure::Machine& machine) {
    const measure::Request& request = options.request;
    return {.started = machine.wallClock(),
            .planned = request.stressDuration,
            .cycle = request.cycle,
            .stopOnError = request.stopOnError,
            .kernels = measure::StressKernelNames(request, machine),
            .cpus = machine.CpuNumbers(),
            .memoryBytes = request.memoryBytes,
            .bursts = request.bursts,
            .save = options.save,
            .label = options.label};
}

// The interrupted test's options where the command line left them out, so
// that what it gives again can only agree or differ. Saving may be asked
// for where the interrupted test was not to be saved.
void TakeLeftOut(const record::JournalPlan& plan, MeasureCommand::Options& options) {
    // The duration is not taken over: the request's own stays as it is.
    measure::Request& request = options.request;
    if (!request.cycle) {
        request.cycle = plan.cycle;
    }
    if (request.kernels.empty()) {
        request.kernels = plan.kernels;
    }
    if (!request.memoryBytes) {
        request.memoryBytes = plan.memoryBytes;
    }
    // The bursts alone do not show whether a pattern was asked for, so a flag of its own says so.
    if (!options.patternGiven) {
        request.bursts = plan.bursts;
    }
    // A flag that is off looks the same as one left out, so resuming can switch these two on but
    // never off.
    request.stopOnError = request.stopOnError || plan.stopOnError;
    options.save = options.save || plan.save;
    if (!options.label) {
        options.label = plan.label;
    }
}

}  // namespace

void TellOfAnAbruptEnd(const record::StateVariables& variable, std::ostream& err) {
    if (const auto notice = record::AbruptEndToTell(variable)) {
        err << Program << ": " << *notice << '\n';
    }
}

void StressJournal::Start() {
    // Set before the write, so that the destructor calls Finish even where this first write
    // failed.
    started_ = true;
    Said(writer_.Start(first_));
    for (const std::string& replaced : writer_.Replaced()) {
        fmt::print(err_,
                   fmt::runtime(_("{}: {} was not this user's own file; the stress test keeps its "
                                  "journal in a new one\n")),
                   Program, replaced);
    }
}

StressJournal::~StressJournal() {
    if (started_) {
        Said(writer_.Finish());
    }
}

measure::Events StressJournal::Keeping(measure::Events events) {
    // Each lambda keeps a copy of the callback it replaces, taken before the assignment, and calls
    // it first, so the user is told before the journal is written. Both callbacks must be set:
    // calling an empty std::function throws.
    events.stressCheckpoint =
        [this, told = events.stressCheckpoint](const measure::StressProgress& progress) {
            told(progress);
            Said(writer_.Sync(progress));
        };
    events.wrongRun = [this, told = events.wrongRun](const measure::WrongRun& wrongRun) {
        told(wrongRun);
        writer_.Note(wrongRun);
    };
    return events;
}

// A journal that cannot be written costs the test nothing but the journal:
// said once, and tried again at every sync.
void StressJournal::Said(int error) {
    // One flag covers Start, every sync and Finish, so a later failure stays silent even if its
    // cause is another.
    if (error == 0 || failureSaid_) {
        return;
    }
    failureSaid_ = true;
    if (error == EWOULDBLOCK) {
        fmt::print(err_,
                   fmt::runtime(_("{}: another stress test is running and keeps the journal {}; "
                                  "this one keeps none\n")),
                   Program, writer_.Path().string());
        return;
    }
    fmt::print(err_, fmt::runtime(_("{}: cannot keep the stress test's journal {}: {}\n")), Program,
               writer_.Path().string(), sys::WhyFramedLogNotKept(writer_.Path(), error));
}

std::variant<std::unique_ptr<StressJournal>, int> OpenStressJournal(
    MeasureCommand::Options& options, const measure::Machine& machine,
    const record::StateVariables& variable, std::ostream& err) {
    const bool resume = options.resume;
    const auto path = record::JournalPath(variable);
    record::JournalPlan plan = PlanOf(options, machine);
    // Without a place for the journal a new test still runs, and the null pointer tells the caller
    // that none is kept. Resuming has nothing to start from, so there it is a usage error.
    if (!path) {
        if (resume) {
            err << Program << ": "
                << _("no stress test to resume: neither HOME nor XDG_STATE_HOME is set") << '\n';
            return Usage;
        }
        return nullptr;
    }
    record::JournalSync first = record::JournalSync::Before(plan);
    if (resume) {
        const auto journal = record::ReadJournal(*path);
        if (!journal) {
            fmt::print(err,
                       fmt::runtime(_("{}: no stress test to resume: there is no journal {}\n")),
                       Program, path->string());
            return Usage;
        }
        // Must come before the comparison, or each option left out would count as a difference
        // from the interrupted test. It changes the caller's options even when the test is then
        // refused.
        TakeLeftOut(journal->plan, options);
        if (const auto why = record::WhyNotResumable(*path, *journal, PlanOf(options, machine))) {
            err << Program << ": " << *why << '\n';
            return Usage;
        }
        options.request.resume = record::ResumePoint(*journal);
        // Built again because the options have changed since the first plan. The start time and
        // the last synced state come from the old journal, so the test goes on as the same one and
        // does not begin at zero.
        plan = PlanOf(options, machine);
        plan.started = journal->plan.started;
        first = journal->last;
    }
    return std::make_unique<StressJournal>(record::JournalWriter(*path, plan), std::move(first),
                                           err);
}

}  // namespace cli
