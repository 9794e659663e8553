/*
 * Ties a running stress test to its journal. OpenStressJournal makes a plan from the request or,
 * to resume, takes the plan, the last sync and the resume point from the journal already there;
 * the object it gives back is not yet started. After Start, the callbacks that Keeping wraps pass
 * checkpoints and wrong runs to the one writer, and the destructor finishes the journal. What
 * Start, Sync and Finish return goes through Said, which reports the first failure alone.
 */
#include "cli/stress_journal.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/exit_codes.h"
#include "cli/program.h"
#include "measure/stress.h"
#include "sys/translation.h"

namespace cli {
namespace {

record::JournalPlan PlanOf(const measure::Request& request, const measure::Machine& machine) {
    return {.started = machine.wallClock(),
            .planned = request.stressDuration,
            .cycle = request.cycle,
            .stopOnError = request.stopOnError,
            .kernels = measure::StressKernelNames(request, machine),
            .cpus = machine.CpuNumbers()};
}

}  // namespace

void TellOfAnAbruptEnd(const record::StateVariables& variable, std::ostream& err) {
    if (const auto notice = record::AbruptEndToTell(variable)) {
        err << Program << ": " << *notice << '\n';
    }
}

void StressJournal::Start() {
    // Set before the write is tried, so the destructor calls Finish even where Start gave an
    // error.
    started_ = true;
    Said(writer_.Start(first_));
}

StressJournal::~StressJournal() {
    if (started_) {
        Said(writer_.Finish());
    }
}

measure::Events StressJournal::Keeping(measure::Events events) {
    // `told` holds the earlier handler, captured before the member is replaced, so the wrapper
    // calls that one and not itself. The lambda also keeps `this`: the returned events must not be
    // called once this object is gone.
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
    if (error == 0 || failureSaid_) {
        return;
    }
    failureSaid_ = true;
    // Here the error means that another process holds the journal, so the message names that
    // instead of the system's error text.
    if (error == EWOULDBLOCK) {
        fmt::print(err_,
                   fmt::runtime(_("{}: another stress test is running and keeps the journal {}; "
                                  "this one keeps none\n")),
                   Program, writer_.Path().string());
        return;
    }
    fmt::print(err_, fmt::runtime(_("{}: cannot keep the stress test's journal {}: {}\n")), Program,
               writer_.Path().string(), std::strerror(error));
}

std::variant<std::unique_ptr<StressJournal>, int> OpenStressJournal(
    measure::Request& request, bool resume, const measure::Machine& machine,
    const record::StateVariables& variable, std::ostream& err) {
    const auto path = record::JournalPath(variable);
    record::JournalPlan plan = PlanOf(request, machine);
    if (!path) {
        if (resume) {
            err << Program << ": "
                << _("no stress test to resume: neither HOME nor XDG_STATE_HOME is set") << '\n';
            return Usage;
        }
        // A null pointer and not an exit status: a new test can run without a journal, while one
        // to be resumed has nothing to go on from.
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
        // Judged against the plan of the present request, so this has to come before `plan` is
        // overwritten below.
        if (const auto why = record::WhyNotResumable(*path, *journal, plan)) {
            err << Program << ": " << *why << '\n';
            return Usage;
        }
        request.resume = record::ResumePoint(*journal);
        // The old plan is carried on whole, its start time included, in place of the one just
        // made.
        plan = journal->plan;
        first = journal->last;
    }
    return std::make_unique<StressJournal>(record::JournalWriter(*path, plan), std::move(first),
                                           err);
}

}  // namespace cli
