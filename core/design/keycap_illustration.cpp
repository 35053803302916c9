/*
 * Draws a key name over the finished illustration. It renders the picture, maps the cap's area
 * from drawing units to logical pixels, shrinks the font until the lines fit, and paints them
 * centred.
 */
#include "core/design/keycap_illustration.h"

#include "core/design/design_fonts.h"
#include "core/design/design_resources.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>

#include <algorithm>

namespace tandro {

namespace {

constexpr qreal kDrawingSize = 256;
// The cap's text size in drawing units when the name is short ("fn").
constexpr qreal kLargestText = 34;

}  // namespace

QRectF KeycapIllustration::capTextArea() { return QRectF(86, 170, 84, 46); }

QImage KeycapIllustration::render(const QString& keyName, const QSize& fit, qreal devicePixelRatio) {
    const QString name = QStringLiteral("ob-accessibility");
    QImage image = DesignResources::image(name, fit, devicePixelRatio);
    // A missing drawing stays null, and a blank name leaves the cap empty.
    if (image.isNull() || keyName.trimmed().isEmpty()) return image;

    // `simplified` collapses runs of whitespace, so the split yields no empty lines; "Right Ctrl"
    // gives two.
    const QStringList lines = keyName.simplified().split(QLatin1Char(' '));
    const QSizeF logical = QSizeF(image.size()) / devicePixelRatio;
    // For an image 128 logical pixels wide the scale is 0.5, and the area becomes 42 x 23 at (43,
    // 85).
    const qreal scale = logical.width() / kDrawingSize;
    const QRectF area(capTextArea().x() * scale, capTextArea().y() * scale, capTextArea().width() * scale,
                      capTextArea().height() * scale);

    // The largest size at which every line fits the cap's width and all lines its height.
    QFont font = DesignFonts::system(kLargestText * scale, QFont::DemiBold);
    {
        const QFontMetricsF metrics(font, &image);
        qreal widest = 0;
        for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
        const qreal tall = metrics.height() * lines.size();
        const qreal shrink = std::min({1.0, area.width() / std::max<qreal>(widest, 1), area.height() / std::max(tall, 1.0)});
        if (shrink < 1.0) font.setPointSizeF(font.pointSizeF() * shrink);
    }

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter, lines.join(QLatin1Char('\n')));
    return image;
}

}  // namespace tandro
