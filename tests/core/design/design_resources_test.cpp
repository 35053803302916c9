/*
 * Checks that artwork and sounds load by name and come back usable. Pictures are compared with
 * their own size scaled into the asked box, then sampled for real drawing. The sound is read as
 * raw WAVE bytes to check its format, length and loudness. Unknown names must give empty results
 * instead of failing.
 */
#include "core/design/design_resources.h"

#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace tandro {
namespace {

TEST(DesignResourcesTest, IllustrationsRenderAtTheAskedSizeKeepingTheirShape) {
    test::qtApp();
    struct Case {
        const char* name;
        QSize fit;
    };
    // The boxes 1000 high leave width as the limit for any picture less than about four times as
    // tall as it is wide.
    for (Case c : {Case{"ob-accessibility", {128, 128}}, Case{"ob-welcome", {230, 1000}},
                   Case{"tandro-trio", {240, 1000}}}) {
        SCOPED_TRACE(c.name);
        const QSize own = DesignResources::imageSize(c.name);
        ASSERT_TRUE(own.isValid());
        const QImage image = DesignResources::image(c.name, c.fit, 2.0);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.deviceIndependentSize().toSize(), own.scaled(c.fit, Qt::KeepAspectRatio));
        // At ratio 2 the pixel size doubles while the logical size stays: 128 points become 256
        // pixels.
        EXPECT_EQ(image.size(), own.scaled(c.fit, Qt::KeepAspectRatio) * 2);
        test::saveRender(image, QString("image-%1").arg(c.name));
        // A drawing, not an empty canvas: opaque, varied pixels.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(argb.pixelColor(argb.width() / 2, argb.height() / 2).alpha(), 255);
        // A pixel near the top middle serves as background, and more than one row's worth must
        // differ from it.
        EXPECT_GT(test::countInk(argb, argb.rect(), argb.pixelColor(argb.width() / 2, 2), 30), argb.width());
    }
    EXPECT_TRUE(DesignResources::image("missing-art").isNull());
    EXPECT_TRUE(DesignResources::imagePath("missing-art").isEmpty());
}

TEST(DesignResourcesTest, TinkIsAShortAudibleWave) {
    const QByteArray wav = DesignResources::soundData("Tink");
    // Stops here on short data, since the header fields below are read at fixed offsets up to byte
    // 43.
    ASSERT_GT(wav.size(), 44);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(wav.mid(8, 4), "WAVE");
    const auto* bytes = reinterpret_cast<const uchar*>(wav.constData());
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes + 20), 1);  // PCM
    const int channels = qFromLittleEndian<quint16>(bytes + 22);
    const int rate = static_cast<int>(qFromLittleEndian<quint32>(bytes + 24));
    const int bits = qFromLittleEndian<quint16>(bytes + 34);
    EXPECT_EQ(bits, 16);
    const int dataSize = static_cast<int>(qFromLittleEndian<quint32>(bytes + 40));
    // Holds when the samples start right after the 44-byte header and nothing follows them.
    ASSERT_EQ(dataSize + 44, wav.size());
    const double seconds = static_cast<double>(dataSize) / (rate * channels * 2);
    EXPECT_GT(seconds, 0.05);
    EXPECT_LT(seconds, 0.5);
    int peak = 0;
    // Widening to int before abs keeps −32768 representable.
    for (int i = 44; i + 1 < wav.size(); i += 2) peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(bytes + i))));
    EXPECT_GT(peak, 8000);
    EXPECT_FALSE(DesignResources::soundPath("Tink").isEmpty());
    EXPECT_TRUE(DesignResources::soundData("Glass").isEmpty());
}

}  // namespace
}  // namespace tandro
