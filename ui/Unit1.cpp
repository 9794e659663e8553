#include "ui/Unit1.h"

#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QSpinBox>

#include "ui/credits.h"
#include "ui/windowfont.h"
#include "ui_Unit1.h"

namespace {

// Where the window opens on the screen (a top-level form's position is not
// part of its layout file).
constexpr QPoint DesignPosition{331, 166};

}  // namespace

TForm1::TForm1(TForm1Services services, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), services(std::move(services)) {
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
    services.raisePriority();
    // A request for real-time scheduling may be refused without a word; only
    // what the system reports back is worth telling the user.
    if (!services.callingThreadRunsRealtime()) {
        ui->Label17->setText(QStringLiteral("ПРИОРИТЕТ РЕАЛЬНОГО ВРЕМЕНИ НЕ ПОЛУЧЕН!!!"));
    }
}

// The series holds the UI thread on purpose: nothing else of the program may
// run while it is being timed, repaints included.
void TForm1::Button1Click() {
    ui->SpinEdit1->setValue(services.runSeries());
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
