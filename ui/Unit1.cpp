#include "ui/Unit1.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPoint>
#include <QPushButton>
#include <QSpinBox>

#include <exception>

#include "measure/series_mode.h"
#include "ui/credits.h"
#include "ui/result_dialogs.h"
#include "ui/windowfont.h"
#include "ui_Unit1.h"

namespace {

// Where the window opens on the screen (a top-level form's position is not
// part of its layout file).
constexpr QPoint DesignPosition{331, 166};

}  // namespace

TForm1::TForm1(measure::Machine machine, store::VariableReader variable, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TForm1>()),
      machine(std::move(machine)),
      variable(std::move(variable)) {
    ui->setupUi(this);
    move(DesignPosition);
    AppendCredits();
    windowfont::UseDesignFonts(*this);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    FormCreate();
    FitLabelsToText();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    ui->SpinEdit1->setEnabled(false);
    machine.raisePriority();
    // A request for real-time scheduling may be refused without a word; only
    // what the system reports back is worth telling the user.
    if (!machine.realtimeGranted()) {
        ui->Label17->setText(QStringLiteral("ПРИОРИТЕТ РЕАЛЬНОГО ВРЕМЕНИ НЕ ПОЛУЧЕН!!!"));
    }
    // The priority is raised once, here; the series keeps what it got.
    machine.raisePriority = [] {};
}

// The series holds the UI thread on purpose: nothing else of the program may
// run while it is being timed, repaints included. Every run is checked, and
// a processor that computed wrongly is told so at once: its number is no score.
void TForm1::Button1Click() {
    try {
        lastTest = measure::Measure(measure::SeriesMode::Info, {}, machine);
    } catch (const std::exception& error) {
        lastTest.reset();
        resultdialogs::ShowFailure(*this, error.what());
        return;
    }
    const auto& series = std::get<measure::SeriesResult>(lastTest->result).series;
    ui->SpinEdit1->setValue(series.meanMs);
    if (!series.Verified()) {
        resultdialogs::ShowWrongRuns(*this, series);
    }
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* details = menu->addAction(QStringLiteral("Подробно…"), this, &TForm1::ShowDetails);
    QAction* save =
        menu->addAction(QStringLiteral("Сохранить в историю"), this, &TForm1::SaveToHistory);
    details->setEnabled(lastTest.has_value());
    save->setEnabled(lastTest.has_value());
    menu->popup(event->globalPos());
}

void TForm1::ShowDetails() {
    if (lastTest) {
        resultdialogs::ShowDetails(*this, *lastTest);
    }
}

void TForm1::SaveToHistory() {
    if (!lastTest) {
        return;
    }
    try {
        const auto location = store::StoreLocation(std::nullopt, variable);
        const auto id = store::OpenStore(location, store::Access::Write)->Save(*lastTest, {});
        resultdialogs::ShowSaved(*this, id, location);
    } catch (const store::StoreError& error) {
        resultdialogs::ShowNotSaved(*this, error.what());
    }
}

void TForm1::AppendCredits() {
    ui->Label8->setText(ui->Label8->text() + QString::fromUtf8(credits::AuthorName));
    ui->Label9->setText(ui->Label9->text() + QString::fromUtf8(credits::AuthorEmail));
}

// Labels keep their top-left corner and take the size of their text, as the
// form's labels did with AutoSize.
void TForm1::FitLabelsToText() {
    for (QLabel* label : findChildren<QLabel*>()) {
        label->adjustSize();
    }
}
