#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace tandro {

// The images and sounds the application carries, compiled into the program:
// the illustrations "ob-welcome", "ob-accessibility" and "tandro-trio" (vector
// drawings, rendered at the size asked for) and the sound "Tink".
class DesignResources {
public:
    DesignResources() = delete;

    // The resource path of a named image or sound, empty for an unknown name.
    static QString imagePath(const QString& name);
    static QString soundPath(const QString& name);

    // The drawing's own size (its aspect ratio); an invalid size when unknown.
    static QSize imageSize(const QString& name);
    // The named image rendered to fit `fit` (logical pixels) keeping its aspect
    // ratio, at `devicePixelRatio`; the drawing's own size when `fit` is empty.
    // A null image for an unknown name, so callers draw nothing in its place.
    static QImage image(const QString& name, const QSize& fit = {}, qreal devicePixelRatio = 1.0);

    // The bytes of a named sound (a WAV file); empty when unknown.
    static QByteArray soundData(const QString& name);
};

}  // namespace tandro
