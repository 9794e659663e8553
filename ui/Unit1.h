// The program's window: the result field with the Test button, the table of
// reference scores, the real-time warning and the credits. Around the form,
// what a desktop program offers: tooltips, a colour that says what the number
// is worth, the last test in detail (a double-click on the field), keeping it
// in the history that pellucor-cli shows, and their keyboard shortcuts.
#pragma once

#include <QPalette>
#include <QWidget>

#include <cstdint>

#include <memory>
#include <optional>

#include "measure/machine.h"
#include "measure/measurement.h"
#include "store/result_store.h"

namespace Ui {
class TForm1;
}

class QAction;
class QContextMenuEvent;
class QMouseEvent;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // `machine` runs the series; a test hands in its own clock or workload.
    // `variable` says where the history is, as for pellucor-cli.
    explicit TForm1(measure::Machine machine = {},
                    store::VariableReader variable = store::EnvironmentVariables(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The field is disabled, so its double-click comes to the window.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void FormCreate();
    void Button1Click();
    void AppendCredits();
    void FitLabelsToText();
    void AddActions();
    void ShowStanding();
    void ShowDetails();
    void SaveToHistory();
    void SaveWithLabel(const QString& label);
    void CompareWithOthers();
    void TellOfAnAbruptStressEnd();

    std::unique_ptr<Ui::TForm1> ui;
    measure::Machine machine;
    store::VariableReader variable;
    std::optional<measure::Measurement> lastTest;
    std::optional<std::int64_t> lastTestSavedAs;  // its id in the history
    QPalette designFieldPalette;
    QAction* detailsAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* compareAction = nullptr;
};
