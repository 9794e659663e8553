// A new mode whose result forgets part of what every mode tells is refused
// where the modes are listed, and one without figures is not taken as
// described. Built twice: whole, it compiles; with FORGET_THE_VERDICTS its
// result has no Judge, and the list of modes must not compile.
#include <optional>
#include <string>
#include <vector>

#include "measure/registry.h"
#include "report/figures.h"

namespace {

struct ForgetfulResult {
    bool Verified() const { return true; }
    measure::Score Headline() const { return {}; }
    std::vector<double> HeadlineRunsUs() const { return {}; }
    std::vector<measure::TimedCpu> TimedCpus() const { return {}; }
    std::vector<std::optional<int>> WrongRunCpus() const { return {}; }
    measure::Ending HowItEnded() const { return {}; }
#ifndef FORGET_THE_VERDICTS
    void Judge(const measure::Judging&) {}
#endif
};

struct ForgetfulMode {
    static constexpr measure::ModeInfo Info{.name = "forgetful", .option = "--forgetful"};
    using Result = ForgetfulResult;
    static std::optional<std::string> Refusal(const measure::Request&, const measure::Machine&) {
        return {};
    }
    static measure::Measured<Result> Measure(const measure::Request&, const measure::Machine&,
                                             const measure::Events&) {
        return {};
    }
};

// The renderers' side: without its DescribeMode, no output would know it.
static_assert(!report::Described<ForgetfulResult>);

}  // namespace

// The modes' side: listed, it must have everything a mode tells.
using ModesWithTheForgetfulOne = measure::ModeList<measure::SeriesMode, ForgetfulMode>;
static_assert(ModesWithTheForgetfulOne::Infos.size() == 2);
