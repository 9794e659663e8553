/*
 * Saves a measurement and tells an interrupt that cut the saving short from a failure of the
 * store. ReadyForSaving must run first, since Save compares the interrupts it sees with that
 * snapshot. Save then opens the store for writing, and each way out prints one message and returns
 * an exit status.
 */
#include "cli/saving.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

#include "cli/exit_codes.h"
#include "cli/program.h"
#include "sys/interrupt.h"
#include "sys/translation.h"

namespace cli {

InterruptsBefore ReadyForSaving(const Console& console) {
    // Read before catchInterrupts is called, so that a signal already pending counts as older than
    // the saving.
    const InterruptsBefore before{console.machine.pendingInterrupt(), sys::InterruptCount()};
    console.machine.catchInterrupts();
    return before;
}

int Save(const measure::Measurement& measurement, const std::optional<std::string>& label,
         InterruptsBefore before, const Context& context) {
    // Compares counts, so an earlier interrupt does not end the wait: with a count of 1 in the
    // snapshot, this turns true at 2.
    const auto interrupted = [before] { return sys::InterruptCount() != before.count; };
    try {
        const auto store = store::OpenStore(
            store::StoreLocation(context.shared.database, context.console.variable),
            store::Access::Write, interrupted);
        const auto id = store->Save(measurement, label);
        // Where() shows no password a database URI may hold.
        const std::string location = store->Where();
        // In JSON mode stdout holds the one object alone.
        if (context.shared.json) {
            fmt::print(context.err, fmt::runtime(_("{}: saved as result {} in {}\n")), Program, id,
                       location);
        } else {
            fmt::print(context.out, fmt::runtime(_("Saved as result {} in {}\n")), id, location);
        }
        return Success;
    } catch (const store::StoreError& error) {
        // An interrupt that was pending before the saving does not explain this failure, so the
        // store's own message is printed then.
        if (const int signal = context.console.machine.pendingInterrupt();
            before.pending == 0 && signal != 0) {
            fmt::print(context.err, fmt::runtime(_("{}: the result was not saved: interrupted\n")),
                       Program);
            return InterruptedBy(signal);
        }
        fmt::print(context.err, fmt::runtime(_("{}: the result was not saved: {}\n")), Program,
                   error.what());
        return StoreFailed;
    }
}

}  // namespace cli
