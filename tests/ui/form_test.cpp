// The window against its design: every control where and as it was drawn,
// and the two handlers with the engine and the scheduler substituted.
#include <QtTest>

#include <QContextMenuEvent>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/time_units.h"
#include "measure/machine.h"
#include "store/result_store.h"
#include "tests/support/known_good_state.h"
#include "ui/Unit1.h"
#include "ui/comparison.h"
#include "ui/credits.h"
#include "ui/result_dialogs.h"
#include "ui/windowfont.h"

namespace {

// Two different checks rest on this name: a control's font must ask for it, and QFontInfo must
// report it as the family that was matched. The second fails when the system substitutes another
// font.
constexpr auto Family = "MS Sans Serif";
const QColor WindowText(0x00, 0x00, 0x00);
const QColor Red(0xFF, 0x00, 0x00);
const QColor ButtonFace(0xD4, 0xD0, 0xC8);
// The disabled-text colour the result field takes when the series is complete and correct but was
// run without real-time priority. Red, also used for the bold labels, marks a wrong result there.
const QColor Doubtful(0xC0, 0x60, 0x00);
// Design() gives this as Label17's text, so the design comparison holds only while FakeMachine
// grants real-time priority by default.
const QString Granted = QStringLiteral("ПРОГРАММА ИМЕЕТ ПРИОРИТЕТ РЕАЛЬНОГО ВРЕМЕНИ!!!");
const QString Refused = QStringLiteral("ПРИОРИТЕТ РЕАЛЬНОГО ВРЕМЕНИ НЕ ПОЛУЧЕН!!!");

enum class Face { Regular, RedBold, RedBoldLarge };

// One row of the design table. The position is compared for every row, but the size only for
// labels other than the credits; the sizes given for Image1, SpinEdit1 and Button1 are not
// compared with the window.
struct Control {
    // The object name by which Child() finds the control, and also the name of its test row, so it
    // must be unique within the table.
    const char* name;
    const char* className;
    QRect geometry;
    QString text;
    Face face = Face::Regular;
};

// The controls in creation order, as designed; widths and heights of the
// labels are those their texts had in the designer's font.
const std::vector<Control>& Design() {
    // The order of the rows is itself tested: laterControlsLieAbove compares it with the stacking
    // order of the window's children. A new control belongs at the place where the window creates
    // it, not at the end for convenience.
    static const std::vector<Control> design = {
        {"Image1", "QWidget", {0, 0, 369, 481}, ""},
        {"Label1", "QLabel", {8, 16, 104, 13}, "Данный процессор :"},
        {"Label2", "QLabel", {8, 408, 101, 16}, "ВНИМАНИЕ : ", Face::RedBoldLarge},
        {"Label3", "QLabel", {112, 408, 240, 13}, "результат выполнения теста - это затраченное"},
        {"Label4", "QLabel", {8, 424, 139, 13}, "на расчеты время. Т.е. чем"},
        {"Label5", "QLabel", {152, 424, 54, 13}, "МЕНЬШЕ", Face::RedBold},
        {"Label6", "QLabel", {208, 424, 79, 13}, "результат, тем "},
        {"Label7", "QLabel", {288, 424, 50, 13}, "ЛУЧШЕ!", Face::RedBold},
        {"Label8",
         "QLabel",
         {8, 448, 126, 13},
         "Автор : " + QString::fromUtf8(credits::AuthorName)},
        {"Label9",
         "QLabel",
         {8, 464, 121, 13},
         "Email : " + QString::fromUtf8(credits::AuthorEmail)},
        {"Label10", "QLabel", {8, 56, 112, 13}, "P4 1700 128Kb/256Mb"},
        {"Label11", "QLabel", {128, 56, 43, 13}, "1270 ms."},
        {"Label12", "QLabel", {8, 88, 109, 13}, "P4 1700@2000 128Kb"},
        {"Label13", "QLabel", {8, 104, 33, 13}, "256Mb"},
        {"Label14", "QLabel", {128, 88, 40, 13}, "1065ms."},
        {"Label15", "QLabel", {8, 128, 82, 13}, "AthlonXP 200x11"},
        {"Label16", "QLabel", {128, 128, 18, 13}, "594"},
        {"Label17", "QLabel", {0, 392, 360, 13}, Granted, Face::RedBold},
        {"Label18", "QLabel", {8, 168, 108, 13}, "Barton 200x11.5=2300"},
        {"Label19", "QLabel", {8, 144, 58, 13}, "Barton 2200"},
        {"Label20", "QLabel", {128, 168, 18, 13}, "581"},
        {"Label21", "QLabel", {8, 192, 63, 13}, "P4 1.8@2.66"},
        {"Label22", "QLabel", {128, 192, 18, 13}, "540"},
        {"Label23", "QLabel", {8, 216, 98, 13}, "Athlon 1700@2400+"},
        {"Label24", "QLabel", {8, 232, 79, 13}, "(200*11.5=1910)"},
        {"Label25", "QLabel", {128, 216, 18, 13}, "847"},
        {"Label26", "QLabel", {0, 256, 118, 13}, "AthlonXP2700+(225x9.5)"},
        {"Label27", "QLabel", {128, 256, 18, 13}, "574"},
        {"Label28", "QLabel", {8, 280, 95, 13}, "P4 2400 Northwood"},
        {"Label29", "QLabel", {128, 280, 18, 13}, "575"},
        {"SpinEdit1", "QSpinBox", {128, 16, 161, 22}, "0"},
        {"Button1", "QPushButton", {296, 16, 65, 25}, "Тест!"},
    };
    return design;
}

// The QLatin1String operand makes this compare characters; two bare `const char*` would compare
// addresses.
bool IsCredit(const Control& control) {
    return control.name == QLatin1String("Label8") || control.name == QLatin1String("Label9");
}

// Gives the text a user would see, whatever the kind of control. A plain QWidget such as Image1
// falls through to a null QString, which compares equal to the empty text in its design row.
QString TextOf(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        return button->text();
    }
    if (const auto* spinBox = qobject_cast<const QSpinBox*>(&widget)) {
        return spinBox->text();
    }
    return {};
}

// Stands in for the clock, the workload and the scheduler, and records what
// was asked. Each click's series runs ten runs of the next of `runMs`.
struct FakeMachine {
    // One entry for each click a test makes. A test that clicks more often than there are entries
    // runs past the end of the list.
    QList<std::int32_t> runMs{0};
    // Read when the window asks, not when Machine() is called, so a test may change it between two
    // clicks.
    bool realtimeGranted = true;
    // Counted from 1 within a series; 0 means that no run goes wrong.
    int wrongRun = 0;  // this run of every series computes one bit off
    QStringList calls;
    // Goes on counting from one click to the next, which is how the clock knows which entry of
    // `runMs` is due.
    int readings = 0;
    int runs = 0;

    // The callbacks keep a pointer to this object, so it must stay in place and outlive the window
    // that uses them. The tests therefore declare the fake before the form, which is then
    // destroyed first.
    measure::Machine Machine() {
        measure::Machine machine;
        // Far from zero, so that a run of negative length stays on the
        // positive side of the clock.
        constexpr std::int64_t OriginMs = 1'000'000'000'000;
        // Readings come in pairs: an even one starts a run at the origin, the odd one after it
        // ends the run `ms` later. With ten runs a series takes 20 readings, so for `runMs` {1270,
        // 594} readings 0 to 19 give 1270 and 20 to 39 give 594. This relies on the engine reading
        // the clock exactly twice per run; one extra reading would turn starts into ends.
        machine.readClockNs = [this] {
            const int reading = readings++;
            const std::int64_t ms = runMs.at(reading / (2 * bench::RunCount));
            return (OriginMs + (reading % 2 == 1 ? ms : 0)) * bench::NsPerMs;
        };
        machine.workload = [this](bench::TBenchMatrix& m, int) {
            m = KnownGoodFinalState();
            // The increment stands first so that it happens on every call, before `&&` can cut the
            // test short. Run 4 of the second series is call 14, and 14 % 10 is 4 again. Run 10
            // gives 0 on both sides and matches too, which is why `wrongRun` must also be checked
            // against 0: otherwise the default would spoil the tenth run. The result is moved by
            // the smallest step a double can take towards zero.
            if (++runs % bench::RunCount == wrongRun % bench::RunCount && wrongRun != 0)
                m[7][7] = std::nextafter(m[7][7], 0.0);
        };
        machine.raisePriority = [this] { calls << "raisePriority"; };
        // The name recorded here is what resultFieldStartsDisabledShowingZero expects after
        // "raisePriority".
        machine.realtimeGranted = [this] {
            calls << "callingThreadRunsRealtime";
            return realtimeGranted;
        };
        machine.root = "/no/such/root";
        return machine;
    }
};

// Answers for the history's path and reports all other variables as unset, so nothing of the
// user's own environment shows through. The path is copied into the reader, which may outlive the
// argument.
store::VariableReader HistoryIn(const QString& path) {
    return [path = path.toStdString()](const char* name) -> std::optional<std::string> {
        return std::string(name) == "PELLUCOR_DATABASE" ? std::optional(path) : std::nullopt;
    };
}

// Finds a control by name and type, so a control of the right name but another type counts as
// missing. The whole test program is aborted then, which lets callers use the reference without a
// check.
template <typename Widget = QWidget>
Widget& Child(const QWidget& form, const QString& name) {
    auto* child = form.findChild<Widget*>(name);
    if (child == nullptr) {
        qFatal("no control %s", qPrintable(name));
    }
    return *child;
}

// QFontInfo tells which font was matched. Asking `form.font()` for its family would give back the
// requested name even where another font had replaced it.
bool EmbeddedFontInUse(const QWidget& form) {
    return QFontInfo(form.font()).family() == QLatin1String(Family);
}

// Whether the face's text can be drawn from the strike of the embedded font
// that the design measured it in; a build without fontTools lacks the
// 16-pixel one.
bool DesignStrikeEmbedded(const QWidget& form, Face face) {
    // Only the large bold face needs the second font file, so a build without it still checks the
    // sizes of the regular and the small bold labels.
    return EmbeddedFontInUse(form) &&
           (face != Face::RedBoldLarge ||
            QFile::exists(QStringLiteral(":/fonts/ms_sans_serif-16px.ttf")));
}

constexpr auto NoDesignStrike =
    "drawn in a strike of the embedded \"MS Sans Serif\" missing or unused in this build";

}  // namespace

// Right-clicks the result field and lists the menu's entries: "text: on|off".
QStringList OpenContextMenu(TForm1& form) {
    // The event is sent to the form at the field's centre, not to the field, which is disabled.
    // sendEvent returns once the form has handled it, so the menu must exist by then and must not
    // block while it is open.
    const QPoint field = Child(form, "SpinEdit1").geometry().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, field, form.mapToGlobal(field));
    QCoreApplication::sendEvent(&form, &click);
    QStringList offered;
    for (const QAction* action : form.findChild<QMenu*>()->actions()) {
        offered << action->text() + (action->isEnabled() ? ": on" : ": off");
    }
    return offered;
}

// The field is disabled: its number is drawn in the disabled text colour.
QColor NumberColour(const QSpinBox& field) {
    return field.palette().color(QPalette::Disabled, QPalette::Text);
}

// Keyboard shortcuts reach only the active window.
void ShowActive(TForm1& form) {
    form.show();
    form.activateWindow();
    // Activation is granted by the window system some time after it is requested, so a key sent
    // without this wait could miss the shortcut.
    if (!QTest::qWaitForWindowActive(&form)) {
        qFatal("the window did not become active");
    }
}

// As the user closes each message before going on in the window.
void CloseDialogs(TForm1& form) {
    // findChildren returns a list of its own, so closing a dialog does not disturb the loop.
    for (auto* dialog : form.findChildren<QDialog*>()) {
        dialog->close();
    }
    // Each is deleted on close, at the next turn of the event loop.
    if (!QTest::qWaitFor([&] { return form.findChildren<QDialog*>().isEmpty(); })) {
        qFatal("a dialog outlived its closing");
    }
    // Closing a dialog can leave the form inactive, and the next shortcut would be lost. A form
    // that a test has kept hidden stays hidden.
    if (form.isVisible()) {
        ShowActive(form);
    }
}

// Returns the one label dialog now on screen, and aborts if there is none or more than one. Only
// visible dialogs count, because one just rejected may still be a child of the form, waiting to be
// deleted, when the next is opened.
QInputDialog& LabelDialog(const TForm1& form) {
    QList<QInputDialog*> open;
    for (auto* dialog : form.findChildren<QInputDialog*>(resultdialogs::LabelName)) {
        if (dialog->isVisible()) {
            open << dialog;
        }
    }
    if (open.size() != 1) {
        qFatal("expected one open label dialog, found %d", int(open.size()));
    }
    return *open.front();
}

// `entry` is the position in the menu: 0 opens the details, 1 saves, 2 compares. Triggering a
// disabled action does nothing, so a test sees a missing dialog rather than an error here.
void Trigger(TForm1& form, int entry) {
    form.findChild<QMenu*>()->actions().at(entry)->trigger();
}

// Each test builds its own FakeMachine and then a window upon it, so no counts or marks carry over
// from one to the next. Functions ending in `_data` supply the rows for the test of the same name,
// which Qt Test runs once per row. Clicks and keys are sent as real events, and the outcome is
// read back from the window's children, found by object name or type.
class FormTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the embedded fonts are known before any
    // window is built and measures its labels.
    void initTestCase() { windowfont::Register(); }

    void controlMatchesDesign_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QPoint>("topLeft");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<Face>("face");
        QTest::addColumn<int>("strikeHeight");
        for (const Control& control : Design()) {
            // The values below must follow the order and types of the columns above; the weight is
            // cast to int for that reason. Label1 becomes 11, normal, black, 13; Label5 becomes
            // 11, bold, red, 13; Label2 becomes 16, bold, red, 16.
            const bool red = control.face != Face::Regular;
            const bool large = control.face == Face::RedBoldLarge;
            // Qt is asked for the 16-pixel strike by its full height; 8-point
            // text, by its em, gets the 13-pixel one.
            QTest::newRow(control.name)
                << control.name << control.className << control.geometry.topLeft() << control.text
                << (large ? 16 : 11) << int(red ? QFont::Bold : QFont::Normal)
                << (red ? Red : WindowText) << control.face << (large ? 16 : 13);
        }
    }

    void controlMatchesDesign() {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QPoint, topLeft);
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        QFETCH(QColor, colour);
        QFETCH(Face, face);
        QFETCH(int, strikeHeight);
        FakeMachine fake;
        const TForm1 form(fake.Machine());
        const QWidget& control = Child(form, name);
        // The class must match exactly. Child() accepts any QWidget here, so a control replaced by
        // a subclass with a meta-object of its own is caught by this line.
        QCOMPARE(QString::fromLatin1(control.metaObject()->className()), className);
        QCOMPARE(control.pos(), topLeft);
        QCOMPARE(TextOf(control), text);
        QCOMPARE(control.font().family(), QString::fromLatin1(Family));
        QCOMPARE(control.font().weight(), weight);
        QCOMPARE(control.palette().color(QPalette::WindowText), colour);
        // What comes before holds with any font, so it is checked even in a build that lacks the
        // strike; only the sizes below are skipped.
        if (!DesignStrikeEmbedded(form, face)) {
            QSKIP(NoDesignStrike);
        }
        QCOMPARE(control.font().pixelSize(), pixelSize);
        // The control's font says what was asked for, QFontInfo what is drawn. The two differ by
        // design for the small text: 11 pixels asked, 13 drawn.
        const QFontInfo drawn(control.font());
        QCOMPARE(drawn.family(), QString::fromLatin1(Family));
        QCOMPARE(drawn.pixelSize(), strikeHeight);
    }

    // The sizes in the designer's font, overstruck bold included. Left out:
    // the credits, whose texts are configured.
    void labelHasDesignSize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<Face>("face");
        for (const Control& control : Design()) {
            // Image1, the field and the button are left out as well: their sizes do not come from
            // a text in the designer's font.
            if (QLatin1String(control.className) == QLatin1String("QLabel") && !IsCredit(control)) {
                QTest::newRow(control.name)
                    << control.name << control.geometry.size() << control.face;
            }
        }
    }

    void labelHasDesignSize() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(Face, face);
        FakeMachine fake;
        const TForm1 form(fake.Machine());
        // Here the skip covers the whole test, since a label's size follows directly from the
        // strike that draws it.
        if (!DesignStrikeEmbedded(form, face)) {
            QSKIP(NoDesignStrike);
        }
        QCOMPARE(Child(form, name).size(), size);
    }

    // Labels take their text's size, and no text overlaps another control or
    // runs out of the window, with either warning.
    void layoutKeepsTextsClear_data() {
        QTest::addColumn<bool>("realtimeGranted");
        QTest::newRow("real-time priority granted") << true;
        QTest::newRow("real-time priority refused") << false;
    }

    void layoutKeepsTextsClear() {
        QFETCH(bool, realtimeGranted);
        FakeMachine fake{.realtimeGranted = realtimeGranted};
        const TForm1 form(fake.Machine());
        // The rectangle starts at 0, 0 because the controls' geometries are relative to the form,
        // whereas the form's own geometry is relative to the screen.
        const QRect clientArea(QPoint(0, 0), form.size());
        std::vector<const QWidget*> controls;
        for (const Control& control : Design()) {
            // Image1 covers the whole 369 by 481 window and would overlap everything. The credits
            // stay in, so a configured name or address too long for the window fails here.
            if (control.name != QLatin1String("Image1")) {
                controls.push_back(&Child(form, control.name));
            }
        }
        // This goes through the labels the form really has rather than the design table, so a
        // label added without a design row is checked too.
        for (const QLabel* label : form.findChildren<QLabel*>()) {
            QCOMPARE(label->size(), label->sizeHint());
        }
        for (auto first = controls.begin(); first != controls.end(); ++first) {
            QVERIFY2(clientArea.contains((*first)->geometry()), qPrintable((*first)->objectName()));
            // Starting after `first` takes each pair once and spares a control the comparison with
            // itself. Touching is allowed: Label2 fills rows 408 to 423 and Label4 begins at 424,
            // so they share no pixel.
            for (auto second = std::next(first); second != controls.end(); ++second) {
                QVERIFY2(
                    !(*first)->geometry().intersects((*second)->geometry()),
                    qPrintable((*first)->objectName() + " overlaps " + (*second)->objectName()));
            }
        }
    }

    void laterControlsLieAbove() {
        FakeMachine fake;
        const TForm1 form(fake.Machine());
        QStringList stacking;
        // Qt keeps child widgets in stacking order, the topmost last, and raising one moves it to
        // the end. Children that are not widgets are passed over; an additional child widget makes
        // the lists differ.
        for (const QObject* child : form.children()) {
            if (child->isWidgetType()) {
                stacking << child->objectName();
            }
        }
        QStringList designed;
        for (const Control& control : Design()) {
            designed << control.name;
        }
        QCOMPARE(stacking, designed);
    }

    void resultFieldStartsDisabledShowingZero() {
        FakeMachine fake;
        const TForm1 form(fake.Machine());
        const auto& field = Child<QSpinBox>(form, "SpinEdit1");
        QVERIFY(!field.isEnabled());
        QCOMPARE(field.text(), QStringLiteral("0"));
        // Building the window makes both calls, with no click. The order matters: asked before the
        // priority is raised, the scheduler's answer would not describe the state the warning
        // reports.
        QCOMPARE(fake.calls, QStringList({"raisePriority", "callingThreadRunsRealtime"}));
    }

    void tabGoesFromFieldToButton() {
        FakeMachine fake;
        const TForm1 form(fake.Machine());
        QStringList order;
        // The focus chain is a ring, so coming back to the form ends the loop.
        for (QWidget* widget = form.nextInFocusChain(); widget != &form;
             widget = widget->nextInFocusChain()) {
            // The parent check leaves out widgets inside a control, such as the spin box's line
            // edit. The policy is tested, not whether the widget is enabled, so the disabled field
            // still has its place in the order.
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->parentWidget() == &form) {
                order << widget->objectName();
            }
        }
        QCOMPARE(order, QStringList({"SpinEdit1", "Button1"}));
    }

    void warningFollowsGrantedState_data() {
        QTest::addColumn<bool>("realtimeGranted");
        QTest::addColumn<QString>("warning");
        QTest::newRow("granted: the program claims real-time priority") << true << Granted;
        QTest::newRow("refused: the program says it did not get it") << false << Refused;
    }

    void warningFollowsGrantedState() {
        QFETCH(bool, realtimeGranted);
        QFETCH(QString, warning);
        FakeMachine fake{.realtimeGranted = realtimeGranted};
        const TForm1 form(fake.Machine());
        QCOMPARE(Child<QLabel>(form, "Label17").text(), warning);
    }

    // Each click shows the mean of its own series, whatever its size or sign.
    void clickShowsSeriesResult_data() {
        QTest::addColumn<QList<std::int32_t>>("runMs");
        QTest::newRow("minus one") << QList<std::int32_t>{-1};
        QTest::newRow("nine digits") << QList<std::int32_t>{123456789};
        // Ten runs are summed in 32 bits, as the score always was.
        QTest::newRow("largest ten runs can sum to") << QList<std::int32_t>{214748364};
        // Ten times -214748364 is -2147483640, just inside the 32-bit limit of -2147483648; one
        // millisecond more per run would give -2147483650 and overflow. The positive row reaches
        // 2147483640 against a limit of 2147483647.
        QTest::newRow("smallest ten runs can sum to") << QList<std::int32_t>{-214748364};
        // Two entries make two clicks. The field must end at 594, neither 1270 nor a mean over
        // both series.
        QTest::newRow("second click replaces the first") << QList<std::int32_t>{1270, 594};
    }

    void clickShowsSeriesResult() {
        QFETCH(QList<std::int32_t>, runMs);
        FakeMachine fake{.runMs = runMs};
        TForm1 form(fake.Machine());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto& button = Child<QPushButton>(form, "Button1");
        for (qsizetype click = 0; click < runMs.size(); ++click) {
            // Nothing waits after the click, so the series must be finished when mouseClick
            // returns. The button must be enabled again by then too, or the second click would be
            // lost.
            QTest::mouseClick(&button, Qt::LeftButton);
        }
        // Ten runs per click, 20 for the row with two clicks: no run is left out, repeated or
        // added as a warm-up.
        QCOMPARE(fake.runs, bench::RunCount * runMs.size());
        const auto& field = Child<QSpinBox>(form, "SpinEdit1");
        QCOMPARE(field.text(), QString::number(runMs.back()));
        QCOMPARE(field.value(), runMs.back());
        QVERIFY(button.isEnabled());
        QVERIFY(form.findChild<QMessageBox*>(resultdialogs::WrongRunsName) == nullptr);
    }

    // The user's locale must not turn the number into its own digits, signs
    // or digit groups.
    void resultIsPlainDigitsInAnyLocale() {
        // A widget takes the default locale when it is created, so it is set just around the
        // form's construction. It is set back before the first check, because a failing check
        // leaves the function at once and would pass the Arabic locale on to later tests.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        FakeMachine fake{.runMs = {-1234567}};
        TForm1 form(fake.Machine());
        QLocale::setDefault(QLocale::c());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(&Child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QCOMPARE(Child<QSpinBox>(form, "SpinEdit1").text(), QStringLiteral("-1234567"));
    }

    // A processor that computes wrongly is told so at once, in the window's
    // language; the number stays, but is called no score.
    void wrongRunIsWarnedOfAndTheNumberStays() {
        FakeMachine fake{.runMs = {57}, .wrongRun = 4};
        TForm1 form(fake.Machine());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(&Child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QCOMPARE(Child<QSpinBox>(form, "SpinEdit1").text(), QStringLiteral("57"));
        // The box is already open when the click has returned, so it must not run an event loop of
        // its own: that would hold up the click, and this line would not be reached.
        const auto* warning = form.findChild<QMessageBox*>(resultdialogs::WrongRunsName);
        QVERIFY(warning != nullptr);
        QVERIFY(warning->isVisible());
        QCOMPARE(warning->icon(), QMessageBox::Warning);
        QCOMPARE(warning->text(), QStringLiteral("Прогон 4 из 10 дал неверный результат."));
        QVERIFY(warning->informativeText().contains(QStringLiteral("считает ненадёжно")));
        QVERIFY(warning->informativeText().contains(
            QStringLiteral("не является действительным результатом")));
    }

    // Other machines' scores need no test of this session.
    void contextMenuOffersOnlyTheComparisonBeforeATest() {
        FakeMachine fake;
        QTemporaryDir folder;
        // The history lies in a temporary folder, so the comparison opened below does not read the
        // user's own results.
        TForm1 form(fake.Machine(), HistoryIn(folder.filePath(QStringLiteral("results.db"))));
        const QStringList offered = OpenContextMenu(form);
        QCOMPARE(offered, QStringList({"Подробно…: off", "Сохранить в историю: off",
                                       "Сравнить с другими…: on"}));
        Trigger(form, 2);
        auto* comparison = form.findChild<QDialog*>(comparison::DialogName);
        QVERIFY(comparison != nullptr && comparison->isVisible());
    }

    void detailsShowEveryRunAndWhichWereWrong() {
        FakeMachine fake{.runMs = {57}, .wrongRun = 4};
        TForm1 form(fake.Machine());
        QTest::mouseClick(&Child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QCOMPARE(OpenContextMenu(form), QStringList({"Подробно…: on", "Сохранить в историю: on",
                                                     "Сравнить с другими…: on"}));
        Trigger(form, 0);
        const auto* details = form.findChild<QDialog*>(resultdialogs::DetailsName);
        QVERIFY(details != nullptr);
        const QString text = details->findChild<QPlainTextEdit*>()->toPlainText();
        QVERIFY(text.contains(QStringLiteral("Run  4:    57 ms     57000 µs  WRONG RESULT\n")));
        // The line break straight after the time is the point: it shows that a correct run carries
        // no remark, as run 4 does above.
        QVERIFY(text.contains(QStringLiteral("Run  5:    57 ms     57000 µs\n")));
        QVERIFY(text.contains(QStringLiteral("Mean: 57 ms (57000 µs); smaller is faster")));
        QVERIFY(text.contains(QStringLiteral("Run 4 computed a wrong result")));
    }

    // Saving asks for a label; Cancel keeps nothing, and a test is kept once.
    void saveKeepsTheTestInTheHistoryOnce() {
        // Declared before the form, so the folder is removed only after the window that uses it is
        // gone.
        QTemporaryDir folder;
        const QString database = folder.filePath(QStringLiteral("results.db"));
        FakeMachine fake{.runMs = {61}};
        TForm1 form(fake.Machine(), HistoryIn(database));
        ShowActive(form);
        QTest::mouseClick(&Child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        LabelDialog(form).reject();
        // Cancelling must not even create the database file, not merely leave it without a result.
        QVERIFY(!QFile::exists(database));
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        QInputDialog& label = LabelDialog(form);
        // The blanks at both ends are deliberate: the label read back below must be "new cooler"
        // without them.
        label.setTextValue(QStringLiteral("  new cooler "));
        label.accept();
        const auto* told = form.findChild<QMessageBox*>();
        QVERIFY(told != nullptr && told->text().contains(QStringLiteral("под номером 1")));
        // The confirmation must be gone before the third Ctrl+S: it could keep the form from being
        // active, and so from receiving the shortcut.
        CloseDialogs(form);
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        // The database is read back through the store, not through the window. Asking for five
        // results rather than one lets a second copy show in the count.
        const auto saved = store::OpenStore(database.toStdString(), store::Access::Read)
                               ->Newest(5, {}, {})
                               .results;
        QCOMPARE(saved.size(), std::size_t{1});
        QCOMPARE(saved.front().measurement.Headline().ms, std::optional<std::int32_t>(61));
        QCOMPARE(saved.front().label, std::optional<std::string>("new cooler"));
        const auto* again = form.findChild<QMessageBox*>(resultdialogs::AlreadySavedName);
        QVERIFY(again != nullptr && again->text().contains(QStringLiteral("as number 1")));
    }

    // A label that an import or upload of the result would refuse keeps
    // nothing, and says why.
    void aLabelBeyondItsBoundIsNotSaved() {
        QTemporaryDir folder;
        const QString database = folder.filePath(QStringLiteral("results.db"));
        FakeMachine fake{.runMs = {61}};
        TForm1 form(fake.Machine(), HistoryIn(database));
        ShowActive(form);
        QTest::mouseClick(&Child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        QInputDialog& label = LabelDialog(form);
        // One character beyond the limit of 200, the shortest label that must be refused.
        label.setTextValue(QString(201, QLatin1Char('L')));
        label.accept();
        const auto* told = form.findChild<QMessageBox*>();
        QVERIFY(told != nullptr);
        QVERIFY2(
            told->text().contains(QStringLiteral("label is 201 characters long, longer than 200")),
            qPrintable(told->text()));
        // The refusal comes before the store is opened for writing, so no empty database is left
        // behind.
        QVERIFY(!QFile::exists(database));
    }

    // The number's colour and tooltip say what it is worth, and keep saying
    // it after every dialog has closed.
    void fieldIsMarkedByWhatTheNumberIsWorth_data() {
        QTest::addColumn<int>("wrongRun");
        QTest::addColumn<bool>("realtimeGranted");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QStringList>("told");
        // An invalid colour stands for the design's own, which is not known here: it depends on
        // the palette and is read from the form in the test.
        QTest::newRow("valid") << 0 << true << QColor() << QStringList{"57 ms is a valid score"};
        QTest::newRow("wrong") << 4 << true << Red
                               << QStringList{"57 ms is not a valid score",
                                              "Run 4 of 10 computed a wrong result.",
                                              "run the test again"};
        QTest::newRow("disturbed")
            << 0 << false << Doubtful
            << QStringList{"57 ms is a doubtful score", "did not get real-time priority",
                           "Start the program as the administrator"};
    }

    void fieldIsMarkedByWhatTheNumberIsWorth() {
        QFETCH(int, wrongRun);
        QFETCH(bool, realtimeGranted);
        QFETCH(QColor, colour);
        QFETCH(QStringList, told);
        FakeMachine fake{.runMs = {57}, .realtimeGranted = realtimeGranted, .wrongRun = wrongRun};
        TForm1 form(fake.Machine());
        const auto& field = Child<QSpinBox>(form, "SpinEdit1");
        // Read before the click, since the mark replaces this colour.
        const QColor design = NumberColour(field);
        QTest::mouseClick(&Child<QPushButton>(form, "Button1"), Qt::LeftButton);
        // The row with a wrong run has a warning open here; the others may have nothing to close.
        // The colour and tooltip are checked afterwards, because they must outlast the message.
        CloseDialogs(form);
        QCOMPARE(NumberColour(field), colour.isValid() ? colour : design);
        for (const QString& words : told) {
            QVERIFY2(field.toolTip().contains(words), qPrintable(field.toolTip()));
        }
    }

    void aCleanSeriesClearsTheMark() {
        // The two series give different numbers, so the tooltip checked at the end can only come
        // from the second.
        FakeMachine fake{.runMs = {57, 58}, .realtimeGranted = false};
        TForm1 form(fake.Machine());
        const auto& field = Child<QSpinBox>(form, "SpinEdit1");
        const QColor design = NumberColour(field);
        auto& button = Child<QPushButton>(form, "Button1");
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(NumberColour(field), Doubtful);
        // The window has to ask the scheduler again for the new series; an answer kept from the
        // first would leave the field marked doubtful.
        fake.realtimeGranted = true;
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(NumberColour(field), design);
        QVERIFY(field.toolTip().contains(QStringLiteral("58 ms is a valid score")));
        // The old reason must go along with the colour, or a valid score would still carry the
        // explanation of a doubtful one.
        QVERIFY(!field.toolTip().contains(QStringLiteral("real-time")));
    }

    // A double-click on the field, or Ctrl+D, opens the details, which lead
    // with what the number is worth and why.
    void detailsOpenFromTheFieldAndLeadWithTheVerdict() {
        // Two faults at once show which one leads: the wrong result makes the score invalid, not
        // just doubtful, while the reasons name both.
        FakeMachine fake{.runMs = {57}, .realtimeGranted = false, .wrongRun = 4};
        TForm1 form(fake.Machine());
        ShowActive(form);
        QTest::mouseClick(&Child<QPushButton>(form, "Button1"), Qt::LeftButton);
        CloseDialogs(form);
        const QPoint field = Child(form, "SpinEdit1").geometry().center();
        // Sent to the form at the field's position, as in OpenContextMenu, because the field
        // itself is disabled.
        QTest::mouseDClick(&form, Qt::LeftButton, {}, field);
        auto* details = form.findChild<QDialog*>(resultdialogs::DetailsName);
        QVERIFY(details != nullptr && details->isVisible());
        const QString lead = details->findChild<QLabel*>("Standing")->text();
        QVERIFY2(lead.startsWith(QStringLiteral("<p><b>57 ms is not a valid score")),
                 qPrintable(lead));
        QVERIFY(lead.contains(QStringLiteral("Run 4 of 10 computed a wrong result.")));
        QVERIFY(lead.contains(QStringLiteral("did not get real-time priority")));
        const QString report = details->findChild<QPlainTextEdit*>()->toPlainText();
        // The verdict above the report already gives the reasons, so the report must not repeat
        // them as warnings.
        QVERIFY(!report.contains(QStringLiteral("warning:")));
        // This waits until the first details dialog is deleted, so the one found after Ctrl+D must
        // be new.
        CloseDialogs(form);
        QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(form.findChild<QDialog*>(resultdialogs::DetailsName) != nullptr);
    }

    void windowMatchesDesign() {
        FakeMachine fake;
        TForm1 form(fake.Machine());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Pellucor v.1.3b"));
        QCOMPARE(form.pos(), QPoint(331, 166));
        QCOMPARE(form.size(), QSize(369, 481));
        // Equal minimum and maximum sizes mean that the user cannot resize the window, on which
        // the fixed positions of the controls depend.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.palette().color(QPalette::Window), ButtonFace);
        QVERIFY(form.windowIcon().availableSizes().contains(QSize(32, 32)));
    }
};

// Supplies main(), which creates the application object and runs the test slots. The include after
// it is needed because a class with Q_OBJECT defined in a .cpp file has its generated code
// compiled in that same file.
QTEST_MAIN(FormTest)
#include "form_test.moc"
