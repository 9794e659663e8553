// The window's comparison with other machines: the results service's
// ranking of processor models with this machine placed among them; without
// a service, or where it cannot be asked, the history's machines beside the
// 2003 table, with one line that says why. The service is asked off the
// window's thread: the window never waits for it.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "measure/measurement.h"
#include "store/result_store.h"
#include "sys/host.h"

class QDialog;
class QWidget;

namespace comparison {

// Object names, by which a test or an assistive tool finds the dialog's parts.
inline constexpr char DialogName[] = "ComparisonDialog";
inline constexpr char StatusName[] = "ComparisonStatus";
inline constexpr char TableName[] = "ComparisonTable";

struct Row {
    QString processor;
    QString machines;  // how many, or which
    double medianUs = 0.0;
    bool marked = false;     // ★: the test on screen, else this machine
    bool disturbed = false;  // no plain score: shown as such
};

struct Outcome {
    QString status;         // one line: what the table is, or why it is not the service's
    std::vector<Row> rows;  // fastest first
};

// $XDG_CONFIG_HOME/pellucor/pellucor.conf (~/.config/… by default), whose
// `server = URL` names the results service.
std::string SettingsFile(const store::VariableReader& variable);
std::optional<std::string> ConfiguredServer(const store::VariableReader& variable);

// Everything the dialog shows, ★ marking the test on screen where the
// window has one, else this machine's latest saved score; it may wait for
// the service for up to 30 seconds.
Outcome Gather(const store::VariableReader& variable, const sys::Host& host,
               const std::optional<measure::Measurement>& onScreen);

// Opens the dialog at once, saying that it is asking, and fills it in when
// the answer comes; it does not hold up the window.
QDialog* Show(QWidget& window, store::VariableReader variable, sys::Host host,
              std::optional<measure::Measurement> onScreen);

}  // namespace comparison
