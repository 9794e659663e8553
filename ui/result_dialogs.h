// What the window tells about a test beyond its number, each in a dialog of
// its own that does not hold up the window: wrong runs, the test in detail,
// and whether it was kept in the history.
#pragma once

#include <cstdint>
#include <string>

#include "measure/measurement.h"
#include "measure/series.h"

#include <QString>

class QWidget;

namespace resultdialogs {

// Object names, by which a test or an assistive tool finds the dialogs.
inline constexpr char WrongRunsName[] = "WrongRunsWarning";
inline constexpr char DetailsName[] = "DetailsDialog";

// Which runs computed wrongly, and that the number is not a valid score.
void ShowWrongRuns(QWidget& window, const measure::Series& series);
// The test could not be made at all.
void ShowFailure(QWidget& window, const std::string& why);
// Each run in ms and µs, verified or not, the conditions and the warnings,
// as pellucor-cli prints them.
void ShowDetails(QWidget& window, const measure::Measurement& measurement);
void ShowSaved(QWidget& window, std::int64_t id, const std::string& location);
void ShowNotSaved(QWidget& window, const std::string& why);

// The Russian text of the wrong-runs warning: "Прогон 4 из 10 дал..." or
// "Прогоны 4, 7 из 10 дали...".
QString WrongRunsText(const measure::Series& series);

}  // namespace resultdialogs
