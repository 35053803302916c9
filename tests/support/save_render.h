#pragma once

#include <QDir>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace tandro::test {

// Saves `image` as <build folder>/<folder>/<name>.png, for a person to inspect a render.
inline void saveRenderIn(const QString& folder, const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(TANDRO_BINARY_DIR "/") + folder;
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/" + name + ".png")) << name.toStdString();
}

}  // namespace tandro::test
