// Ctrl-C and SIGTERM as a request to finish, for work that must end with
// its summary rather than die in the middle of it.
#pragma once

namespace sys {

// From now on SIGINT and SIGTERM are recorded instead of ending the
// process; a second one changes nothing, so the summary is never lost.
void CatchInterrupts();

// The signal that asked the process to finish, or 0 while none has.
int PendingInterrupt();

// How many interrupts have come since CatchInterrupts: a wait that begins
// after the first can still be ended by the next.
int InterruptCount();

}  // namespace sys
