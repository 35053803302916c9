// Quitting during a recording, from the application or by a signal, in a process of its own
// (tests/app/helpers/record_until_quit.cpp): the sound heard up to the quit is kept, a quit while
// the speech engine transcribes a chunk ends cleanly, a session manager's SIGTERM with SIGHUP is
// one quit, and a user's second signal ends a quit that is still under way.
#include "app/quit_signals.h"
#include "pipeline/recording_engine.h"
#include "platform/audio_recording/audio_file_info.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tools/small_whisper_dimensions.h"
#include "tools/tiny_model_generator.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sched.h>

namespace tandro {
namespace {

namespace fs = std::filesystem;

// Reads one line of the helper's standard output, waiting for it; empty when none comes. The
// program's log lines ("[Transcription] ...") are passed over.
std::string readLine(QProcess& process, int limitMs = 30000, std::vector<std::string>* logged = nullptr) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (!process.canReadLine()) {
            if (timer.elapsed() > test::scaledWaitMs(limitMs) || process.state() == QProcess::NotRunning) {
                if (!process.canReadLine()) return {};
                break;
            }
            process.waitForReadyRead(100);
        }
        const std::string line = process.readLine().trimmed().toStdString();
        if (!line.starts_with('[')) return line;
        if (logged) logged->push_back(line);
    }
}

// The seconds of sound the quit said it saved the recording without (0 when it said nothing).
double leftOutAtQuit(const std::vector<std::string>& logged) {
    const std::string said = std::string("[Recording] ") + RecordingEngine::kQuitLeftOutPrefix;
    for (const std::string& line : logged) {
        if (line.starts_with(said)) return std::stod(line.substr(said.size()));
    }
    return 0.0;
}

// The chunks hold the sound heard when the quit was asked for, within 0.1 s, but for what the quit
// said it left out: on a machine too busy to bring the sound through in time its wait ends first.
void expectKeptUpToTheQuit(double kept, double asked, const std::vector<std::string>& logged) {
    const double leftOut = leftOutAtQuit(logged);
    EXPECT_GE(kept, asked - leftOut - 0.1) << "heard " << asked << " s when the quit was asked for, kept " << kept
                                           << " s, said " << leftOut << " s were left out";
}

// The seconds of audio in every chunk file below `folder`.
double chunkSeconds(const fs::path& folder) {
    double seconds = 0.0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("chunk_", 0) == 0 && entry.path().extension() == ".m4a") {
            seconds += AudioFileInfo::decode(entry.path()).decodedSeconds();
        }
    }
    return seconds;
}

// A recording from a microphone whose sound system holds `latency` seconds of sound.
class RecordingUntilQuit {
public:
    // `hangupIgnored`: started with SIGHUP ignored, as nohup starts a program.
    explicit RecordingUntilQuit(const char* latency, bool hangupIgnored = false) {
        if (hangupIgnored) process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        process.start(QStringLiteral(TANDRO_RECORD_UNTIL_QUIT),
                      {QString::fromStdString(dir.path().string()), QString::fromLatin1(latency)});
    }
    // Transcribing each closed chunk with the model in `model`, kept to the CPUs in `cpus`.
    RecordingUntilQuit(const char* latency, const fs::path& model, cpu_set_t cpus) {
        process.setChildProcessModifier([cpus] { ::sched_setaffinity(0, sizeof cpus, &cpus); });
        process.start(QStringLiteral(TANDRO_RECORD_UNTIL_QUIT),
                      {QString::fromStdString(dir.path().string()), QString::fromLatin1(latency),
                       QString::fromStdString(model.string())});
    }
    ~RecordingUntilQuit() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Waits until a second of sound has been heard.
    bool heardASecond() { return readLine(process) == "recording" && readLine(process) == "heard 1"; }

    test::TempDir dir;
    QProcess process;
};

// SIGTERM quits as Ctrl+Q does: the running recording is saved for the next launch, and its open
// chunk holds the sound up to the quit, also what the sound system still held then.
TEST(QuitSignalsTest, AQuitDuringARecordingKeepsTheAudioUpToTheQuit) {
    struct Case {
        const char* name;
        bool bySignal;
    };
    for (const Case& c : {Case{"Ctrl+Q", false}, Case{"SIGTERM", true}}) {
        SCOPED_TRACE(c.name);
        RecordingUntilQuit recording("0.5");
        ASSERT_TRUE(recording.heardASecond()) << recording.process.readAllStandardError().toStdString();
        if (c.bySignal) {
            recording.process.terminate();
        } else {
            recording.process.write("quit\n");
        }
        ASSERT_EQ(readLine(recording.process), "quitting");
        ASSERT_TRUE(recording.process.waitForFinished(test::scaledWaitMs(30000)));
        EXPECT_EQ(recording.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(recording.process.exitCode(), 0) << recording.process.readAllStandardError().toStdString();
        // What the microphone had heard when the quit was asked for, and when the quit path began
        // saving the recording (the same moment on an idle machine).
        double asked = 0.0;
        double saving = 0.0;
        std::vector<std::string> logged;
        const std::string heard = readLine(recording.process, 30000, &logged);
        ASSERT_EQ(std::sscanf(heard.c_str(), "heard %lf %lf", &asked, &saving), 2) << heard;
        const double kept = chunkSeconds(recording.dir.path());
        RecordProperty(std::string(c.bySignal ? "sigterm" : "ctrl_q") + "_lost_ms",
                       std::to_string(static_cast<int>((asked - kept) * 1000.0)));
        expectKeptUpToTheQuit(kept, asked, logged);
        // The wait for what the sound system held ends once that much more has arrived; a reader
        // held up on a busy machine hands it over in a burst, so up to one more latency may come.
        EXPECT_LE(kept, saving + 0.5) << "heard " << saving << " s when saving began, kept " << kept << " s";
    }
}

// Ends a quit asked for by the signals `sent` back to back (none: Ctrl+Q) and checks it ran the whole
// way: exit status 0, and the chunks hold the sound heard when the quit was asked for.
void expectACompleteQuit(RecordingUntilQuit& recording, const std::vector<int>& sent) {
    const auto pid = static_cast<pid_t>(recording.process.processId());
    for (const int number : sent) ASSERT_EQ(::kill(pid, number), 0);
    if (sent.empty()) recording.process.write("quit\n");
    ASSERT_EQ(readLine(recording.process), "quitting");
    ASSERT_TRUE(recording.process.waitForFinished(test::scaledWaitMs(60000)));
    const std::string errors = recording.process.readAllStandardError().toStdString();
    ASSERT_EQ(recording.process.exitStatus(), QProcess::NormalExit) << "ended by a signal\n" << errors;
    EXPECT_EQ(recording.process.exitCode(), 0) << errors;
    double asked = 0.0;
    double saving = 0.0;
    std::vector<std::string> logged;
    const std::string heard = readLine(recording.process, 30000, &logged);
    ASSERT_EQ(std::sscanf(heard.c_str(), "heard %lf %lf", &asked, &saving), 2) << heard;
    expectKeptUpToTheQuit(chunkSeconds(recording.dir.path()), asked, logged);
}

// A quit while the speech engine transcribes a closed chunk, the compute pool's worker busy with
// the model's matrices, ends cleanly: the transcription stops before the process's exit frees
// what it reads. Every run ends with status 0 and keeps the audio up to the quit. The model has
// the smallest public shapes (random weights), so a chunk's encoding lasts seconds and the quit
// comes while the engine is inside the weights, as it does with a real model; with a smaller
// one the work would be over before the exit, and the test would pass without the teardown.
// The runs go five at a time on the same two CPUs, so the pool's one worker keeps being held up
// mid-multiplication; the rounds give enough quits that an exit racing the engine shows.
TEST(QuitSignalsTest, AQuitDuringAChunksTranscriptionEndsCleanly) {
    test::TempDir model;
    murmelo::tools::TinyModelOptions options;
    options.dimensions = murmelo::tools::tinyWhisperDimensions();
    options.withPrefill = false;
    murmelo::tools::writeTinyModel(model.path(), options);
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }

    struct Case {
        const char* name;
        std::vector<int> sent;
    };
    const Case cases[] = {{"Ctrl+Q", {}}, {"SIGTERM", {SIGTERM}}, {"SIGINT", {SIGINT}}, {"SIGHUP", {SIGHUP}},
                          {"SIGTERM and SIGHUP", {SIGTERM, SIGHUP}}};
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<RecordingUntilQuit>> recordings;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            recordings.push_back(std::make_unique<RecordingUntilQuit>("0.5", model.path(), two));
        }
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + ", round " + std::to_string(round + 1));
            RecordingUntilQuit& recording = *recordings[i];
            ASSERT_TRUE(recording.heardASecond()) << recording.process.readAllStandardError().toStdString();
            ASSERT_EQ(readLine(recording.process, 60000), "transcribing")
                << recording.process.readAllStandardError().toStdString();
            expectACompleteQuit(recording, cases[i].sent);
        }
    }
}

// A session manager ending the desktop session sends SIGTERM and, right after it, SIGHUP: one
// quit, run the whole way as for SIGTERM alone (here while it waits for the 2.5 s of sound the
// sound system still holds).
TEST(QuitSignalsTest, SigtermWithSighupRightAfterItIsOneQuit) {
    RecordingUntilQuit recording("2.5");
    ASSERT_TRUE(recording.heardASecond()) << recording.process.readAllStandardError().toStdString();
    expectACompleteQuit(recording, {SIGTERM, SIGHUP});
}

// Which second signal joins the quit the first one asked for, and which ends the process.
TEST(QuitSignalsTest, OnlyADifferentSignalComingWithTheFirstJoinsTheQuit) {
    constexpr long long kMs = 1'000'000;
    struct Case {
        const char* name;
        int first;
        int second;
        long long firstAt;
        long long secondAt;
        bool joins;
    };
    const Case cases[] = {
        {"SIGHUP right after SIGTERM (a session ending)", SIGTERM, SIGHUP, 5000 * kMs, 5000 * kMs + 40, true},
        {"SIGHUP before SIGTERM's handler noted its time", SIGTERM, SIGHUP, 0, 5000 * kMs, true},
        {"SIGINT 0.9 s after SIGTERM", SIGTERM, SIGINT, 5000 * kMs, 5900 * kMs, true},
        {"SIGINT 1 s after SIGTERM (the user again)", SIGTERM, SIGINT, 5000 * kMs, 6000 * kMs, false},
        {"SIGTERM again at once (a second kill)", SIGTERM, SIGTERM, 5000 * kMs, 5000 * kMs + 40, false},
        {"SIGINT again (a second Ctrl+C)", SIGINT, SIGINT, 0, 5000 * kMs, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuitSignals::joinsRunningQuit(c.first, c.second, c.firstAt, c.secondAt), c.joins) << c.name;
    }
}

// A second signal while the quit is under way (here: waiting for what the sound system still holds,
// 2.5 s of sound) ends the process at once, by that signal.
TEST(QuitSignalsTest, ASecondSignalEndsTheProcessAtOnce) {
    // The same signal again, at once (a second `kill`, a second Ctrl+C), or a different one
    // well after the first (the user's second request by other means).
    struct Case {
        const char* name;
        int first;
        int second;
        bool pastTheJoinInterval;
    };
    for (const Case& c : {Case{"SIGTERM twice", SIGTERM, SIGTERM, false}, Case{"SIGINT twice", SIGINT, SIGINT, false},
                          Case{"SIGTERM, then SIGINT later", SIGTERM, SIGINT, true}}) {
        SCOPED_TRACE(c.name);
        RecordingUntilQuit recording("2.5");
        ASSERT_TRUE(recording.heardASecond()) << recording.process.readAllStandardError().toStdString();
        const auto pid = static_cast<pid_t>(recording.process.processId());
        ASSERT_EQ(::kill(pid, c.first), 0);
        // The first signal is taken (the same signal sent twice before that would be one).
        ASSERT_EQ(readLine(recording.process), "quitting");
        if (c.pastTheJoinInterval) {
            // Past the interval in which a different signal joins the quit (1 s); the quit
            // itself waits for 2.5 s of sound.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 1200) recording.process.waitForFinished(1200 - int(waited.elapsed()));
            ASSERT_EQ(recording.process.state(), QProcess::Running) << "the quit ended before the second signal";
        }
        ASSERT_EQ(::kill(pid, c.second), 0);
        ASSERT_TRUE(recording.process.waitForFinished(test::scaledWaitMs(30000)));
        EXPECT_EQ(recording.process.exitStatus(), QProcess::CrashExit) << "the quit ran to its end";
        EXPECT_EQ(recording.process.exitCode(), c.second) << "ended by another signal";
    }
}

// Started under nohup, SIGHUP (the terminal closing) is left ignored: it neither quits nor counts
// as a first signal, so a SIGTERM sent right after it is the one that quits, the whole way.
TEST(QuitSignalsTest, ASignalIgnoredAtTheStartStaysIgnored) {
    RecordingUntilQuit recording("2.5", true);
    ASSERT_TRUE(recording.heardASecond()) << recording.process.readAllStandardError().toStdString();
    const auto pid = static_cast<pid_t>(recording.process.processId());
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(readLine(recording.process), "quitting");
    ASSERT_TRUE(recording.process.waitForFinished(test::scaledWaitMs(30000)));
    EXPECT_EQ(recording.process.exitStatus(), QProcess::NormalExit) << "SIGHUP was taken as a first signal";
    EXPECT_EQ(recording.process.exitCode(), 0) << recording.process.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace tandro
