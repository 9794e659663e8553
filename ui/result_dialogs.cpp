/*
 * Builds and opens the dialogs that follow a test: plain messages, the detailed report and the
 * prompt for a label. Each dialog is a heap-allocated child of the window that deletes itself once
 * closed, so these functions return while it is still on screen. Plain messages go through
 * Message(), which opens them at once; the report and the label prompt are put together first and
 * handed to Open() last. Nothing is kept between calls, and the label arrives later, through a
 * signal.
 */
#include "ui/result_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

#include <sstream>

#include "report/text.h"
#include "ui/standing.h"
#include "ui/words.h"

namespace resultdialogs {
namespace {

using words::Tr;

// Opened window-modal and without waiting, so that the window stays in
// charge of its own event loop and a test can look at the dialog.
void Open(QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

// The returned box is already open, but its contents can still be changed: callers add a name or
// more text before control goes back to the event loop. Don't keep the pointer beyond that, as the
// box is deleted when the user closes it.
QMessageBox* Message(QWidget& window, QMessageBox::Icon icon, const QString& title,
                     const QString& text) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, &window);
    Open(box);
    return box;
}

}  // namespace

QString WrongRunsText(const measure::Series& series) {
    QStringList runs;
    for (const int run : series.wrongRuns) {
        runs << QString::number(run);
    }
    // Picks the singular or plural of both noun and verb. An empty list counts as plural and would
    // leave the place of the numbers blank, so call this only when some run was wrong.
    const bool one = runs.size() == 1;
    return QStringLiteral("%1 %2 из %3 %4 неверный результат.")
        .arg(one ? QStringLiteral("Прогон") : QStringLiteral("Прогоны"),
             runs.join(QStringLiteral(", ")))
        .arg(series.runsMs.size())
        .arg(one ? QStringLiteral("дал") : QStringLiteral("дали"));
}

void ShowWrongRuns(QWidget& window, const measure::Series& series) {
    QMessageBox* box = Message(window, QMessageBox::Warning, QStringLiteral("Ошибка вычислений"),
                               WrongRunsText(series));
    box->setObjectName(WrongRunsName);
    box->setInformativeText(
        QStringLiteral("Этот процессор считает ненадёжно (например, из-за неустойчивого "
                       "разгона). Число в поле не является действительным результатом теста."));
}

void ShowFailure(QWidget& window, const std::string& why) {
    Message(window, QMessageBox::Critical, QStringLiteral("Тест не выполнен"),
            QString::fromStdString(why));
}

// Lines wrap at the dialog's width: the prose above, and the report below
// too, so that nothing hides past a horizontal scroll.
void ShowDetails(QWidget& window, const measure::Measurement& measurement) {
    // The report is rendered to a string here and the widgets hold copies of the text, so the
    // measurement need not outlive this call.
    std::ostringstream text;
    report::PrintText(measurement, text);
    auto* dialog = new QDialog(&window);
    dialog->setObjectName(DetailsName);
    dialog->setWindowTitle(QStringLiteral("Подробно"));
    auto* verdict = new QLabel(standing::AsHtml(standing::Assess(measurement)), dialog);
    verdict->setObjectName(QStringLiteral("Standing"));
    verdict->setWordWrap(true);
    verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* view = new QPlainTextEdit(QString::fromStdString(text.str()), dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // Close has the reject role in a button box, so it is rejected, not accepted, that has to end
    // the dialog.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(verdict);
    // The stretch of 1 gives the report all the spare height when the dialog grows.
    layout->addWidget(view, 1);
    layout->addWidget(buttons);
    dialog->resize(640, 480);
    Open(dialog);
}

void AskLabel(QWidget& window, std::function<void(const QString&)> save) {
    auto* dialog = new QInputDialog(&window);
    dialog->setObjectName(LabelName);
    dialog->setWindowTitle(Tr(_("Save to history")));
    dialog->setLabelText(
        Tr(_("A label for this result (optional), e.g. what was changed "
             "before the test:")));
    // The connection owns the callback and, with the dialog as its context, ends with it. The
    // callback runs after AskLabel() has returned, so whatever it captures by reference must still
    // exist then. OK on an empty field passes an empty string.
    QObject::connect(dialog, &QInputDialog::textValueSelected, dialog, std::move(save));
    Open(dialog);
}

void ShowSaved(QWidget& window, std::int64_t id, const std::string& location, bool verified) {
    // The location is filled in last, so a percent sign in a path is not taken for a place marker.
    QMessageBox* box = Message(window, QMessageBox::Information, QStringLiteral("Сохранено"),
                               QStringLiteral("Результат сохранён в историю под номером %1 (%2).\n"
                                              "Её показывает pellucor-cli history.")
                                   .arg(id)
                                   .arg(QString::fromStdString(location)));
    if (!verified) {
        box->setInformativeText(
            Tr(_("It is kept as a test whose runs computed wrongly, with "
                 "those runs marked, not as a valid score.")));
    }
}

void ShowAlreadySaved(QWidget& window, std::int64_t id) {
    QMessageBox* box =
        Message(window, QMessageBox::Information, Tr(_("Already saved")),
                Tr(_("This result is already in the history, as number %1; it is not saved twice."))
                    .arg(id));
    box->setObjectName(AlreadySavedName);
}

void ShowNotSaved(QWidget& window, const std::string& why) {
    Message(window, QMessageBox::Warning, QStringLiteral("Не сохранено"),
            QStringLiteral("Результат не сохранён: %1").arg(QString::fromStdString(why)));
}

void ShowAbruptStressEnd(QWidget& window, const std::string& notice) {
    QMessageBox* box = Message(window, QMessageBox::Warning, Tr(_("Stress test ended abruptly")),
                               QString::fromStdString(notice));
    box->setObjectName(AbruptStressEndName);
}

}  // namespace resultdialogs
