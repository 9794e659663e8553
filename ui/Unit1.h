// The program's window: the result field with the Test button, the table of
// reference scores, the real-time warning and the credits. Around the form,
// the context menu of a desktop program: the last test in detail, and
// keeping it in the history that pellucor-cli shows.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "measure/machine.h"
#include "measure/measurement.h"
#include "store/result_store.h"

namespace Ui {
class TForm1;
}

class QContextMenuEvent;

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

private:
    void FormCreate();
    void Button1Click();
    void AppendCredits();
    void FitLabelsToText();
    void ShowDetails();
    void SaveToHistory();

    std::unique_ptr<Ui::TForm1> ui;
    measure::Machine machine;
    store::VariableReader variable;
    std::optional<measure::Measurement> lastTest;
};
