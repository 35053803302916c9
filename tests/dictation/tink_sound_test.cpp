#include "dictation/tink_sound.h"

#include "core/design/design_resources.h"
#include "platform/audio_playback/kept_open_sound.h"
#include "platform/audio_playback/null_audio_output.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tandro {
namespace {

// The gesture sound goes to the user's runtime folder, in a folder of its
// own nobody else may enter, as a file the player can decode; a later launch
// finds the file there and writes it again.
TEST(TinkSoundTest, TheSoundFileIsWrittenPrivatelyIntoTheRuntimeFolder) {
    test::TempDir runtime;
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        const auto file = writeTinkSoundFile(runtime.path());
        ASSERT_TRUE(file);
        EXPECT_EQ(*file, runtime.path() / "tandro" / "Tink.wav");
        std::ifstream in(*file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const QByteArray expected = DesignResources::soundData(QStringLiteral("Tink"));
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(bytes.str(), expected.toStdString());
        struct stat folder {};
        ASSERT_EQ(::stat(file->parent_path().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0077, 0u) << "only the user may enter the folder";
        EXPECT_NE(KeptOpenSound::open(*file, std::make_unique<NullAudioOutput>()), nullptr) << "a playable sound";
    }
}

TEST(TinkSoundTest, NothingIsWrittenWhereTheFolderCannotBeMade) {
    test::TempDir runtime;
    std::ofstream(runtime.path() / "tandro") << "a file where the folder would go";
    EXPECT_FALSE(writeTinkSoundFile(runtime.path()));
}

}  // namespace
}  // namespace tandro
