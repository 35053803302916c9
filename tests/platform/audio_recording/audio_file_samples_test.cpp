#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/files/audio_file_error.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;

std::vector<float> readAll(const fs::path& file) {
    std::vector<float> all;
    AudioFileSamples::read(file, [&](const float* samples, std::size_t count) { all.insert(all.end(), samples, samples + count); });
    return all;
}

// What the recorder was fed comes back sample for sample in number and, up to
// the codec's loss, in place: a click stays where it was.
TEST(AudioFileSamplesTest, ARecordedFileDecodesToTheSamplesFedAndKeepsThemInPlace) {
    test::TempDir dir;
    for (const std::size_t length : {std::size_t{1000}, std::size_t{1024}, std::size_t{3 * kRate + 123}}) {
        SCOPED_TRACE(length);
        const fs::path file = dir / ("take_" + std::to_string(length) + ".m4a");
        std::vector<float> fed(length, 0.0f);
        const std::size_t click = length / 2;
        for (std::size_t i = 0; i < 48 && click + i < length; ++i) fed[click + i] = 0.8f;
        auto source = std::make_shared<ManualCaptureSource>();
        {
            AudioRecorder recorder(file, AudioRecorderSettings{}, source);
            ASSERT_TRUE(recorder.record());
            source->feed(fed);
            recorder.stop();
        }
        const std::vector<float> decoded = readAll(file);
        EXPECT_EQ(decoded.size(), length);
        std::size_t loudest = 0;
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            if (std::fabs(decoded[i]) > std::fabs(decoded[loudest])) loudest = i;
        }
        EXPECT_NEAR(double(loudest), double(click) + 24.0, 48.0) << "the click is where it was fed";
    }
}

TEST(AudioFileSamplesTest, AFileThatIsNoAudioFails) {
    test::TempDir dir;
    std::ofstream(dir / "junk.m4a") << std::string(2048, '\x01');
    EXPECT_THROW(readAll(dir / "junk.m4a"), AudioFileError);
    EXPECT_THROW(readAll(dir / "missing.m4a"), AudioFileError);
}

}  // namespace
}  // namespace tandro
