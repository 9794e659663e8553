// pellucor-cli's side of the stress test's journal (record/stress_journal.h):
// telling of a test that ended abruptly, keeping the journal of the test
// that runs, and carrying on the one that ended with --resume.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <variant>

#include "cli/commands/measure.h"
#include "measure/events.h"
#include "measure/machine.h"
#include "measure/mode.h"
#include "record/stress_journal.h"

namespace cli {

// Says once, in a short paragraph on `err`, that the last stress test ended
// abruptly, when, and what was under load then.
void TellOfAnAbruptEnd(const record::StateVariables& variable, std::ostream& err);

// The journal of a stress test while it runs; a test that ends as a test
// ends, whatever its result or error, marks it finished when this goes.
class StressJournal {
public:
    // It replaces the last journal once started, from `first`.
    StressJournal(record::JournalWriter writer, record::JournalSync first, std::ostream& err)
        : writer_(std::move(writer)), first_(std::move(first)), err_(err) {}
    StressJournal(const StressJournal&) = delete;
    StressJournal& operator=(const StressJournal&) = delete;
    ~StressJournal();

    void Start();
    // `events`, and the test's checkpoints and wrong runs into the journal.
    measure::Events Keeping(measure::Events events);

private:
    void Said(int error);

    record::JournalWriter writer_;
    record::JournalSync first_;
    std::ostream& err_;
    bool started_ = false;
    bool failureSaid_ = false;
};

// The journal, not yet started, for the test that `options` ask for; it
// carries on the last one where they say --resume, their request then
// telling how far that got, and the options left out taken from the
// journal. An exit status where it cannot be resumed; nothing where there
// is no place for a journal.
std::variant<std::unique_ptr<StressJournal>, int> OpenStressJournal(
    MeasureCommand::Options& options, const measure::Machine& machine,
    const record::StateVariables& variable, std::ostream& err);

}  // namespace cli
