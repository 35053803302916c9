#pragma once

#include <QMargins>
#include <QRect>

namespace tandro {

// Where a text field draws and edits its text: 12 points in from the left and
// right edges of the rectangle it is given, full height.
struct InsetTextFieldCell {
    static constexpr int inset = 12;

    static QRect drawingRect(const QRect& bounds) { return bounds.adjusted(inset, 0, -inset, 0); }
    static QMargins margins() { return QMargins(inset, 0, inset, 0); }
};

}  // namespace tandro
