/*
 * Watches a series from outside its timed runs and turns paired readings of counters into clock,
 * power and energy figures. WatchThisMachine finds the sources once and shares them among the
 * watches it makes, one for each series. A MachineWatch takes its first readings when constructed,
 * samples the temperature between runs, and compares closing readings with the first ones in End.
 * The looks in between keep their own last readings, so they leave End's span over the whole
 * series untouched. A source that cannot be read leaves its figure empty.
 */
#include "measure/observation.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "sys/cpu_clock.h"
#include "sys/energy.h"
#include "sys/temperature.h"

namespace measure {
namespace {

// Negative: wherever the scheduler put the thread (UnpinnedCpu).
bool Unpinned(int cpu) {
    return cpu < 0;
}

// For example, 4.56789 becomes 4567.89, rounds to 4568 and comes back as 4.568.
double ToThousandths(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

struct Sources {
    sys::Root root;
    std::function<std::int64_t()> clockNs;
    sys::ClockSource clock = sys::ClockSource::DependentAdds;
    ClockReaders readers;
    std::vector<sys::TemperatureSensor> sensors;
    std::vector<sys::EnergyCounter> counters;
};

// Tries each source by using it: the counter opened here is dropped at once, and APERF is probed
// on CPU 0 on behalf of all CPUs.
sys::ClockSource BestClockSource(const ClockReaders& readers) {
    if (readers.openCycleCounter()) {
        return sys::ClockSource::CycleCounter;
    }
    if (readers.msr(0, sys::AperfMsr)) {
        return sys::ClockSource::Aperf;
    }
    return sys::ClockSource::DependentAdds;
}

// A counter of the CPU's cycles read at both ends of the series, or the
// chain run at both ends where there is none.
class ClockWatch {
public:
    ClockWatch(const Sources& sources, int cpu) : sources_(sources), cpu_(cpu) {
        // APERF belongs to one CPU, and an unpinned thread may start on one and end on another, so
        // two readings could not be subtracted; the chain serves instead.
        source_ = Unpinned(cpu) && sources.clock == sys::ClockSource::Aperf
                      ? sys::ClockSource::DependentAdds
                      : sources.clock;
        // Opened anew for each watch, since a counter follows the thread that opened it. It must
        // be in place before the first Read below.
        if (source_ == sys::ClockSource::CycleCounter) {
            counter_ = sources.readers.openCycleCounter();
        }
        start_ = Read();
    }

    // A short chain where there is no counter: a tenth of a series' cost.
    std::optional<double> SinceLastLook() {
        if (source_ == sys::ClockSource::DependentAdds) {
            return ToThousandths(
                sys::BestDependentAddsGhz(sources_.clockNs, sys::DefaultChainAdds / 10));
        }
        const auto now = Read();
        // The first look measures from the start of the series, later ones from the look before. A
        // failed reading is stored as empty, so the look after it measures from the start again.
        const auto last = std::exchange(lastLook_, now);
        const auto& from = last ? last : start_;
        if (!from || !now) {
            return std::nullopt;
        }
        const auto ghz = sys::GhzBetween(from->count, now->count, from->ns, now->ns);
        return ghz ? std::optional(ToThousandths(*ghz)) : std::nullopt;
    }

    std::optional<CpuClock> End() {
        const auto end = Read();
        if (!start_ || !end) {
            return std::nullopt;
        }
        // The chain yields a clock speed at each end, which are averaged: 4.0 and 4.4 GHz give
        // 4.2. Counters yield one figure from the counts and times between the ends.
        const auto ghz = source_ == sys::ClockSource::DependentAdds
                             ? std::optional((start_->ghz + end->ghz) / 2.0)
                             : sys::GhzBetween(start_->count, end->count, start_->ns, end->ns);
        if (!ghz) {
            return std::nullopt;
        }
        return CpuClock{std::string(sys::ClockSourceName(source_)), ToThousandths(*ghz)};
    }

private:
    // Counters fill count and ns, the chain fills ghz alone; source_ tells which fields hold a
    // reading.
    struct Reading {
        std::uint64_t count = 0;
        std::int64_t ns = 0;
        double ghz = 0.0;
    };

    std::optional<Reading> Read() const {
        switch (source_) {
        case sys::ClockSource::CycleCounter:
            return Counted(counter_ ? (*counter_)() : std::nullopt, sources_.readers.threadCpuNs);
        case sys::ClockSource::Aperf:
            // APERF counts the CPU's cycles whichever thread runs, so it is paired with the
            // machine's clock and not with the thread's CPU time.
            return Counted(sources_.readers.msr(cpu_, sys::AperfMsr), sources_.clockNs);
        case sys::ClockSource::DependentAdds:
            return Reading{.ghz = sys::BestDependentAddsGhz(sources_.clockNs)};
        }
        return std::nullopt;
    }

    // The count is read before the time at both ends, so the short delay between the two largely
    // cancels in the difference.
    static std::optional<Reading> Counted(std::optional<std::uint64_t> count,
                                          const std::function<std::int64_t()>& clockNs) {
        if (!count) {
            return std::nullopt;
        }
        return Reading{.count = *count, .ns = clockNs()};
    }

    const Sources& sources_;
    int cpu_;
    sys::ClockSource source_;
    std::optional<CycleCounterReader> counter_;
    std::optional<Reading> start_;
    std::optional<Reading> lastLook_;
};

// Sensors that fail to read are skipped, and the critical temperature returned is that of the
// hottest sensor, not the lowest of all.
std::optional<sys::CpuTemperature> HottestOfAll(const Sources& sources) {
    std::optional<sys::CpuTemperature> hottest;
    for (const auto& sensor : sources.sensors) {
        const auto celsius = sys::ReadTemperatureC(sources.root, sensor);
        if (celsius && (!hottest || *celsius > hottest->celsius)) {
            hottest = sys::CpuTemperature{*celsius, sensor.criticalC};
        }
    }
    return hottest;
}

class MachineWatch : public SeriesWatch {
public:
    // Members are initialised in the order they are declared, so the clock's first reading,
    // perhaps a whole chain of adds, is over before the energy span opens.
    MachineWatch(std::shared_ptr<const Sources> sources, int cpu)
        : sources_(std::move(sources)),
          cpu_(cpu),
          clock_(*sources_, cpu),
          energy_(sys::ReadEnergy(sources_->root, sources_->counters, sources_->clockNs())) {
        SampleTemperature();
    }

    void BetweenRuns() override { SampleTemperature(); }

    std::optional<double> GhzSinceLastLook() override { return clock_.SinceLastLook(); }

    std::optional<double> TemperatureNow() override {
        const auto now = CurrentTemperature();
        return now ? std::optional(now->celsius) : std::nullopt;
    }

    std::optional<double> WattsSinceLastLook() override {
        auto now = sys::ReadEnergy(sources_->root, sources_->counters, sources_->clockNs());
        const auto last = std::exchange(lastEnergy_, now);
        return Watts(last ? *last : energy_, now);
    }

    Observation End(int runs) override {
        // The clock is closed first, so that reading the energy and temperature files falls
        // outside its span.
        Observation observed{.clock = clock_.End()};
        const auto energyEnd =
            sys::ReadEnergy(sources_->root, sources_->counters, sources_->clockNs());
        SampleTemperature();
        if (hottest_) {
            observed.maxTemperatureC = hottest_->celsius;
            observed.criticalTemperatureC = hottest_->criticalC;
        }
        const auto uj = sys::PackagesEnergyUj(sources_->counters, energy_, energyEnd);
        observed.packageWatts = Watts(energy_, energyEnd);
        // Without runs there is nothing to divide by. With 90,000,000 microjoules over 20 runs,
        // this gives 4.5 joules a run.
        if (uj && runs > 0) {
            observed.joulesPerRun = ToThousandths(static_cast<double>(*uj) / 1e6 / runs);
        }
        return observed;
    }

private:
    std::optional<double> Watts(const sys::EnergyReading& from,
                                const sys::EnergyReading& to) const {
        const auto uj = sys::PackagesEnergyUj(sources_->counters, from, to);
        const std::int64_t ns = to.atNs - from.atNs;
        if (!uj || ns <= 0) {
            return std::nullopt;
        }
        // Microjoules times 1000 are nanojoules, and nanojoules per nanosecond are watts:
        // 65,000,000 microjoules in 1,000,000,000 ns make 65 W.
        return ToThousandths(static_cast<double>(*uj) * 1000.0 / static_cast<double>(ns));
    }

    std::optional<sys::CpuTemperature> CurrentTemperature() const {
        return Unpinned(cpu_) ? HottestOfAll(*sources_)
                              : sys::TemperatureOfCpu(sources_->root, sources_->sensors, cpu_);
    }

    // Keeps the highest reading so far together with its sensor's critical temperature; a failed
    // reading changes nothing.
    void SampleTemperature() {
        const auto now = CurrentTemperature();
        if (now && (!hottest_ || now->celsius > hottest_->celsius)) {
            hottest_ = now;
        }
    }

    // Must stay declared before clock_, which holds a plain reference into these sources and is
    // built from them.
    std::shared_ptr<const Sources> sources_;
    int cpu_;
    ClockWatch clock_;
    sys::EnergyReading energy_;
    std::optional<sys::EnergyReading> lastEnergy_;
    std::optional<sys::CpuTemperature> hottest_;
};

}  // namespace

ClockReaders ThisMachinesClockReaders() {
    return {.openCycleCounter = []() -> std::optional<CycleCounterReader> {
                std::shared_ptr<sys::CycleCounter> counter = sys::CycleCounter::OpenForThisThread();
                if (!counter) {
                    return std::nullopt;
                }
                // Copies of the reader share one counter through the shared pointer, and the last
                // copy to go releases it.
                return [counter] { return counter->Read(); };
            },
            .msr = sys::DeviceMsrReader()};
}

// The sources are found at the first series, not when the program starts:
// the history's commands and the window's start-up need none of them.
WatchSeries WatchThisMachine(const sys::Root& root, std::function<std::int64_t()> clockNs,
                             ClockReaders readers) {
    // A once_flag cannot be copied but a std::function must be, so the flag sits behind a shared
    // pointer and copies of the returned function still search only once.
    struct Found {
        std::once_flag once;
        std::shared_ptr<const Sources> sources;
    };
    auto found = std::make_shared<Found>();
    auto source = std::make_shared<Sources>(
        Sources{.root = root, .clockNs = std::move(clockNs), .readers = std::move(readers)});
    return [found, source](int cpu) {
        // Threads that start their series together wait here until the first has finished the
        // search. The sources are not changed afterwards, so watches read them without a lock.
        std::call_once(found->once, [&] {
            source->clock = BestClockSource(source->readers);
            source->sensors = sys::FindTemperatureSensors(source->root);
            source->counters = sys::FindEnergyCounters(source->root);
            found->sources = source;
        });
        return std::make_unique<MachineWatch>(found->sources, cpu);
    };
}

}  // namespace measure
