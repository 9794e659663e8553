/*
 * A signal handler stores the first signal and counts them all, and two functions read those
 * values back; CatchInterrupts must run before either can change.
 */
#include "sys/interrupt.h"

#include <csignal>

namespace sys {
namespace {

volatile std::sig_atomic_t pendingSignal = 0;
volatile std::sig_atomic_t signalCount = 0;

extern "C" void RecordSignal(int signal) {
    // The first request decides the exit status.
    if (pendingSignal == 0) {
        pendingSignal = signal;
    }
    signalCount = signalCount + 1;
}

void Catch(int signal) {
    struct sigaction action {};
    action.sa_handler = RecordSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchInterrupts() {
    Catch(SIGINT);
    Catch(SIGTERM);
}

int PendingInterrupt() {
    return pendingSignal;
}

int InterruptCount() {
    return signalCount;
}

}  // namespace sys
