/*
 * Looks up embedded images and sounds by name and decodes or reads them. The loaders go through
 * `imagePath` or `soundPath`, which register the resources first and answer an empty path for an
 * unknown name; the loaders turn that into an empty result.
 */
#include "core/design/design_resources.h"

#include <QFile>
#include <QImageReader>

// Registers the compiled-in resources; the library is static, so the linker
// would otherwise drop them. Must run outside any namespace.
static void registerDesignResources() {
    // The static initialiser runs once, on the first call, even if several threads arrive
    // together.
    static const bool registered = [] {
        Q_INIT_RESOURCE(design);
        return true;
    }();
    (void)registered;
}

namespace tandro {

namespace {

bool isKnownImage(const QString& name) {
    return name == u"ob-welcome" || name == u"ob-accessibility" || name == u"tandro-trio";
}

}  // namespace

QString DesignResources::imagePath(const QString& name) {
    registerDesignResources();
    if (!isKnownImage(name)) return {};
    return QStringLiteral(":/images/%1.svg").arg(name);
}

QString DesignResources::soundPath(const QString& name) {
    registerDesignResources();
    if (name != u"Tink") return {};
    return QStringLiteral(":/sounds/%1.wav").arg(name);
}

QSize DesignResources::imageSize(const QString& name) {
    const QString path = imagePath(name);
    if (path.isEmpty()) return {};
    return QImageReader(path).size();
}

QImage DesignResources::image(const QString& name, const QSize& fit, qreal devicePixelRatio) {
    const QString path = imagePath(name);
    if (path.isEmpty()) return {};
    QImageReader reader(path);
    QSize logical = reader.size();
    if (!logical.isValid()) return {};
    if (!fit.isEmpty()) logical = logical.scaled(fit, Qt::KeepAspectRatio);
    // Scaling the vector drawing before it is read keeps it sharp. A 256 x 256 drawing with `fit`
    // 100 x 50 at ratio 2 becomes 50 x 50 logical and is rendered at 100 x 100 pixels.
    reader.setScaledSize(logical * devicePixelRatio);
    QImage image = reader.read();
    // Makes painters treat the image as its logical size rather than its pixel size.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QByteArray DesignResources::soundData(const QString& name) {
    const QString path = soundPath(name);
    if (path.isEmpty()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace tandro
