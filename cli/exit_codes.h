// How both programs end, as scripts and the man pages see it.
#pragma once

namespace cli {

enum ExitCode : int {
    Success = 0,
    // A run computed a wrong result (a CPU failed), a CPU was not tested, or
    // the measurement could not be made; for the window, no display. For
    // outliers: something stands out. For calibrate: a series computed
    // wrongly, or too few of them agreed to keep.
    Failed = 1,
    Usage = 2,  // a misused command line or an unknown result id
    // The result was not saved, the history cannot be read, or a calibration
    // could not be kept.
    StoreFailed = 3,
    OutputFailed = 4,  // what was to be printed could not be written (a full disk, a closed stdout)
    // The results service refused a result or this client (a token, an
    // address): sending it again as it is will not help.
    UploadRefused = 5,
    // The results service could not be reached, failed or was busy: later may do.
    ServerUnreachable = 6,
};

// A stress test or a calibration ended by a signal ends as a shell reports
// that signal; a calibration of 5 series or more is kept all the same.
constexpr int InterruptedBy(int signal) {
    return 128 + signal;
}

}  // namespace cli
