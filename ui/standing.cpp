/*
 * Judges a measurement and words the judgement for the user. Assess gathers the reasons, wrong
 * runs first and then one for each warning through ReasonOf, and chooses the standing and the
 * headline; AsHtml turns the result into rich text. A reason pairs what happened with what to do
 * about it, and takes its figures from the measurement's conditions. The functions keep no state,
 * so the same measurement gives the same assessment.
 */
#include "ui/standing.h"

#include <QStringList>

#include <algorithm>
#include <variant>

#include "measure/sentences.h"
#include "measure/series_mode.h"
#include "ui/words.h"

namespace standing {
namespace {

using words::Tr;

// Takes a fraction, not a percentage, and rounds to a whole number: 0.314 gives "31". The % sign
// belongs to the translated sentences.
QString Percent(double fraction) {
    return QString::number(100.0 * fraction, 'f', 0);
}

// The shares are per processor, and the busiest one counts, not the average: 0.02 and 0.31 give
// 0.31. An empty map gives 0.
double LargestShare(const std::map<int, double>& shares) {
    double largest = 0.0;
    for (const auto& [cpu, share] : shares) {
        largest = std::max(largest, share);
    }
    return largest;
}

// Expects at least one wrong run, which Assess checks first.
Reason WrongRunsReason(const measure::Series& series) {
    QStringList runs;
    for (const int run : series.wrongRuns) {
        runs << QString::number(run);
    }
    // The number of wrong runs picks the singular or plural form, while the text shows their list:
    // runs 4 and 7 of ten give "Runs 4, 7 of 10 computed wrong results."
    return {Tr(P_("Run %1 of %2 computed a wrong result.", "Runs %1 of %2 computed wrong results.",
                  series.wrongRuns.size()))
                .arg(runs.join(QStringLiteral(", ")))
                .arg(series.runsMs.size()),
            Tr(_("The processor calculates unreliably, for instance from an unstable overclock "
                 "or overheating: bring it back to its normal settings, check its cooling and "
                 "run the test again."))};
}

Reason BusyReason(const measure::Measurement& measurement) {
    // A measurement without recorded conditions is read as one with empty shares, so the sentence
    // then says 0 % instead of failing.
    const measure::Conditions conditions = measurement.conditions.value_or(measure::Conditions{});
    const double others = LargestShare(conditions.othersShare);
    const double stolen = LargestShare(conditions.stealShare);
    // Time taken by the host of a virtual machine is mentioned only if some was measured; on other
    // computers the longer sentence would only puzzle.
    const QString what =
        stolen > 0.0
            ? Tr(_("Other programs took up to %1 % of the processor's time during the test, the "
                   "computer hosting this virtual machine up to %2 %."))
                  .arg(Percent(others), Percent(stolen))
            : Tr(_("Other programs took up to %1 % of the processor's time during the test."))
                  .arg(Percent(others));
    return {what, Tr(_("Close the programs that keep the computer busy, wait until it is idle "
                       "and run the test again."))};
}

Reason SpreadReason(const measure::Measurement& measurement) {
    // Either the conditions or the spread within them may be absent; both cases count as 0.
    const double spread =
        measurement.conditions ? measurement.conditions->runSpread.value_or(0.0) : 0.0;
    return {Tr(_("The runs differed by %1 % from the fastest to the slowest, the slowest one "
                 "left out: something interrupted the test."))
                .arg(Percent(spread)),
            Tr(_("Run the test again while the computer is idle."))};
}

Reason VirtualMachineReason(const measure::Measurement& measurement) {
    // The test may be known to have run in a virtual machine whose product has no name; the
    // sentence then leaves out the brackets.
    const auto& name = measurement.system.hypervisor.name;
    const QString what =
        name ? Tr(_("The test ran in a virtual machine (%1): its speed depends on what else the "
                    "computer hosting it is doing."))
                   .arg(QString::fromStdString(*name))
             : Tr(_("The test ran in a virtual machine: its speed depends on what else the "
                    "computer hosting it is doing."));
    return {what, Tr(_("Compare the result only with results from the same host computer, or "
                       "run the test on a real one."))};
}

Reason ReasonOf(const measure::Warning& warning, const measure::Measurement& measurement) {
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out a new code. The codes that break go on to the general text below.
    switch (warning.code) {
    case measure::WarningCode::Busy: return BusyReason(measurement);
    case measure::WarningCode::Spread: return SpreadReason(measurement);
    case measure::WarningCode::VirtualMachine: return VirtualMachineReason(measurement);
    case measure::WarningCode::NoRealtime:
        return {Tr(_("The program did not get real-time priority, so other programs could "
                     "interrupt the test.")),
                Tr(_("Start the program as the administrator (root), or ask the "
                     "administrator to allow it real-time priority."))};
    case measure::WarningCode::Throttled:
        return {Tr(_("The processor slowed itself down to cool off during the test.")),
                Tr(_("Check its cooling, let it cool down and run the test again."))};
    case measure::WarningCode::Governor:
        return {Tr(_("The processor's power setting lets it run below its full speed.")),
                Tr(_("Choose the performance power profile and run the test again."))};
    case measure::WarningCode::SlowerSeries:
        return {Tr(_("The test ran steadily slower than an earlier one.")),
                Tr(_("Run the test again while the computer is idle."))};
    case measure::WarningCode::MachineCheck:
        return {Tr(_("The processor reported a hardware error during the test.")),
                Tr(_("Look for the error in the system log, and trust no result of this "
                     "computer until its cause is found."))};
    case measure::WarningCode::MemoryErrors:
        return {Tr(_("The memory reported errors during the test.")),
                Tr(_("Have the memory checked before trusting any result of this "
                     "computer."))};
    case measure::WarningCode::DifferentModes:
    case measure::WarningCode::DifferentEngines:
    case measure::WarningCode::DisturbedResult:
    case measure::WarningCode::DefaultVariation: break;  // said of comparisons only
    }
    // A warning without wording of its own is shown with the text it carries and no advice.
    return {QString::fromStdString(measure::Told(warning.text)), {}};
}

}  // namespace

Assessment Assess(const measure::Measurement& measurement) {
    Assessment assessment;
    // Only a series has a list of wrong runs to name. For another kind of result this step adds no
    // reason, but the check of Verified() further down still applies.
    if (const auto* result = std::get_if<measure::SeriesResult>(&measurement.result);
        result != nullptr && !result->Verified()) {
        assessment.reasons.push_back(WrongRunsReason(result->series));
    }
    // The reasons keep the order of the warnings, and wrong runs do not hide them: a test can show
    // both.
    for (const measure::Warning& warning : measurement.warnings) {
        assessment.reasons.push_back(ReasonOf(warning, measurement));
    }
    const QString score = QString::number(measurement.Headline().ms.value_or(0));
    // Wrong outranks doubtful, so this check comes first: a test with a wrong run and a busy
    // computer is Wrong, with both reasons listed.
    if (!measurement.Verified()) {
        assessment.standing = Standing::Wrong;
        assessment.headline =
            Tr(_("%1 ms is not a valid score: the processor computed wrongly.")).arg(score);
    } else if (!measurement.warnings.empty()) {
        assessment.standing = Standing::Doubtful;
        assessment.headline =
            Tr(_("%1 ms is a doubtful score: something disturbed the test.")).arg(score);
    } else {
        // Neither wrong runs nor warnings: the standing keeps the value that an Assessment starts
        // with.
        assessment.headline =
            Tr(_("%1 ms is a valid score: the mean time of one run; smaller is faster."))
                .arg(score);
    }
    return assessment;
}

QString AsHtml(const Assessment& assessment) {
    // The texts are plain and may contain names taken from the system, such as the hypervisor's,
    // so they are escaped before they go between tags; a "<" would otherwise be read as markup.
    QString html = QStringLiteral("<p><b>%1</b></p>").arg(assessment.headline.toHtmlEscaped());
    // Without reasons the headline stands alone, with no empty list after it.
    if (assessment.reasons.empty()) {
        return html;
    }
    html += QStringLiteral("<ul>");
    for (const Reason& reason : assessment.reasons) {
        // Both texts go in with one call to arg, which replaces the two places at once; with two
        // chained calls, a "%2" inside the first text would be taken for the place of the second.
        html += QStringLiteral("<li>%1 %2</li>")
                    .arg(reason.what.toHtmlEscaped(), reason.advice.toHtmlEscaped());
    }
    return html + QStringLiteral("</ul>");
}

}  // namespace standing
