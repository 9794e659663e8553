// The exit status of what was done, as scripts see it (see exit_codes.h).
#pragma once

#include <iosfwd>

#include "cli/exit_codes.h"
#include "measure/measurement.h"

namespace cli {

// A measurement's: interrupted, a CPU left untested (said on `err`), or
// whether every run computed the known-good result.
int ExitCodeOf(const measure::Measurement& measurement, std::ostream& err);

// `exitCode`, unless what was printed on `out` could not be written: output
// that no one saw is a failure, not a success.
int Delivered(std::ostream& out, std::ostream& err, int exitCode);

// Of two outcomes, the earlier failure: a wrong result or an interruption
// says more than a file that could not be written, or a failure to save.
constexpr int FirstFailure(int earlier, int later) {
    return earlier != Success ? earlier : later;
}

}  // namespace cli
