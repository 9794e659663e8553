/*
 * Estimates a host's variation from its earlier results by turning them into lists of means, one
 * list for each CPU. Newest picks the saved results that Fits accepts and orders them by time. The
 * MeansOf overload for each result's mode reduces it to a map from CPU to mean, and
 * VariationFromHistory regroups those maps by CPU. The lists then go to measure::VariationOf,
 * whose answer is returned as it is.
 */
#include "analysis/host_variation.h"

#include <algorithm>
#include <map>

#include "record/summary.h"

namespace analysis {
namespace {

using MeansByCpu = std::map<int, double>;

// A CPU whose time others took, or that computed wrongly, timed something
// other than this host's speed.
bool Trusted(const std::optional<measure::CpuVerdict>& verdict) {
    // A CPU without a verdict passes, so only an explicit Disturbed or Faulty leaves it out.
    return !verdict || (verdict->verdict != measure::Verdict::Disturbed &&
                        verdict->verdict != measure::Verdict::Faulty);
}

void AddTrusted(const std::vector<measure::CpuSeries>& cpus, MeansByCpu& means) {
    for (const measure::CpuSeries& cpu : cpus) {
        if (Trusted(cpu.verdict)) {
            means[cpu.place.cpu] = static_cast<double>(cpu.series.meanUs);
        }
    }
}

// The first round's: later rounds come seconds after it, not at another moment.
MeansByCpu MeansOf(const measure::SeriesResult& result) {
    // Series that were not pinned share the one key UnpinnedCpu, so they pool with each other and
    // not with a numbered CPU.
    return {{result.pinnedCpu.value_or(measure::UnpinnedCpu),
             static_cast<double>(result.series.meanUs)}};
}

MeansByCpu MeansOf(const measure::PerCoreResult& result) {
    MeansByCpu means;
    AddTrusted(result.cpus, means);
    return means;
}

MeansByCpu MeansOf(const measure::AllCoresResult& result) {
    MeansByCpu means;
    AddTrusted(result.cpus, means);
    return means;
}

MeansByCpu MeansOf(const measure::StressResult& result) {
    MeansByCpu means;
    for (const measure::StressCpuResult& cpu : result.cpus) {
        if (cpu.meanUs && Trusted(cpu.verdict)) {
            means[cpu.cpu] = static_cast<double>(*cpu.meanUs);
        }
    }
    return means;
}

MeansByCpu MeansOf(const measure::SystemOnlyResult&) {
    return {};
}

bool Fits(const record::SavedResult& saved, const LikeResults& like) {
    const measure::Measurement& m = saved.measurement;
    // An empty key fits nothing, and m.host is checked before it is dereferenced, so this order
    // matters.
    return !like.machineKey.empty() && m.host && record::MachineKey(*m.host) == like.machineKey &&
           m.Mode().name == like.mode && m.build.engineDigest == like.engineDigest &&
           m.Verified() && record::Summarize(saved.id, m).DisturbedItselfBy().empty();
}

// Newest first, by the time each was measured.
std::vector<const record::SavedResult*> Newest(const std::vector<record::SavedResult>& earlier,
                                               const LikeResults& like) {
    std::vector<const record::SavedResult*> fitting;
    for (const record::SavedResult& saved : earlier) {
        if (Fits(saved, like)) {
            fitting.push_back(&saved);
        }
    }
    // Sorting comes before the cut below, so with 60 fitting results the 10 oldest go. Equal times
    // keep the order they had in the input.
    std::ranges::stable_sort(fitting, [](const auto* one, const auto* other) {
        return one->measurement.measuredAt > other->measurement.measuredAt;
    });
    if (fitting.size() > static_cast<std::size_t>(HistoryResults)) {
        fitting.resize(HistoryResults);
    }
    return fitting;
}

}  // namespace

std::optional<measure::HostVariation> VariationFromHistory(
    const std::vector<record::SavedResult>& earlier, const LikeResults& like) {
    std::map<int, measure::MeansAtMoments> byCpu;
    for (const record::SavedResult* saved : Newest(earlier, like)) {
        const MeansByCpu means = std::visit([](const auto& result) { return MeansOf(result); },
                                            saved->measurement.result);
        for (const auto& [cpu, mean] : means) {
            // Lists stay apart by CPU: means of 100 and 102 on one and 200 and 204 on another show
            // small moves, not the gap between the CPUs.
            byCpu[cpu].push_back(mean);
        }
    }
    std::vector<measure::MeansAtMoments> pooled;
    for (auto& [cpu, means] : byCpu) {
        pooled.push_back(std::move(means));
    }
    return measure::VariationOf(pooled, measure::VariationSource::History);
}

}  // namespace analysis
