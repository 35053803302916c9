#pragma once

#include "core/design/appearance_center.h"

#include <QColor>
#include <QString>

class QWidget;

namespace tandro {

// A colour that may look different in light and dark appearance. A palette
// colour keeps only its two hex texts and parses the one it needs at each
// resolution; other colours hold two fixed values (or one for both looks).
// Immutable; copies are cheap and safe to read from any thread.
class DesignColor {
public:
    // The same colour in both appearances.
    DesignColor(const QColor& color);  // NOLINT: implicit on purpose, like a colour literal
    // Two fixed colours.
    DesignColor(const QColor& dark, const QColor& light);

    // A palette colour: two #RRGGBB texts, dark first, resolved through
    // `Palette::adaptiveColor` each time.
    static DesignColor adaptive(QString darkHex, QString lightHex);

    // The same colour at `opacity` (0...1) times its own alpha.
    DesignColor withOpacity(qreal opacity) const;

    QColor resolve(Appearance appearance) const;
    // Resolved for the appearance of the window that draws `widget`.
    QColor resolve(const QWidget* widget) const;

    bool isAdaptiveHex() const { return hex_; }
    const QString& darkHex() const { return darkHex_; }
    const QString& lightHex() const { return lightHex_; }

private:
    DesignColor() = default;

    bool hex_ = false;
    QString darkHex_;
    QString lightHex_;
    QColor dark_;
    QColor light_;
    qreal opacity_ = 1.0;
};

}  // namespace tandro
