// How far one host's results move from one measurement to the next, minutes
// or days apart: the part of a result's uncertainty that its own runs cannot
// show. Runs and rounds seconds apart agree with each other far better than
// results taken at other moments do, so an interval of the runs alone holds
// the host's long-run mean much less often than it claims.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "measure/statistics.h"

namespace measure {

// Where a variation was taken from: this host's earlier results, a
// calibration its user ran and kept, or the stated default for its kind of
// machine.
enum class VariationSource { History, Calibration, Default };

// "history", "calibration", "default": as results name them.
std::string_view VariationSourceName(VariationSource source);
std::optional<VariationSource> VariationSourceNamed(std::string_view name);

struct HostVariation {
    // One standard deviation of a measurement's mean about the host's
    // long-run mean, as a fraction of it.
    double relative = 0.0;
    VariationSource source = VariationSource::Default;
    int measurements = 0;  // those it was estimated from; none for the default
    // Of the estimate, for Student's t; infinite for the default, which is
    // taken as known.
    double degrees = 0.0;
};

// Stated, not measured, and on the wide side: on virtual machines of a
// shared host the means of one CPU were seen to move by 2.3 to 2.7 % (one
// standard deviation) from one series to the next, minutes apart; a
// physical machine with its clock left to the governor moves less.
inline constexpr double DefaultVirtualVariation = 0.03;
inline constexpr double DefaultPhysicalVariation = 0.02;
HostVariation DefaultVariation(bool virtualMachine);

// Fewer measurements than this say too little of a spread to stand in for
// the default.
inline constexpr int MinimumMeasurements = 5;

// No host's results agree from one measurement to the next more closely
// than this, however closely a few of them happened to: the code's place in
// memory, the pages the matrix lands on and the clock move a mean by about
// a per cent between processes. An estimate below it is taken as this.
inline constexpr double LeastVariation = 0.01;

// One CPU's means (or one unpinned series' means) taken at different
// moments, in microseconds.
using MeansAtMoments = std::vector<double>;

// The variation that the means of each CPU show about their own CPU's
// mean, pooled over the CPUs, on the log scale (relative, whatever the
// CPU's speed). A mean more than 5 scaled median absolute deviations from
// its CPU's median is left out: a result that others disturbed says nothing
// of the host. Nothing where no CPU has MinimumMeasurements means left;
// never less than LeastVariation.
// Each mean carries its own runs' noise as well, which only widens it.
std::optional<HostVariation> VariationOf(const std::vector<MeansAtMoments>& byCpu,
                                         VariationSource source);

// The 95 % interval for the host's long-run mean from one measurement's
// mean: its runs' standard error (with their degrees of freedom; none
// where it kept no runs) and the variation between measurements together,
// with Welch-Satterthwaite degrees of freedom.
Interval LongRunInterval95(double meanUs, std::optional<double> standardErrorUs, double runsDegrees,
                           const HostVariation& variation);

// A series' mean's standard error and its degrees of freedom; nothing for
// fewer than two runs.
struct StandardError {
    double us = 0.0;
    double degrees = 0.0;
};
std::optional<StandardError> StandardErrorOf(const std::vector<double>& valuesUs);

// The long-run interval of a series of runs (or of rounds' means).
Interval LongRunInterval95(const std::vector<double>& valuesUs, const HostVariation& variation);

}  // namespace measure
