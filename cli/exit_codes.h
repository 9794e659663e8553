// How both programs end, as scripts and the man pages see it.
#pragma once

namespace cli {

enum ExitCode : int {
    Success = 0,
    // A run computed a wrong result (a CPU failed), a CPU was not tested, or
    // the measurement could not be made; for the window, no display. For
    // outliers: something stands out.
    Failed = 1,
    Usage = 2,         // a misused command line or an unknown result id
    StoreFailed = 3,   // the result was not saved, or the history cannot be read
    OutputFailed = 4,  // what was to be printed could not be written (a full disk, a closed stdout)
    // The results service refused a result or this client (a token, an
    // address): sending it again as it is will not help.
    UploadRefused = 5,
    // The results service could not be reached, failed or was busy: later may do.
    ServerUnreachable = 6,
};

// A stress test ended by a signal ends as a shell reports that signal.
constexpr int InterruptedBy(int signal) {
    return 128 + signal;
}

}  // namespace cli
