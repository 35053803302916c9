#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

#include <array>

namespace tandro {

// The application icon, drawn in code: a dark rounded square holding four
// white bars around a glowing red dot.
struct AppIcon {
    // Where each element of the icon sits at side `size`, in the order drawn.
    struct Geometry {
        QRectF background;
        qreal backgroundRadius = 0;
        std::array<QRectF, 4> bars;  // left short, left tall, right tall, right short
        qreal barRadius = 0;
        QRectF dot;
        qreal glowBlur = 0;
    };

    static Geometry geometry(qreal size);

    static QColor backgroundColor() { return QColor(27, 28, 31); }
    static QColor barColor() { return QColor(255, 255, 255); }
    static QColor dotColor() { return QColor(229, 68, 59); }
    static QColor glowColor() { return QColor(229, 68, 59, 204); }
};

// The icon as an image of `size` x `size` pixels; transparent outside the
// rounded background.
QImage makeAppIcon(int size);

}  // namespace tandro
