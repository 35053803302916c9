#include "platform/audio_recording/following_microphone.h"

#include "platform/audio_recording/manual_capture_source.h"
#include "platform/audio_recording/microphone_failure_text.h"
#include "platform/audio_recording/mixed_capture_source.h"
#include "platform/audio_recording/pulse_default_input_watcher.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandro {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kPiece = 480;  // 10 ms

// The server's answers, given by the test on its own thread.
class ScriptedWatcher : public DefaultInputWatcher {
public:
    void start(Handler handler) override { handler_ = std::move(handler); }
    void stop() override { handler_ = nullptr; }
    void says(const std::optional<PulseDefaultInput>& input) {
        if (handler_) handler_(input);
    }

private:
    Handler handler_;
};

PulseDefaultInput microphoneInput(const std::string& name) {
    PulseDefaultInput input;
    input.name = name;
    input.exists = true;
    input.description = name + " Microphone";
    return input;
}

// The default output's monitor, as the server makes the default input where there is no microphone.
PulseDefaultInput outputMonitor() {
    PulseDefaultInput input;
    input.name = "speakers.monitor";
    input.exists = true;
    input.description = "Monitor of Speakers";
    input.isMonitor = true;
    input.monitoredOutput = "Speakers";
    input.monitorsDefaultOutput = true;
    return input;
}

struct Piece {
    float value;
    std::size_t count;
    double capturedAt;
};

// A microphone and the silence that stands in for it, both fed by the test with their capture
// times; the microphone's samples are 0.5, the silence's 0.
struct FollowingWorld {
    std::shared_ptr<ManualCaptureSource> microphone = std::make_shared<ManualCaptureSource>();
    std::shared_ptr<ManualCaptureSource> silence = std::make_shared<ManualCaptureSource>();
    ScriptedWatcher* watcher = new ScriptedWatcher;
    FollowingMicrophone following{microphone, std::unique_ptr<DefaultInputWatcher>(watcher), silence};
    std::vector<Piece> received;
    std::vector<std::string> failures;

    FollowingWorld() {
        following.setSink(this, [this](const float* samples, std::size_t count, double capturedAt) {
            received.push_back({samples[0], count, capturedAt});
        });
        following.setFailureHandler([this](const std::string& reason) { failures.push_back(reason); });
    }

    bool feedMicrophone(double at) {
        const std::vector<float> piece(kPiece, 0.5f);
        return microphone->feed(piece.data(), piece.size(), at);
    }
    void feedSilence(double at) {
        const std::vector<float> piece(kPiece, 0.0f);
        silence->feed(piece.data(), piece.size(), at);
    }
    // 10 ms pieces of both from `from` on, `seconds` long, as they come in real time.
    void run(double from, double seconds) {
        const auto pieces = int(std::lround(seconds * kRate / double(kPiece)));
        for (int i = 0; i < pieces; ++i) {
            const double at = from + double(i) * double(kPiece) / kRate;
            feedMicrophone(at);
            feedSilence(at);
        }
    }

    // The pieces delivered follow one another: no moment twice, none skipped by more than `hole` seconds.
    void expectInOrder(double hole = 1e-6) const {
        for (std::size_t i = 1; i < received.size(); ++i) {
            const double end = received[i - 1].capturedAt + double(received[i - 1].count) / kRate;
            EXPECT_GE(received[i].capturedAt, end - 1e-6) << "piece " << i << " overlaps the one before";
            EXPECT_LE(received[i].capturedAt, end + hole) << "piece " << i << " leaves a hole";
        }
    }
    // Seconds of microphone audio and of silence delivered.
    double secondsOf(float value) const {
        double seconds = 0.0;
        for (const Piece& piece : received) {
            if (piece.value == value) seconds += double(piece.count) / kRate;
        }
        return seconds;
    }
};

TEST(MicrophoneInputTest, OnlyAnInputThatExistsAndIsNotTheDefaultOutputsMonitorIsAMicrophone) {
    struct Case {
        const char* what;
        bool exists, isMonitor, monitorsDefaultOutput;
        bool microphone;
    };
    const Case cases[] = {
        {"a microphone", true, false, false, true},
        {"the default output's monitor", true, true, true, false},
        {"another output's monitor", true, true, false, true},
        {"an input of a name the server does not have", false, false, false, false},
    };
    for (const Case& c : cases) {
        PulseDefaultInput input;
        input.name = "input";
        input.exists = c.exists;
        input.isMonitor = c.isMonitor;
        input.monitorsDefaultOutput = c.monitorsDefaultOutput;
        input.monitoredOutput = "Speakers";
        EXPECT_EQ(input.isMicrophone(), c.microphone) << c.what;
        EXPECT_EQ(input.whyNoMicrophone().empty(), c.microphone) << c.what;
    }
    EXPECT_EQ(outputMonitor().whyNoMicrophone(), MicrophoneFailureText::noMicrophone("Speakers"));
}

// The headset's source goes away mid-meeting and the server moves the microphone's recording to
// the output's monitor: from then on silence stands in for it, on from where its audio ended,
// and the line says it is gone; when the headset is back it is recorded again and the line goes.
TEST(FollowingMicrophoneTest, AMicrophoneMovedToTheOutputsMonitorIsSilenceUntilTheServerGivesOneAgain) {
    FollowingWorld world;
    world.following.start();
    world.watcher->says(microphoneInput("headset"));
    world.run(0.0, 1.0);
    EXPECT_DOUBLE_EQ(world.secondsOf(0.5f), 1.0) << "the microphone, and none of the silence";
    EXPECT_EQ(world.secondsOf(0.0f), 0.0);
    EXPECT_TRUE(world.following.interruption().empty());

    world.watcher->says(outputMonitor());
    EXPECT_FALSE(world.microphone->isRunning()) << "the output's monitor is not recorded as the microphone";
    EXPECT_EQ(world.following.interruption(), MicrophoneFailureText::gone("headset Microphone"));
    // What the server moved there never reaches the recording; the silence's clock runs 20 ms
    // ahead of where the microphone's audio ended, and the silence follows on from there.
    EXPECT_FALSE(world.feedMicrophone(1.0));
    for (int i = 0; i < 200; ++i) world.feedSilence(1.02 + 0.01 * i);
    EXPECT_NEAR(world.secondsOf(0.0f), 2.0, 1e-6);

    // Changes of the server that leave no microphone open nothing again.
    for (int event = 0; event < 5; ++event) world.watcher->says(outputMonitor());
    EXPECT_EQ(world.microphone->startCount(), 1);

    world.watcher->says(microphoneInput("headset"));
    EXPECT_EQ(world.microphone->startCount(), 2);
    EXPECT_FALSE(world.following.interruption().empty()) << "said until the microphone delivers";
    world.feedSilence(3.0);  // no longer delivered: the microphone is back
    // Its first piece begins 5 ms before the silence delivered ends: that part is left out.
    world.feedMicrophone(2.995);
    world.run(3.005, 1.0);
    EXPECT_TRUE(world.following.interruption().empty());
    world.following.stop();

    world.expectInOrder();
    EXPECT_NEAR(world.secondsOf(0.5f), 1.0 + 0.005 + 1.0, 1e-6);
    EXPECT_TRUE(world.failures.empty());
}

// At Record the only input is the output's monitor (or the microphone cannot be opened): the
// refusal is said as before, silence keeps the microphone's place, and a microphone the server
// gives later is recorded from then on.
TEST(FollowingMicrophoneTest, AMicrophoneThatCouldNotBeUsedAtRecordIsTakenWhenTheServerGivesOne) {
    struct Case {
        const char* what;
        std::string refusal;
        PulseDefaultInput atRecord;
    };
    PulseDefaultInput missing;
    missing.name = "usb_headset";
    const std::string cannotOpen =
        MicrophoneFailureText::openFailure("usb_headset", MicrophoneFailureText::Cause::noSuchInput);
    const Case cases[] = {
        {"the monitor as the default input", MicrophoneFailureText::noMicrophone("Speakers"), outputMonitor()},
        {"an input that is not there", cannotOpen, missing},
    };
    for (const Case& c : cases) {
        for (const bool failsFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (failsFirst ? ", refused before the server answers" : ""));
            FollowingWorld world;
            if (failsFirst) world.microphone->failNextStart(c.refusal);
            world.following.start();
            world.watcher->says(c.atRecord);
            EXPECT_EQ(world.following.interruption(), c.refusal);
            EXPECT_TRUE(world.following.isRunning());
            world.run(0.0, 2.0);
            EXPECT_EQ(world.secondsOf(0.5f), 0.0);
            EXPECT_NEAR(world.secondsOf(0.0f), 2.0, 1e-6);
            world.watcher->says(c.atRecord);

            world.watcher->says(microphoneInput("usb_headset"));
            world.run(2.0, 1.0);
            EXPECT_TRUE(world.following.interruption().empty());
            EXPECT_NEAR(world.secondsOf(0.5f), 1.0, 1e-6) << "recorded from when the server gave it";
            world.expectInOrder();
            EXPECT_TRUE(world.failures.empty());
        }
    }
}

// Only a change of what the server gives brings a new attempt: a microphone that could not be
// opened although the server offers it is not opened again at every event of the server.
TEST(FollowingMicrophoneTest, AMicrophoneIsTriedAgainOnlyWhenWhatTheServerGivesChanges) {
    FollowingWorld world;
    world.microphone->failNextStart("Could not open the microphone: another program is using it.");
    world.following.start();
    for (int event = 0; event < 10; ++event) world.watcher->says(microphoneInput("built-in"));
    EXPECT_EQ(world.microphone->startCount(), 0);
    world.watcher->says(microphoneInput("headset"));
    EXPECT_EQ(world.microphone->startCount(), 1);
    EXPECT_TRUE(world.failures.empty());
}

// Without a sound server to follow, a microphone that cannot be used fails as it always has.
TEST(FollowingMicrophoneTest, WithoutAServerToFollowTheMicrophonesFailureIsTold) {
    const std::string refusal = "Could not start recording from the microphone: the audio system is not available.";
    {
        SCOPED_TRACE("refused before the server was found missing");
        FollowingWorld world;
        world.microphone->failNextStart(refusal);
        world.following.start();
        EXPECT_TRUE(world.failures.empty()) << "until it is known whether the server can be followed";
        world.watcher->says(std::nullopt);
        EXPECT_EQ(world.failures, std::vector<std::string>{refusal});
        EXPECT_FALSE(world.following.isRunning());
    }
    {
        SCOPED_TRACE("lost mid-meeting with no server");
        FollowingWorld world;
        world.following.start();
        world.watcher->says(std::nullopt);
        world.run(0.0, 0.5);
        world.microphone->failWhileRunning("Recording stopped: the microphone stopped delivering audio.");
        EXPECT_EQ(world.failures.size(), 1u);
        EXPECT_FALSE(world.following.isRunning());
    }
}

// With no sound server at its address, the watcher says so, and the microphone refused at Record
// fails the recording's microphone as it always has.
TEST(FollowingMicrophoneTest, AMicrophoneRefusedWhereNoSoundServerAnswersIsTold) {
    test::TempDir dir;
    const test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "no_server").string());
    const std::string refusal = "Could not start recording from the microphone: the audio system is not available.";
    auto microphone = std::make_shared<ManualCaptureSource>();
    microphone->failNextStart(refusal);
    FollowingMicrophone following(microphone, std::make_unique<PulseDefaultInputWatcher>(),
                                  std::make_shared<ManualCaptureSource>());
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::string> failures;
    following.setFailureHandler([&](const std::string& reason) {
        std::lock_guard lock(mutex);
        failures.push_back(reason);
        told.notify_all();
    });
    following.start();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(told.wait_for(lock, test::scaledWait(std::chrono::seconds(20)), [&] { return !failures.empty(); }));
        EXPECT_EQ(failures, std::vector<std::string>{refusal});
    }
    following.stop();
}

// The meeting's source says the microphone's line while it waits, and no more once it is back.
TEST(FollowingMicrophoneTest, TheMeetingsSourceSaysWhyTheMicrophoneIsNotRecordedWhileItWaits) {
    auto microphone = std::make_shared<ManualCaptureSource>();
    auto silence = std::make_shared<ManualCaptureSource>();
    auto* watcher = new ScriptedWatcher;
    auto following =
        std::make_shared<FollowingMicrophone>(microphone, std::unique_ptr<DefaultInputWatcher>(watcher), silence);
    double now = 0.0;
    MixedCaptureSource mixed(following, std::make_shared<ManualCaptureSource>(), {}, [&] { return now; });
    std::vector<std::string> failures;
    mixed.setFailureHandler([&](const std::string& reason) { failures.push_back(reason); });
    mixed.start();
    watcher->says(outputMonitor());
    EXPECT_EQ(mixed.microphoneFailure(), MicrophoneFailureText::noMicrophone("Speakers"));
    watcher->says(microphoneInput("headset"));
    const std::vector<float> piece(kPiece, 0.5f);
    microphone->feed(piece.data(), piece.size(), 0.1);
    EXPECT_EQ(mixed.microphoneFailure(), "");
    mixed.stop();
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace tandro
