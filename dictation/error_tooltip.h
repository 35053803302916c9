#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace tandro {

// The bubble's failure note: a short text ("Microphone unavailable" unless the
// failure says more) in white on a dark rounded box, with a small diamond under
// it pointing down at the bubble.
class ErrorTooltip {
public:
    static constexpr double kHorizontalPadding = 10;
    static constexpr double kVerticalPadding = 6;
    static constexpr double kCornerRadius = 6;
    static constexpr double kPointerSide = 8;

    // The note of a failure that says nothing more.
    static QString text();
    static QFont font();
    // The box around `note`, padding included (the pointer hangs below it).
    static QSizeF boxSize(const QString& note = text());
    // How far the pointer reaches below the box.
    static double pointerReach();

    // Draws the box at `box` with `note` and the pointer under it at `pointerX`.
    static void paint(QPainter& painter, const QRectF& box, double pointerX, const QWidget* widget,
                      const QString& note = text());
};

}  // namespace tandro
