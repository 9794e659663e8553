/*
 * Decides whether timing scores differ by more than their own variation explains, either one score
 * against the rest of its group or two against each other.
 */
#include "analysis/margins.h"

#include <algorithm>
#include <cmath>

#include "measure/statistics.h"

namespace analysis {
namespace {

constexpr double Z95 = 1.96;
constexpr double LeastSlower = 0.03;
constexpr double Deviations = 3.0;
constexpr std::size_t FewestOthers = 2;

}  // namespace

// Four variations of 0.02 give 0.02 / 2 = 0.01. The list must not be empty, since its size is the
// divisor.
double VariationOfMedian(const std::vector<double>& variations) {
    return measure::Median(variations) / std::sqrt(static_cast<double>(variations.size()));
}

// The others' median moves by their typical variation over their number.
std::optional<double> SlowerThanTheOthers(const std::vector<Judged>& group, std::size_t i) {
    std::vector<double> means, variations;
    for (std::size_t k = 0; k < group.size(); ++k) {
        if (k != i) {
            means.push_back(group[k].us);
            variations.push_back(group[k].variation);
        }
    }
    if (means.size() < FewestOthers) {
        return std::nullopt;
    }
    const Judged& score = group[i];
    const double median = measure::Median(means);
    const double othersVariation = measure::Median(variations);
    // With 0.01 for the score and for each of four others, this is 1.96 * sqrt(0.0001 + 0.000025),
    // about 0.022, so the 3 % floor decides instead.
    const double margin =
        Z95 * std::sqrt(score.variation * score.variation +
                        othersVariation * othersVariation / static_cast<double>(means.size()));
    const bool slow = score.us / median - 1.0 > std::max(LeastSlower, margin) &&
                      score.us > median + Deviations * measure::ScaledMad(means);
    return slow ? std::optional(median) : std::nullopt;
}

bool CannotBeToldApart(const Judged& a, const Judged& b) {
    // The log makes the order of a and b irrelevant; both times must be above zero.
    return std::abs(std::log(a.us / b.us)) <
           Z95 * std::sqrt(a.variation * a.variation + b.variation * b.variation);
}

}  // namespace analysis
