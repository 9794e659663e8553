#include "ui/windowfont.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

namespace windowfont {
namespace {

constexpr int DesignDpi = 96;
constexpr int PointsPerInch = 72;

// Overstrike, the emboldening of GDI for a face without a bold of its own.
class OverstrikeBold : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

protected:
    QRectF boundingRectFor(const QRectF& rect) const override {
        return rect.adjusted(0, 0, 1, 0);
    }

    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap text = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
        painter->drawPixmap(offset, text);
        painter->drawPixmap(offset + QPoint(1, 0), text);
    }
};

// Qt draws a bitmap face asked for bold as plain regular.
bool DrawnWithoutBold(const QFont& font) {
    return font.bold() && !QFontDatabase::isScalable(QFontInfo(font).family());
}

void UseDesignPixelSize(QWidget& widget) {
    QFont font = widget.font();
    if (font.pointSizeF() > 0) {
        font.setPixelSize(qRound(font.pointSizeF() * DesignDpi / PointsPerInch));
        widget.setFont(font);
    }
}

// Each glyph one pixel wider, and the text's extent one pixel more for the
// overhang of the last, as GDI measured overstruck text.
void Overstrike(QWidget& widget) {
    QFont font = widget.font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    widget.setFont(font);
    widget.setContentsMargins(0, 0, 1, 0);
    widget.setGraphicsEffect(new OverstrikeBold(&widget));
}

}  // namespace

void Register() {
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/ms_sans_serif.ttf"));
    // Microsoft's scalable successor first, then faces of about its widths.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("DejaVu Sans Condensed")});
}

void UseDesignFonts(QWidget& form) {
    // The form first: the controls that only inherit its font follow it.
    UseDesignPixelSize(form);
    const auto controls = form.findChildren<QWidget*>();
    for (QWidget* control : controls) {
        UseDesignPixelSize(*control);
    }
    for (QWidget* control : controls) {
        if (DrawnWithoutBold(control->font())) {
            Overstrike(*control);
        }
    }
}

}  // namespace windowfont
