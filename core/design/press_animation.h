#pragma once

#include <QtGlobal>

class QAbstractButton;
class QWidget;

namespace tandro {

// A value a styled button eases between while it is pressed and at rest (a
// drawing scale, a pressed shade), kept as a dynamic property of the button so
// the style reads it when it paints.
struct PressAnimation {
    const char* property;  // also names the animation object
    qreal rest;
    qreal pressed;
    int durationMs;

    // Makes the button translucent with a pointing cursor and starts following its
    // presses; a second call on the same button does nothing.
    void install(QAbstractButton* button) const;
    // Undoes `install`.
    void remove(QWidget* widget) const;
    // The button's current value; `rest` for a button without it.
    qreal valueOf(const QWidget* widget) const;
};

}  // namespace tandro
