/*
 * Builds the table that sets this machine's score beside others, and the dialog that shows it.
 * Show opens the dialog and starts Gather on a worker thread with its own copies of the input;
 * when the worker ends, the watcher's signal brings the Outcome back to the window's thread, where
 * Fill writes it into the widgets. Gather reduces the test on screen to an Own, lets Gathered
 * choose between the service and the history, and sorts the rows. Code reached from Gather must
 * therefore not touch widgets, and scores stay in microseconds until Fill.
 */
#include "ui/comparison.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "analysis/rankings.h"
#include "analysis/standing.h"
#include "measure/series_mode.h"
#include "record/summary.h"
#include "report/text.h"
#include "store/results_service.h"
#include "ui/words.h"

namespace comparison {
namespace {

using words::Tr;

// The window measures with this series mode, so saved and served scores are looked up under the
// same name; another mode here would set unlike numbers side by side.
const std::string Mode(measure::SeriesMode::Info.name);

// Only LatestSaved selects this machine with this filter; HistoryRows hands record::MachineKey to
// the ranking instead, so a change to how the machine is recognised concerns both.
store::HostFilter ThisMachine(const sys::Host& host) {
    return {.machineId = host.machineId, .thisHostName = host.name};
}

// The score the ★ marks, and whether something disturbed it.
struct Own {
    // Microseconds, the unit of Row::medianUs, so that the sort compares like with like.
    double us = 0.0;
    bool disturbed = false;
    bool onScreen = false;  // the window's test, else this machine's latest saved
};

// Reduces a full measurement to what a row needs. Both the test on screen and the saved one pass
// through here, so one rule decides whether a score may be ranked.
std::optional<Own> OwnOf(const measure::Measurement& measurement, bool onScreen) {
    const auto summary = record::Summarize(0, measurement);
    // A test with wrong runs, or without a headline score, counts as no test: the ★ then goes to a
    // saved result if there is one, and an invalid number never enters the ranking.
    if (!summary.verified || !summary.headlineUs) {
        return std::nullopt;
    }
    return Own{.us = *summary.headlineUs, .disturbed = summary.Disturbed(), .onScreen = onScreen};
}

// This machine's latest verified score of the mode, where the history has one.
std::optional<Own> LatestSaved(const store::VariableReader& variable, const sys::Host& host) {
    try {
        const auto location = store::StoreLocation(std::nullopt, variable);
        // Without a history the store is not opened at all.
        if (!store::StoreExists(location)) {
            return std::nullopt;
        }
        const auto store = store::OpenStore(location, store::Access::Read);
        // One result is enough, since only the latest is wanted; the mode and the machine are
        // filtered by the store, not here.
        const auto page = store->Newest(1, Mode, ThisMachine(host));
        return page.results.empty() ? std::nullopt : OwnOf(page.results.front().measurement, false);
    } catch (const store::StoreError&) {
        return std::nullopt;  // no history to read is no score of its own
    }
}

// The machines cell stays empty, because the processor cell already says whose score it is.
Row OwnRow(const Own& own) {
    return {.processor = own.onScreen ? Tr(_("this test")) : Tr(_("this machine")),
            .medianUs = own.us,
            .marked = true,
            .disturbed = own.disturbed};
}

// The models come first and the own score last; Gather's sort then moves it to its place among
// them.
std::vector<Row> ServiceRows(const std::vector<analysis::ModelScores>& models,
                             const std::optional<Own>& own) {
    std::vector<Row> rows;
    for (const analysis::ModelScores& model : models) {
        rows.push_back({.processor = QString::fromStdString(report::Printable(model.model)),
                        .machines = QString::number(model.machines),
                        .medianUs = model.medianUs});
    }
    if (own) {
        rows.push_back(OwnRow(*own));
    }
    return rows;
}

// A machine's row: its median of undisturbed results, else of its
// disturbed ones, marked.
std::optional<Row> MachineRow(const std::string& processor,
                              const analysis::RankedMachine& machine) {
    // A machine that has results only in other modes has nothing to compare and gets no row.
    const auto scores = machine.modes.find(Mode);
    if (scores == machine.modes.end()) {
        return std::nullopt;
    }
    // Disturbed results count only where there are no undisturbed ones. With no medianUs and a
    // disturbedMedianUs of 98000, the row shows 98.0 ms and is flagged as disturbed, because the
    // flag below is set from the missing medianUs.
    const auto median =
        scores->second.medianUs ? scores->second.medianUs : scores->second.disturbedMedianUs;
    if (!median) {
        return std::nullopt;
    }
    // A machine without a name is passed on as an empty one, and record::ShownMachineName decides
    // what stands for it.
    const std::string name = record::ShownMachineName(machine.name.value_or(""));
    return Row{.processor = QString::fromStdString(report::Printable(processor)),
               .machines = machine.thisMachine ? Tr(_("this machine"))
                                               : QString::fromStdString(report::Printable(name)),
               .medianUs = *median,
               .disturbed = !scores->second.medianUs};
}

// Each machine of the history with its median, and the window's table; the
// test on screen beside them, marked, where there is one, else this
// machine's row.
std::vector<Row> HistoryRows(const store::VariableReader& variable, const sys::Host& host,
                             const std::optional<Own>& onScreen) {
    std::vector<Row> rows;
    for (const analysis::ReferenceScore& reference : analysis::ReferenceScores()) {
        // The reference table is in milliseconds, the rows in microseconds: 250 ms becomes 250000
        // here and 250.0 again in Fill.
        rows.push_back({.processor = QString::fromUtf8(reference.processor),
                        .machines = QStringLiteral("2003"),
                        .medianUs = reference.ms * 1000.0});
    }
    if (onScreen) {
        rows.push_back(OwnRow(*onScreen));
    }
    // The rows collected so far do not depend on the store, so a missing or unreadable history
    // still leaves a table to show.
    try {
        const auto location = store::StoreLocation(std::nullopt, variable);
        if (!store::StoreExists(location)) {
            return rows;
        }
        const auto store = store::OpenStore(location, store::Access::Read);
        const auto ranked =
            analysis::RankByProcessor(store->Summaries().results, record::MachineKey(host));
        for (const analysis::ProcessorModel& model : ranked) {
            for (const analysis::RankedMachine& machine : model.machines) {
                if (auto row = MachineRow(model.processor, machine)) {
                    // With a test on screen the ★ belongs to that row alone; this machine's median
                    // is still listed, but unmarked.
                    row->marked = machine.thisMachine && !onScreen;
                    rows.push_back(std::move(*row));
                }
            }
        }
    } catch (const store::StoreError&) {
        // The window's table alone.
    }
    return rows;
}

// What the ★ marks, said after the status: without a test on screen, the
// service's table marks this machine's latest saved score, the history's
// this machine's median.
QString StarMeaning(const std::optional<Own>& onScreen, bool service) {
    // Here onScreen is a score that OwnOf accepted, not just any test: after a test with wrong
    // runs the text speaks of this machine instead.
    if (onScreen) {
        return Tr(_("★ the test on screen."));
    }
    return service ? Tr(_("★ this machine's latest saved score.")) : Tr(_("★ this machine."));
}

// The common fallback for a service that is not configured and one that failed; `why` is a full
// sentence and opens the status.
Outcome FromHistory(const QString& why, const store::VariableReader& variable,
                    const sys::Host& host, const std::optional<Own>& onScreen) {
    return {
        .status = Tr(_("%1 Below: the machines of the history beside the 2003 table.")).arg(why) +
                  QLatin1Char(' ') + StarMeaning(onScreen, false),
        .rows = HistoryRows(variable, host, onScreen)};
}

// A score that something disturbed is shown as what it is.
QString ProcessorCell(const Row& row) {
    // The star goes in front and the remark behind, so a disturbed test on screen reads "★ this
    // test (disturbed)".
    const QString shown = row.marked ? QStringLiteral("★ ") + row.processor : row.processor;
    return row.disturbed ? Tr(_("%1 (disturbed)")).arg(shown) : shown;
}

// Runs on the window's thread. It finds the label and the table by the object names that NewDialog
// gave them, and uses both without a check, so the names must match.
void Fill(QDialog& dialog, const Outcome& outcome) {
    dialog.findChild<QLabel*>(StatusName)->setText(outcome.status);
    auto* table = dialog.findChild<QTableWidget*>(TableName);
    // The rows must exist before the cells are set, since QTableWidget does not take an item for a
    // position outside its size.
    table->setRowCount(static_cast<int>(outcome.rows.size()));
    for (int i = 0; i < table->rowCount(); ++i) {
        const Row& row = outcome.rows[static_cast<std::size_t>(i)];
        // Microseconds become milliseconds with one decimal: 1234567 is shown as 1234.6.
        const QStringList cells{ProcessorCell(row), row.machines,
                                QString::number(row.medianUs / 1000.0, 'f', 1)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            QFont font = item->font();
            font.setBold(row.marked);
            item->setFont(font);
            table->setItem(i, column, item);
        }
        // Only now does the row have its items, and scrolling needs one; it brings the marked row
        // into view in a long table.
        if (row.marked) {
            table->scrollToItem(table->item(i, 0));
        }
    }
}

QDialog* NewDialog(QWidget& window) {
    auto* dialog = new QDialog(&window);
    dialog->setObjectName(DialogName);
    // The dialog deletes itself when closed, so a pointer to it, such as the one Show returns,
    // must not be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Сравнить с другими"));
    auto* status = new QLabel(Tr(_("Asking the results service…")), dialog);
    status->setObjectName(StatusName);
    status->setWordWrap(true);
    auto* table = new QTableWidget(0, 3, dialog);
    table->setObjectName(TableName);
    table->setHorizontalHeaderLabels({Tr(_("Processor")), Tr(_("Machines")), Tr(_("Median ms"))});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(status);
    layout->addWidget(table);
    dialog->resize(520, 420);
    return dialog;
}

}  // namespace

std::string SettingsFile(const store::VariableReader& variable) {
    // An empty XDG_CONFIG_HOME is treated like an unset one; otherwise the path would begin at the
    // root directory.
    if (const auto config = variable("XDG_CONFIG_HOME"); config && !config->empty()) {
        return *config + "/pellucor/pellucor.conf";
    }
    return variable("HOME").value_or("") + "/.config/pellucor/pellucor.conf";
}

std::optional<std::string> ConfiguredServer(const store::VariableReader& variable) {
    const QSettings settings(QString::fromStdString(SettingsFile(variable)), QSettings::IniFormat);
    // A missing file, a missing key and a value of blanks all end as an empty string, and so as no
    // configured server.
    const QString server = settings.value(QStringLiteral("server")).toString().trimmed();
    return server.isEmpty() ? std::nullopt : std::optional(server.toStdString());
}

// Unsorted.
static Outcome Gathered(const store::VariableReader& variable, const sys::Host& host,
                        const std::optional<Own>& onScreen) {
    const auto server = ConfiguredServer(variable);
    if (!server) {
        return FromHistory(Tr(_("No results service is configured (server = URL in %1)."))
                               .arg(QString::fromStdString(SettingsFile(variable))),
                           variable, host, onScreen);
    }
    try {
        const store::ResultsService service(*server, std::nullopt);
        // The history is searched for a score only when the screen offers none.
        const auto own = onScreen ? onScreen : LatestSaved(variable, host);
        return {.status = Tr(_("Processor models at %1, by the median of their machines' "
                               "scores."))
                              .arg(QString::fromStdString(report::Printable(service.ShownUrl()))) +
                          QLatin1Char(' ') + StarMeaning(onScreen, true),
                .rows = ServiceRows(service.Processors(Mode), own)};
    } catch (const store::ServiceError& error) {
        // Passes onScreen rather than `own`: the history table lists this machine by itself, so
        // its latest saved score would appear there as a second entry.
        return FromHistory(Tr(_("The results service cannot be asked: %1."))
                               .arg(QString::fromStdString(report::Printable(error.what()))),
                           variable, host, onScreen);
    }
}

Outcome Gather(const store::VariableReader& variable, const sys::Host& host,
               const std::optional<measure::Measurement>& onScreen) {
    Outcome outcome =
        Gathered(variable, host, onScreen ? OwnOf(*onScreen, true) : std::optional<Own>());
    // The order is set here for both sources. Being stable, the sort keeps equal scores as they
    // were gathered, so in the service's table a model stands before an own score that ties with
    // it.
    std::ranges::stable_sort(outcome.rows, {}, &Row::medianUs);
    return outcome;
}

QDialog* Show(QWidget& window, store::VariableReader variable, sys::Host host,
              std::optional<measure::Measurement> onScreen) {
    QDialog* dialog = NewDialog(window);
    // The watcher goes with the dialog: an answer after it closed is dropped.
    auto* watcher = new QFutureWatcher<Outcome>(dialog);
    // Connected before the future is set, so that a quick answer cannot finish unnoticed. The
    // dialog is the context object, which runs Fill on its thread and ends the connection when it
    // is destroyed.
    QObject::connect(watcher, &QFutureWatcher<Outcome>::finished, dialog,
                     [dialog, watcher] { Fill(*dialog, watcher->result()); });
    // The task owns its arguments: it may go on after the dialog, or the caller's variables, are
    // gone, so it must not hold references to them.
    watcher->setFuture(QtConcurrent::run(
        [variable = std::move(variable), host = std::move(host), onScreen = std::move(onScreen)] {
            return Gather(variable, host, onScreen);
        }));
    dialog->show();
    return dialog;
}

}  // namespace comparison
