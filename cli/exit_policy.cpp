/*
 * Settles the exit status from how a measurement ended and whether its output got out, printing
 * the reason for an untested CPU or a failed write.
 */
#include "cli/exit_policy.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "cli/exit_codes.h"
#include "cli/program.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace cli {

int ExitCodeOf(const measure::Measurement& measurement, std::ostream& err) {
    const measure::Ending ending = measurement.HowItEnded();
    // A signal outranks the other outcomes: signal 2 gives 130 even where CPUs were left untested.
    if (ending.interruptedBy) {
        return InterruptedBy(*ending.interruptedBy);
    }
    if (!ending.untestedCpus.empty()) {
        fmt::print(
            err, fmt::runtime(_("{}: CPU {} was not tested: the test ended before it ran there\n")),
            Program, sys::FormatCpuList(ending.untestedCpus));
        return Failed;
    }
    return measurement.Verified() ? Success : Failed;
}

int Delivered(std::ostream& out, std::ostream& err, int exitCode) {
    // Buffered output may fail only when flushed; a failure recorded earlier on the stream shows
    // here too.
    if (out.flush()) {
        return exitCode;
    }
    fmt::print(err, fmt::runtime(_("{}: the output could not be written: {}\n")), Program,
               std::strerror(errno));
    return exitCode == Success ? OutputFailed : exitCode;
}

}  // namespace cli
