#pragma once

// Helpers for the design system's render tests: a host window with the
// palette's background, grabbing, sampling and saving renders for inspection.

#include "core/design/appearance_center.h"
#include "core/design/palette.h"
#include "tests/support/save_render.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace tandro::test {

// A top-level widget filled with `Palette::background()` (or a given colour) in
// its window's appearance; controls are placed on it at fixed positions.
class RenderHost : public QWidget {
public:
    explicit RenderHost(QSize size, std::optional<QColor> fill = std::nullopt) : fill_(fill) {
        resize(size);
        setAttribute(Qt::WA_DontShowOnScreen);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), fill_ ? *fill_ : Palette::background().resolve(this));
    }

private:
    std::optional<QColor> fill_;
};

// Saves `image` as <build folder>/design-renders/<name>.png for inspection.
inline void saveRender(const QImage& image, const QString& name) {
    saveRenderIn(QStringLiteral("design-renders"), image, name);
}

// Grabs `widget`'s area of its host (background included), as an ARGB image.
inline QImage grabWithHost(QWidget* host) {
    return host->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline int colorDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
}

// `top` composited over an opaque `bottom`.
inline QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

inline ::testing::AssertionResult pixelNear(const QImage& image, int x, int y, const QColor& expected,
                                            int tolerance = 3) {
    if (!image.valid(x, y)) return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is outside";
    const QColor actual = image.pixelColor(x, y);
    if (colorDistance(actual, expected) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << actual.name(QColor::HexArgb).toStdString() << ", expected "
                                         << expected.name(QColor::HexArgb).toStdString();
}

// Number of pixels in `area` within `tolerance` of `color`.
inline int countNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 3) {
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (colorDistance(image.pixelColor(x, y), color) <= tolerance) ++count;
        }
    }
    return count;
}

// Number of pixels in `area` that differ from `background` by more than `tolerance`.
inline int countInk(const QImage& image, const QRect& area, const QColor& background, int tolerance = 12) {
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (colorDistance(image.pixelColor(x, y), background) > tolerance) ++count;
        }
    }
    return count;
}

// Puts the process back in the light appearance when a test ends.
struct LightAppearanceGuard {
    ~LightAppearanceGuard() { AppearanceCenter::shared().setAppearance(Appearance::light); }
};

}  // namespace tandro::test
