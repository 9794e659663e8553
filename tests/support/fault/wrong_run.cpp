#include "tests/support/fault/wrong_run.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fault {
namespace {

// The x87 kernel runs the machine's workload, where its runs are counted.
constexpr std::string_view X87 = "x87";

struct WrongRunAt {
    int run = 0;
    std::optional<int> cpu;
    std::optional<std::string> kernel;  // nothing: a unit of any kernel counts
};

std::optional<WrongRunAt> FromEnvironment() {
    const char* text = std::getenv("PELLUCOR_WRONG_RUN");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    // "avx2:3@1" is cut from the front: the kernel is "avx2", and "3@1" is left, giving run 3 and
    // CPU 1. Without an '@', the whole rest is the run.
    std::string chosen(text);
    WrongRunAt wrong;
    if (const auto colon = chosen.find(':'); colon != std::string::npos) {
        wrong.kernel = chosen.substr(0, colon);
        chosen.erase(0, colon + 1);
    }
    const auto at = chosen.find('@');
    wrong.run = std::stoi(chosen.substr(0, at));
    if (at != std::string::npos) {
        wrong.cpu = std::stoi(chosen.substr(at + 1));
    }
    return wrong;
}

// Runs counted per CPU, or all together; workers of a stress test count at once.
class RunCounter {
public:
    explicit RunCounter(WrongRunAt wrong) : wrong_(std::move(wrong)) {}

    bool ThisRunIsWrong(std::string_view kernel, int cpu) {
        // Runs that do not match are turned away before the count, so they never advance it.
        if ((wrong_.cpu && *wrong_.cpu != cpu) || (wrong_.kernel && *wrong_.kernel != kernel)) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        // Equality makes only the chosen run wrong, not those after it; with no CPU chosen, key 0
        // counts them all.
        return ++runs_[wrong_.cpu ? cpu : 0] == wrong_.run;
    }

private:
    const WrongRunAt wrong_;
    std::mutex mutex_;
    std::map<int, int> runs_;
};

// A kernel's own check found this word wrong by one bit.
measure::kernels::Mismatch OneBitWrong(std::string_view kernel) {
    constexpr std::uint64_t Right = 0x3ff0'0000'0000'0000;
    return {.part = kernel, .word = 45, .expected = Right, .actual = Right ^ 0x10};
}

}  // namespace

measure::Machine WithWrongRun(measure::Machine machine) {
    const auto wrong = FromEnvironment();
    if (!wrong) {
        return machine;
    }
    auto counter = std::make_shared<RunCounter>(*wrong);
    // A CPU's warm-up is no run of the result, which numbers the wrong ones.
    machine.warmUpRun = machine.workload;
    machine.workload = [counter, workload = machine.workload](bench::TBenchMatrix& matrix,
                                                              int cpu) {
        workload(matrix, cpu);
        if (counter->ThisRunIsWrong(X87, cpu)) {
            matrix[123][45] = std::nextafter(matrix[123][45], 0.0);
        }
    };
    machine.checkedUnit = [counter, checked = machine.checkedUnit](
                              std::string_view kernel, int cpu,
                              measure::kernels::UnitResult& result) {
        checked(kernel, cpu, result);
        if (kernel != X87 && counter->ThisRunIsWrong(kernel, cpu)) {
            result.mismatch = OneBitWrong(kernel);
        }
    };
    return machine;
}

}  // namespace fault
