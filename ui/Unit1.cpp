#include "ui/Unit1.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPoint>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <exception>

#include "measure/series_mode.h"
#include "record/result_bounds.h"
#include "record/result_json.h"
#include "record/stress_journal.h"
#include "ui/comparison.h"
#include "ui/credits.h"
#include "ui/result_dialogs.h"
#include "ui/standing.h"
#include "ui/windowfont.h"
#include "ui/words.h"
#include "ui_Unit1.h"

namespace {

using words::Tr;

// Where the window opens on the screen (a top-level form's position is not
// part of its layout file).
constexpr QPoint DesignPosition{331, 166};

// The number's colour says what it is worth; the design's black stays for a
// valid score.
const QColor WrongColour(0xFF, 0x00, 0x00);
const QColor DoubtfulColour(0xC0, 0x60, 0x00);

QString FieldHint() {
    return Tr(
        _("The mean time of one run of the test, in milliseconds: the smaller, the faster "
          "the processor. Double-click for the details (Ctrl+D)."));
}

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
    designFieldPalette = ui->SpinEdit1->palette();
    AddActions();
    FormCreate();
    FitLabelsToText();
    // Once the window is up, over it.
    QTimer::singleShot(0, this, &TForm1::TellOfAnAbruptStressEnd);
}

TForm1::~TForm1() = default;

// Shortcuts work in the whole window and are shown in its context menu.
void TForm1::AddActions() {
    detailsAction = new QAction(QStringLiteral("Подробно…"), this);
    detailsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(detailsAction, &QAction::triggered, this, &TForm1::ShowDetails);
    saveAction = new QAction(QStringLiteral("Сохранить в историю"), this);
    saveAction->setShortcut(QKeySequence::Save);
    connect(saveAction, &QAction::triggered, this, &TForm1::SaveToHistory);
    for (QAction* action : {detailsAction, saveAction}) {
        action->setShortcutVisibleInContextMenu(true);
        action->setEnabled(false);
        addAction(action);
    }
    // Needs no test of this session: the history and the service have scores.
    compareAction = new QAction(QStringLiteral("Сравнить с другими…"), this);
    connect(compareAction, &QAction::triggered, this, &TForm1::CompareWithOthers);
    ui->Button1->setShortcut(QKeySequence(Qt::Key_F5));
    ui->Button1->setToolTip(
        Tr(_("Runs the test: ten timed runs of a fixed calculation (F5). The "
             "window does not respond until they end.")));
    ui->SpinEdit1->setToolTip(FieldHint());
}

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
    lastTestSavedAs.reset();
    try {
        lastTest = measure::Measure(measure::SeriesMode::Info, {}, machine);
    } catch (const std::exception& error) {
        lastTest.reset();
        ShowStanding();
        resultdialogs::ShowFailure(*this, error.what());
        return;
    }
    const auto& series = std::get<measure::SeriesResult>(lastTest->result).series;
    ui->SpinEdit1->setValue(series.meanMs);
    ShowStanding();
    if (!series.Verified()) {
        resultdialogs::ShowWrongRuns(*this, series);
    }
}

// The mark stays after any dialog has closed, until the next test replaces it.
void TForm1::ShowStanding() {
    detailsAction->setEnabled(lastTest.has_value());
    saveAction->setEnabled(lastTest.has_value());
    QPalette palette = designFieldPalette;
    if (!lastTest) {
        ui->SpinEdit1->setPalette(palette);
        ui->SpinEdit1->setToolTip(FieldHint());
        return;
    }
    const standing::Assessment assessment = standing::Assess(*lastTest);
    if (assessment.standing != standing::Standing::Valid) {
        const QColor colour =
            assessment.standing == standing::Standing::Wrong ? WrongColour : DoubtfulColour;
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Text, colour);
        }
    }
    ui->SpinEdit1->setPalette(palette);
    ui->SpinEdit1->setToolTip(
        standing::AsHtml(assessment) +
        QStringLiteral("<p>%1</p>")
            .arg(Tr(_("Double-click for the details (Ctrl+D); save it with Ctrl+S."))));
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions({detailsAction, saveAction, compareAction});
    menu->popup(event->globalPos());
}

void TForm1::mouseDoubleClickEvent(QMouseEvent* event) {
    if (ui->SpinEdit1->geometry().contains(event->position().toPoint())) {
        ShowDetails();
    }
}

void TForm1::ShowDetails() {
    if (lastTest) {
        resultdialogs::ShowDetails(*this, *lastTest);
    }
}

// A test is kept once: a second save names the row that holds it.
void TForm1::SaveToHistory() {
    if (!lastTest) {
        return;
    }
    if (lastTestSavedAs) {
        resultdialogs::ShowAlreadySaved(*this, *lastTestSavedAs);
        return;
    }
    resultdialogs::AskLabel(*this, [this](const QString& label) { SaveWithLabel(label); });
}

// A result with wrong runs is stored as what it is: its runs and which were
// wrong, never a score of its own.
void TForm1::SaveWithLabel(const QString& label) {
    if (!lastTest || lastTestSavedAs) {
        return;
    }
    const QString trimmed = label.trimmed();
    const auto storedLabel =
        trimmed.isEmpty() ? std::nullopt : std::optional(trimmed.toStdString());
    try {
        if (storedLabel) {
            // One that an import or upload of the result would refuse.
            record::CheckLabel(*storedLabel);
        }
        const auto location = store::StoreLocation(std::nullopt, variable);
        lastTestSavedAs =
            store::OpenStore(location, store::Access::Write)->Save(*lastTest, storedLabel);
        resultdialogs::ShowSaved(*this, *lastTestSavedAs, location, lastTest->Verified());
    } catch (const record::FormatError& error) {
        resultdialogs::ShowNotSaved(*this, error.what());
    } catch (const store::StoreError& error) {
        resultdialogs::ShowNotSaved(*this, error.what());
    }
}

// Said once, as pellucor-cli says it; the journal stays for its --resume.
void TForm1::TellOfAnAbruptStressEnd() {
    if (const auto notice = record::AbruptEndToTell(variable)) {
        resultdialogs::ShowAbruptStressEnd(*this, *notice);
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

void TForm1::CompareWithOthers() {
    comparison::Show(*this, variable, machine.host(false), lastTest);
}
