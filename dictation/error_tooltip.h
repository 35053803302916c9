#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace tandro {

// The bubble's failure note: "Microphone unavailable" in white on a dark rounded
// box, with a small diamond under it pointing down at the bubble.
class ErrorTooltip {
public:
    static constexpr double kHorizontalPadding = 10;
    static constexpr double kVerticalPadding = 6;
    static constexpr double kCornerRadius = 6;
    static constexpr double kPointerSide = 8;

    static QString text();
    static QFont font();
    // The box, padding included (the pointer hangs below it).
    static QSizeF boxSize();
    // How far the pointer reaches below the box.
    static double pointerReach();

    // Draws the box at `box` with the pointer under it at `pointerX`.
    static void paint(QPainter& painter, const QRectF& box, double pointerX, const QWidget* widget);
};

}  // namespace tandro
