// Each case raises the priority in a forked child, so the test process
// itself keeps its normal scheduling.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "sys/priority.h"

namespace {

// A user without root's rights, which the child becomes when the tests run as root.
constexpr uid_t Nobody = 65534;

// Runs `check` in a child process; true when the child reported success.
bool InChild(const std::function<bool()>& check) {
    const pid_t child = fork();
    if (child == 0) {
        // _exit ends the child here, so it neither goes on to run the remaining tests nor flushes
        // output buffers copied from the parent.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal did not exit normally, so a crash inside `check` counts as a
    // failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RaisePriority, AsRootTheThreadRunsAtFifoMaximumAndNiceIsLowest) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to be granted real-time scheduling";
    }
    EXPECT_TRUE(InChild([] {
        sys::RaisePriority();
        int policy = SCHED_OTHER;
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &policy, &parameters);
        return policy == SCHED_FIFO &&
               parameters.sched_priority == sched_get_priority_max(SCHED_FIFO) &&
               getpriority(PRIO_PROCESS, 0) == -20 && sys::CallingThreadRunsRealtime();
    }));
}

TEST(RaisePriority, UnprivilegedIsRefusedSilentlyAndCarriesOn) {
    EXPECT_TRUE(InChild([] {
        // Root has to be given up before the priority is raised, or the request would be granted.
        // A failed setuid fails the test, since the rest would then prove nothing.
        if (geteuid() == 0 && setuid(Nobody) != 0) {
            return false;
        }
        // Zero limits also shut out a user whom the system's settings would otherwise allow
        // real-time or a lower nice value.
        const rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);
        setrlimit(RLIMIT_NICE, &none);
        sys::RaisePriority();
        return !sys::CallingThreadRunsRealtime();
    }));
}

TEST(CallingThreadRunsRealtime, IsFalseAtNormalScheduling) {
    // This runs in the test process itself, so it relies on the tests above raising the priority
    // only in their children.
    EXPECT_FALSE(sys::CallingThreadRunsRealtime());
}

}  // namespace
