// A measurement kept in the history with --save, after it was printed.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"
#include "measure/measurement.h"

namespace cli {

// Taken before the result is printed: from then on Ctrl-C ends a wait for
// another run's lock rather than the program, since the result is out.
struct InterruptsBefore {
    int pending = 0;
    int count = 0;
};

InterruptsBefore ReadyForSaving(const Console& console);

// The measurement is on the screen already: a failure to save loses
// nothing, it only says why. The exit status.
int Save(const measure::Measurement& measurement, const std::optional<std::string>& label,
         InterruptsBefore before, const Context& context);

}  // namespace cli
