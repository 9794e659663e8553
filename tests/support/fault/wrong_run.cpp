#include "tests/support/fault/wrong_run.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fault {
namespace {

struct WrongRunAt {
    int run = 0;
    std::optional<int> cpu;
};

std::optional<WrongRunAt> FromEnvironment() {
    const char* text = std::getenv("PELLUCOR_WRONG_RUN");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const std::string chosen(text);
    const auto at = chosen.find('@');
    WrongRunAt wrong{.run = std::stoi(chosen.substr(0, at))};
    if (at != std::string::npos) {
        wrong.cpu = std::stoi(chosen.substr(at + 1));
    }
    return wrong;
}

// Runs counted per CPU, or all together; workers of a stress test count at once.
class RunCounter {
public:
    explicit RunCounter(WrongRunAt wrong) : wrong_(wrong) {}

    bool ThisRunIsWrong(int cpu) {
        if (wrong_.cpu && *wrong_.cpu != cpu) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        return ++runs_[wrong_.cpu ? cpu : 0] == wrong_.run;
    }

private:
    const WrongRunAt wrong_;
    std::mutex mutex_;
    std::map<int, int> runs_;
};

}  // namespace

measure::Machine WithWrongRun(measure::Machine machine) {
    const auto wrong = FromEnvironment();
    if (!wrong) {
        return machine;
    }
    auto counter = std::make_shared<RunCounter>(*wrong);
    machine.workload = [counter, workload = machine.workload](bench::TBenchMatrix& matrix,
                                                              int cpu) {
        workload(matrix, cpu);
        if (counter->ThisRunIsWrong(cpu)) {
            matrix[123][45] = std::nextafter(matrix[123][45], 0.0);
        }
    };
    return machine;
}

}  // namespace fault
