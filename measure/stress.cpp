/*
 * Turns a request into a stress plan, has it run and completes the result. KernelsFor settles the
 * kernels for the name listing, the refusal and the measuring alike, so the three start from the
 * same choice for the same request and machine. PlanOf joins that choice with the CPUs, times and
 * sizes, and stress::Test carries the plan out. Refusal is to be asked first, as Measure itself
 * repeats only the kernel check.
 */
#include "measure/stress.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "measure/kernel_sizes.h"
#include "measure/stress/plan.h"
#include "measure/stress/test.h"
#include "measure/stress_kernels.h"
#include "sys/translation.h"

namespace measure {
namespace {

using std::chrono::milliseconds;

KernelChoice KernelsFor(const Request& request, const Machine& machine) {
    return ChooseKernels(request.kernels.empty() ? machine.stressKernels : request.kernels,
                         machine.features);
}

stress::Plan PlanOf(const Request& request, const Machine& machine, const KernelChoice& kernels) {
    stress::Plan plan{.cpus = machine.CpuNumbers(),
                      .duration = request.stressDuration,
                      .stopOnError = request.stopOnError,
                      .bursts = request.bursts,
                      .kernels = kernels.chosen};
    // Set before the sizes, since plan.cycle decides whether the memory is split for one CPU or
    // for all of them.
    if (request.cycle) {
        plan.cycle = *request.cycle;
    }
    // One CPU at a time, one memory kernel has the whole share.
    plan.sizes = KernelSizesFor(request, machine, plan.cycle ? 1 : plan.cpus.size());
    if (request.resume) {
        // Of 600 s asked, a test stopped after 450 s has 150 s left; one that already ran longer
        // gets zero, not a negative time.
        plan.duration = std::max(milliseconds{}, plan.duration - request.resume->elapsed);
        // Points into the request, which must therefore outlive the plan.
        plan.resume = &*request.resume;
    }
    return plan;
}

}  // namespace

std::vector<std::string> StressKernelNames(const Request& request, const Machine& machine) {
    std::vector<std::string> names;
    for (const kernels::KernelEntry* entry : KernelsFor(request, machine).chosen) {
        names.emplace_back(entry->name);
    }
    return names;
}

std::optional<std::string> StressMode::Refusal(const Request& request, const Machine& machine) {
    if (auto memory = MemoryRefusal(request, machine)) {
        return memory;
    }
    if (auto refusal = KernelsFor(request, machine).refusal) {
        return refusal;
    }
    // A resumed test tests first the CPUs it had left, for the time it had left.
    if (!request.cycle || request.resume) {
        return std::nullopt;
    }
    const auto cpus = static_cast<std::int64_t>(machine.cpus.size());
    // At 10 s a turn, 60 s gives 6 turns: 8 CPUs are refused and 80 s is asked for.
    const auto turns = request.stressDuration / *request.cycle;
    if (turns >= cpus) {
        return std::nullopt;
    }
    return fmt::format(
        fmt::runtime(_("--stress {}s with --cycle {}s reaches only {} of the {} CPUs: give "
                       "--stress at least {}s")),
        request.stressDuration.count(), request.cycle->count(), turns, cpus,
        request.cycle->count() * cpus);
}

Measured<StressResult> StressMode::Measure(const Request& request, const Machine& machine,
                                           const Events& events) {
    const KernelChoice kernels = KernelsFor(request, machine);
    if (kernels.refusal) {
        throw CannotMeasure(*kernels.refusal);
    }
    for (const std::string& skipped : kernels.skipped) {
        events.kernelNote(skipped);
    }
    const stress::Plan plan = PlanOf(request, machine, kernels);
    machine.catchInterrupts();
    stress::Test test(plan, machine, events);
    test.Run();
    events.measuringEnded();
    if (const auto shortfall = test.Shortfall()) {
        events.kernelNote(*shortfall);
    }
    // Comes after measuringEnded, so the retest is no part of the measuring announced, and before
    // Result, which is read once the retest is over.
    test.RetestWhereWrong();
    Measured<StressResult> measured{
        .result = test.Result(), .conditions = test.ConditionsOfTheTest(), .usedCpus = plan.cpus};
    // The whole time asked for, not plan.duration, which a resumed test has cut down to the
    // remainder.
    measured.result.planned = request.stressDuration;
    measured.result.cycle = request.cycle;
    measured.result.stopOnError = request.stopOnError;
    measured.result.resumed = request.resume.has_value();
    measured.result.lackedKernels = kernels.lacked;
    for (const StressCpuResult& cpu : measured.result.cpus) {
        if (!cpu.pinned) {
            events.pinRefused(cpu.cpu);
        }
    }
    return measured;
}

}  // namespace measure
