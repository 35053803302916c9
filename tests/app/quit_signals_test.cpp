// Quitting during a recording, from the application or by a signal, in a process of its own
// (tests/app/helpers/record_until_quit.cpp): the sound heard up to the quit is kept, and a second
// signal ends a quit that is still under way.
#include "platform/audio_recording/audio_file_info.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tandro {
namespace {

namespace fs = std::filesystem;

// Reads one line of the helper's standard output, waiting for it; empty when none comes.
std::string readLine(QProcess& process, int limitMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine()) {
        if (timer.elapsed() > test::scaledWaitMs(limitMs) || process.state() == QProcess::NotRunning) {
            return process.canReadLine() ? process.readLine().trimmed().toStdString() : std::string();
        }
        process.waitForReadyRead(100);
    }
    return process.readLine().trimmed().toStdString();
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
        const std::string heard = readLine(recording.process);
        ASSERT_EQ(std::sscanf(heard.c_str(), "heard %lf %lf", &asked, &saving), 2) << heard;
        const double kept = chunkSeconds(recording.dir.path());
        RecordProperty(std::string(c.bySignal ? "sigterm" : "ctrl_q") + "_lost_ms",
                       std::to_string(static_cast<int>((asked - kept) * 1000.0)));
        EXPECT_GE(kept, asked - 0.1) << "heard " << asked << " s when the quit was asked for, kept " << kept << " s";
        // The wait for what the sound system held ends once that much more has arrived; a reader
        // held up on a busy machine hands it over in a burst, so up to one more latency may come.
        EXPECT_LE(kept, saving + 0.5) << "heard " << saving << " s when saving began, kept " << kept << " s";
    }
}

// A second signal while the quit is under way (here: waiting for what the sound system still holds,
// 2.5 s of sound) ends the process at once, by that signal.
TEST(QuitSignalsTest, ASecondSignalEndsTheProcessAtOnce) {
    RecordingUntilQuit recording("2.5");
    ASSERT_TRUE(recording.heardASecond()) << recording.process.readAllStandardError().toStdString();
    recording.process.terminate();
    ASSERT_EQ(readLine(recording.process), "quitting");
    recording.process.terminate();
    ASSERT_TRUE(recording.process.waitForFinished(test::scaledWaitMs(30000)));
    EXPECT_EQ(recording.process.exitStatus(), QProcess::CrashExit) << "the quit ran to its end";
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
