// What the window tells about a test beyond its number, each in a dialog of
// its own that does not hold up the window: wrong runs, the test in detail,
// and whether it was kept in the history.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "measure/measurement.h"
#include "measure/series.h"

#include <QString>

class QWidget;

namespace resultdialogs {

// Object names, by which a test or an assistive tool finds the dialogs.
inline constexpr char WrongRunsName[] = "WrongRunsWarning";
inline constexpr char DetailsName[] = "DetailsDialog";
inline constexpr char LabelName[] = "SaveLabelDialog";
inline constexpr char AlreadySavedName[] = "AlreadySavedMessage";
inline constexpr char AbruptStressEndName[] = "AbruptStressEndMessage";

// Which runs computed wrongly, and that the number is not a valid score.
void ShowWrongRuns(QWidget& window, const measure::Series& series);
// The test could not be made at all.
void ShowFailure(QWidget& window, const std::string& why);
// What the number is worth, each reason with what to do; below, each run
// in ms and µs, verified or not, and the conditions, as pellucor-cli prints
// them.
void ShowDetails(QWidget& window, const measure::Measurement& measurement);
// An optional label for the result to be saved; `save` is called with it on
// OK, never on Cancel.
void AskLabel(QWidget& window, std::function<void(const QString&)> save);
void ShowSaved(QWidget& window, std::int64_t id, const std::string& location, bool verified);
void ShowAlreadySaved(QWidget& window, std::int64_t id);
void ShowNotSaved(QWidget& window, const std::string& why);
// The last stress test ended with the machine: when, and what was under load.
void ShowAbruptStressEnd(QWidget& window, const std::string& notice);

// The Russian text of the wrong-runs warning: "Прогон 4 из 10 дал..." or
// "Прогоны 4, 7 из 10 дали...".
QString WrongRunsText(const measure::Series& series);

}  // namespace resultdialogs
