#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace tandro {

// The "ob-accessibility" illustration with the name of the dictation trigger
// key on its key cap ("Right Ctrl", "F12", ...). The drawing leaves the cap
// blank; the name is painted here, one line per word, as large as fits.
class KeycapIllustration {
public:
    KeycapIllustration() = delete;

    // The illustration fitted into `fit` (logical pixels, aspect ratio kept)
    // at `devicePixelRatio`; a null image when the drawing is missing.
    static QImage render(const QString& keyName, const QSize& fit, qreal devicePixelRatio = 1.0);

    // Where the name goes, in the drawing's own 256 x 256 units: the cap below its red dot.
    static QRectF capTextArea();
};

}  // namespace tandro
