/*
 * Runs one mode and gathers all that belongs to it into a single record. Measure notes the host,
 * system, build and start time, settles the variation to judge by, lets the mode whose name
 * matches do its work, then judges the result and derives the warnings. The order matters: the
 * default variation depends on the system report, and judging needs the complete conditions and
 * both readings of the error counters. The result is a variant over the modes, so the questions
 * put to a finished record go through std::visit.
 */
#include "measure/measurement.h"

#include <ctime>

#include "bench/build_info.h"
#include "sys/thread.h"

namespace measure {
namespace {

// Splits what a mode hands back: its result becomes the variant's alternative, the rest goes to
// the caller's variables, whose types are the same for every mode. Choosing the alternative by
// type compiles only while no two modes share a Result type.
template <typename Mode>
ModeResult MeasureWith(const Request& request, const Machine& machine, const Events& events,
                       Conditions& conditions, std::vector<int>& usedCpus,
                       std::optional<std::chrono::seconds>& warmup) {
    auto measured = Mode::Measure(request, machine, events);
    conditions = std::move(measured.conditions);
    usedCpus = std::move(measured.usedCpus);
    warmup = measured.warmup;
    return ModeResult(std::in_place_type<typename Mode::Result>, std::move(measured.result));
}

}  // namespace

Build ThisBuild() {
    return {.version = bench::Version,
            .engineCompiler = bench::EngineCompiler,
            .engineFlags = bench::EngineFlags,
            .engineDigest = bench::EngineDigest};
}

bool Measurement::Verified() const {
    return std::visit([](const auto& modeResult) { return modeResult.Verified(); }, result);
}

Score Measurement::Headline() const {
    return std::visit([](const auto& modeResult) { return modeResult.Headline(); }, result);
}

Ending Measurement::HowItEnded() const {
    return std::visit([](const auto& modeResult) { return modeResult.HowItEnded(); }, result);
}

Measurement Measure(const ModeInfo& info, const Request& request, const Machine& machine,
                    const Events& events) {
    Measurement measurement;
    measurement.host = machine.host(request.anonymous);
    measurement.system = machine.systemReport();
    measurement.build = ThisBuild();
    const auto started = machine.wallClock();
    measurement.measuredAt = FormatUtc(started);
    // The modes weigh what one round suggests by it before they judge.
    Request resolved = request;
    if (info.measures) {
        resolved.variation =
            request.variation.value_or(DefaultVariation(measurement.system.hypervisor.present));
        measurement.variation = resolved.variation;
    }
    Conditions conditions;
    std::vector<int> usedCpus;
    // Machine error counters are running totals, so only the difference between this reading and
    // the one after the mode has run belongs to the measurement.
    const sys::MachineErrorCounts errorsBefore = machine.readMachineErrors();
    // A series keeps its matrix on the stack of the thread that runs it:
    // where the stack limit leaves too little, the mode runs on a thread of
    // its own, which is raised, pinned and measured in its stead.
    sys::WithStackOf(SeriesStackBytes, [&] {
        if (info.measures && info.asksForRealtime) {
            machine.raisePriority();
            measurement.realtime = machine.realtimeGranted();
        }
        // The name is known only at run time, the mode's type only at compile time, so every mode
        // is visited and the matching one measures. With no match the result would stay the
        // variant's first alternative, so `info` must name a listed mode.
        Registry::ForEach([&]<typename Mode>() {
            if (Mode::Info.name == info.name) {
                measurement.result = MeasureWith<Mode>(resolved, machine, events, conditions,
                                                       usedCpus, measurement.warmup);
            }
        });
    });
    const sys::NewMachineErrors newErrors =
        sys::ErrorsBetween(errorsBefore, machine.readMachineErrors());
    if (info.measures) {
        // Judging holds references, so these locals must outlive the visit. The variation is set
        // under the same condition, info.measures, which makes dereferencing it valid here.
        const Judging judging{conditions, newErrors.machineChecksByCpu, *measurement.variation};
        std::visit([&](auto& result) { result.Judge(judging); }, measurement.result);
        measurement.conditions = conditions;
        measurement.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(machine.wallClock() - started);
    }
    // An empty `realtime` does not equal false, so a refusal is reported only where the mode asked
    // and was denied.
    measurement.warnings =
        Warnings({.system = measurement.system,
                  .usedCpus = usedCpus,
                  .conditions = measurement.conditions ? &*measurement.conditions : nullptr,
                  .realtimeRefused = measurement.realtime == false,
                  .newErrors = newErrors,
                  .variation = measurement.variation ? measurement.variation->relative : 0.0});
    return measurement;
}

std::string FormatUtc(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // A four-digit year gives 20 characters and the terminator, well within the buffer.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace measure
