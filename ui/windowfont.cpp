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
    QRectF boundingRectFor(const QRectF& rect) const override { return rect.adjusted(0, 0, 1, 0); }

    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap text = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
        painter->drawPixmap(offset, text);
        painter->drawPixmap(offset + QPoint(1, 0), text);
    }
};

// GDI chose a strike of the bitmap font by its em, Qt takes the one nearest
// in full height. For the 8-point em, 11 pixels, both are the 13-pixel strike;
// but the 10-point em, 13 pixels, is that strike's full height, so Qt must be
// asked for the 10-point strike by its own.
struct Strike {
    int em;
    int height;
};
constexpr Strike TenPointStrike{13, 16};

bool IsBitmapFace(const QFont& font) {
    return !QFontDatabase::isScalable(QFontInfo(font).family());
}

// Qt draws a bitmap face asked for bold as plain regular.
bool DrawnWithoutBold(const QFont& font) {
    return font.bold() && IsBitmapFace(font);
}

int DesignPixelSize(const QFont& font) {
    const int em = qRound(font.pointSizeF() * DesignDpi / PointsPerInch);
    return em == TenPointStrike.em && IsBitmapFace(font) ? TenPointStrike.height : em;
}

void UseDesignPixelSize(QWidget& widget) {
    QFont font = widget.font();
    if (font.pointSizeF() > 0) {
        font.setPixelSize(DesignPixelSize(font));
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
    // Qt takes one strike from each file: the first file's first, of 13
    // pixels, and the second's only one, of 16 (absent from a build without
    // fontTools).
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/ms_sans_serif.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/ms_sans_serif-16px.ttf"));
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
