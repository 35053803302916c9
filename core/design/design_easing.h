#pragma once

#include <QEasingCurve>

namespace tandro {

// The timing curves of the design's animations: the standard cubic Bézier
// ease-in-out (0.42, 0, 0.58, 1) and ease-out (0, 0, 0.58, 1).
class DesignEasing {
public:
    DesignEasing() = delete;

    static QEasingCurve easeInOut();
    static QEasingCurve easeOut();
};

}  // namespace tandro
