#include "platform/port_audio/port_audio_library.h"

#include "tests/support/temp_dir.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tandro {
namespace {

// Standard error redirected into a file while the object lives.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStandardError() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(file_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

// A message log that wants messages while `wanted` is set, its messages
// collected; no log again afterwards.
class CollectedLog {
public:
    explicit CollectedLog(bool wanted) : wanted_(wanted) {
        PortAudioLibrary::setMessageLog({[this] { return wanted_.load(); },
                                         [this](const std::string& message) {
                                             std::lock_guard lock(mutex_);
                                             messages_.push_back(message);
                                         }});
    }
    ~CollectedLog() { PortAudioLibrary::setMessageLog({}); }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::atomic<bool> wanted_;
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// The test runs without a sound server (a private runtime folder, no JACK), where
// probing the devices makes ALSA and JACK complain dozens of times: none of it
// may reach the terminal.
TEST(PortAudioLibrary, ProbingWithoutASoundServerWritesNothingToTheTerminal) {
    test::TempDir dir;
    // ALSA's JACK plugin names its client after the program and warns on the
    // terminal when that name is too long for JACK; the application's name
    // ("tandro") is short, this test program's is not.
    char* const ownName = program_invocation_short_name;
    program_invocation_short_name = const_cast<char*>("tandro");
    std::string written;
    {
        CollectedLog log(false);
        CapturedStandardError captured(dir / "stderr.txt");
        const int error = PortAudioLibrary::initialize();
        if (error == paNoError) {
            Pa_GetDeviceCount();
            PortAudioLibrary::terminate();
        }
        written = captured.text();
    }
    program_invocation_short_name = ownName;
    EXPECT_EQ(written.find("ALSA"), std::string::npos) << written;
    EXPECT_EQ(written.find("jack"), std::string::npos) << written;
    EXPECT_EQ(written.find("Jack"), std::string::npos) << written;
    EXPECT_EQ(written, "");
    EXPECT_NE(std::getenv("JACK_NO_START_SERVER"), nullptr);
}

// What the libraries report reaches the message log when it wants it, and only there.
TEST(PortAudioLibrary, SoundLibraryMessagesGoToTheMessageLog) {
    PortAudioLibrary::quietProbing();
    struct Case {
        const char* name;
        bool wanted;
        bool logged;
    } cases[] = {{"wanted", true, true}, {"not wanted", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        CollectedLog log(c.wanted);
        CapturedStandardError captured(dir / "stderr.txt");
        snd_lib_error("pcm.c", 2666, "snd_pcm_open_noupdate", -ENOENT, "Unknown PCM %s", "cards.pcm.front");
        jack_error_callback("Cannot connect to server socket");
        jack_info_callback("jack server is not running");
        EXPECT_EQ(captured.text(), "");
        const std::vector<std::string> messages = log.messages();
        if (!c.logged) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_NE(messages[0].find("ALSA pcm.c:2666 (snd_pcm_open_noupdate) Unknown PCM cards.pcm.front"),
                  std::string::npos)
            << messages[0];
        EXPECT_EQ(messages[1], "JACK Cannot connect to server socket");
        EXPECT_EQ(messages[2], "JACK jack server is not running");
    }
    // Without a log nothing is written anywhere.
    test::TempDir dir;
    CapturedStandardError captured(dir / "stderr.txt");
    snd_lib_error("pcm.c", 2666, "snd_pcm_open_noupdate", -ENOENT, "Unknown PCM %s", "cards.pcm.front");
    jack_error_callback("Cannot connect to server socket");
    EXPECT_EQ(captured.text(), "");
}

}  // namespace
}  // namespace tandro
