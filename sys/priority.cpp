#include "sys/priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace sys {
namespace {

constexpr int HighestNice = -20;

// RLIMIT_NICE lets an unprivileged process go down to 20 - limit; root may
// go to -20 whatever the limit says.
int LowestNiceAllowed() {
    if (geteuid() == 0) {
        return HighestNice;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return HighestNice;
    }
    return std::max(HighestNice, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
}

// Linux keeps the nice value per thread, so the whole process means every
// thread that it has at this moment; threads started later inherit it.
void RaiseProcess() {
    const int wanted = LowestNiceAllowed();
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const auto id = static_cast<id_t>(std::stoul(task.path().filename().string()));
        // Asking for less than a thread already has would lower it.
        if (wanted < getpriority(PRIO_PROCESS, id)) {
            setpriority(PRIO_PROCESS, id, wanted);
        }
    }
}

void RaiseCallingThread() {
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
}

}  // namespace

void RaisePriority() {
    RaiseProcess();
    RaiseCallingThread();
}

bool CallingThreadRunsRealtime() {
    int policy = SCHED_OTHER;
    sched_param parameters{};
    if (pthread_getschedparam(pthread_self(), &policy, &parameters) != 0) {
        return false;
    }
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

}  // namespace sys
