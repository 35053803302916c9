/*
 * Checks the notice that a meeting shows, worked out from its status, its recorded reason, the
 * problem with its files and the state of the speech model's download. The tests are tables: each
 * row gives the inputs and the notice expected, or nullopt where no notice may appear. The first
 * table calls the overload that takes status, reason and model; the second fills a Meeting,
 * because only that overload also sees the file problem. The last test pins down the percentage
 * text and the range of the progress bar. The constants at the top are shared by the tables as
 * inputs and as parts of the expected texts.
 */
#include "views/meeting_notice.h"

#include "core/meeting_file_problem.h"
#include "pipeline/model_download_state.h"
#include "pipeline/transcript_failure_reason.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <chrono>
#include <cmath>
#include <limits>

namespace tandro {
namespace {

// The reasons are plain text, and the notice tells them apart by that text. Taking them from the
// constants of the pipeline keeps input and expectation in step when a message is reworded.
const QString kWaiting = QString::fromUtf8(kWaitingForModelReason);
const QString kNoSpace = QString::fromUtf8(ModelDownloadState::kNotEnoughSpaceMessage);
const QString kNoNetwork = QString::fromUtf8(ModelDownloadState::kDownloadFailedMessage);
// Written out in full, since the time in it varies. The notice has to recognise this kind of
// reason: on a ready meeting it produces a notice, while a missing-audio reason on a ready meeting
// produces none.
const QString kDiskFull = QStringLiteral("The disk is full: recording stopped at 00:06.");
// The same message with figures after it must still count as waiting for the model, so comparing
// the whole reason with the constant would not be enough.
const QString kNoSpaceWithFigures = kNoSpace + QStringLiteral(" 151 MB needed, 1 MB free.");
const QString kReadOnly = QString::fromUtf8(ModelDownloadState::kReadOnlyDiskMessage);
const QString kNextNeed = QStringLiteral(" The download starts again when the model is next needed.");
// The fields in order: whether a download runs, its progress from 0 to 1, the time of the next
// attempt if one is scheduled, and whether the attempts have ended. Idle has neither a scheduled
// attempt nor an end, so its notice says that the download starts when the model is next needed.
constexpr SpeechModelActivity kIdle{false, 0};
// 0.429 tells truncating from rounding: the text must say 42 %, where rounding 42.9 would give 43
// %.
constexpr SpeechModelActivity kAt42{true, 0.429};
const SpeechModelActivity kEnded{false, 0, std::nullopt, true};
// Noon today, local time, as the next attempt.
const std::chrono::system_clock::time_point kNoonToday = [] {
    // Built from the local date and time, so that turning the time point back into local time
    // gives 12:00 in whatever time zone the test runs.
    const QDateTime noon(QDate::currentDate(), QTime(12, 0));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(noon.toMSecsSinceEpoch()));
}();
const SpeechModelActivity kRetryAtNoon{false, 0, kNoonToday, false};
// Formatted with the default locale, as the notice's text is expected to be; a fixed "12:00" would
// fail where the short format adds AM or PM.
const QString kNoon = QLocale().toString(QTime(12, 0), QLocale::ShortFormat);

// A running download takes precedence over a reason that concerns the model: failed with
// kNoNetwork at 0.429 gives a waiting notice with "42 %", not the old network message. Without a
// running download the reason is shown, followed by what starts the next attempt. A failure for
// another reason ignores the download, and a reason of spaces only counts as none recorded.
TEST(MeetingNoticeTest, WhatEachStatusShowsForItsReasonAndTheModelsDownload) {
    using Kind = MeetingNotice::Kind;
    const QString failed = QStringLiteral("Processing failed");
    const QString waiting = QStringLiteral("Waiting for the speech model");
    const QString stopped = QStringLiteral("Recording stopped");
    const QString at42 = QStringLiteral("Downloading the speech model\u2026 42 %");
    const struct {
        const char* name;
        MeetingStatus status;
        QString reason;
        SpeechModelActivity model;
        std::optional<MeetingNotice> notice;
    } cases[] = {
        {"ready", MeetingStatus::ready, {}, kIdle, std::nullopt},
        {"ready while a download runs", MeetingStatus::ready, {}, kAt42, std::nullopt},
        {"recording while a download runs", MeetingStatus::recording, {}, kAt42, std::nullopt},
        {"summarizing while a download runs", MeetingStatus::summarizing, {}, kAt42, std::nullopt},
        {"transcribing with the model there", MeetingStatus::transcribing, {}, kIdle, std::nullopt},
        {"transcribing while the model downloads", MeetingStatus::transcribing, {}, kAt42,
         MeetingNotice{Kind::waiting, waiting, at42, 0.429}},
        {"failed without a model, download running", MeetingStatus::failed, kWaiting, kAt42,
         MeetingNotice{Kind::waiting, waiting, at42, 0.429}},
        // The pill shows these waiting, and so does the notice, with what starts the next attempt.
        {"failed without a model, nothing downloading", MeetingStatus::failed, kWaiting, kIdle,
         MeetingNotice{Kind::waiting, waiting, kWaiting + kNextNeed, std::nullopt}},
        {"its download failed, a new one running", MeetingStatus::failed, kNoNetwork, kAt42,
         MeetingNotice{Kind::waiting, waiting, at42, 0.429}},
        {"its download found no room, nothing downloading", MeetingStatus::failed, kNoSpace, kIdle,
         MeetingNotice{Kind::waiting, waiting, kNoSpace + kNextNeed, std::nullopt}},
        {"the disk filled up, next attempt scheduled", MeetingStatus::failed, kNoSpaceWithFigures, kRetryAtNoon,
         MeetingNotice{Kind::waiting, waiting, kNoSpaceWithFigures + QStringLiteral(" Next attempt at ") + kNoon + ".",
                       std::nullopt}},
        {"a user's retry found the disk read-only after the chain ended", MeetingStatus::failed, kReadOnly, kEnded,
         MeetingNotice{Kind::waiting, waiting,
                       kReadOnly + QStringLiteral(" No further attempt until the model is chosen again in the settings or Tandro starts again."),
                       std::nullopt}},
        {"failed for another reason, a download running", MeetingStatus::failed,
         QStringLiteral("The recording's audio is missing."), kAt42,
         MeetingNotice{Kind::failed, failed, QStringLiteral("The recording's audio is missing."), std::nullopt}},
        {"failed with no reason recorded", MeetingStatus::failed, QStringLiteral("  "), kIdle,
         MeetingNotice{Kind::failed, failed, QStringLiteral("No reason was recorded."), std::nullopt}},
        // A recording that stopped early because its files could not be written says so
        // while it is processed and once it is done; processing that failed as well says that.
        {"stopped early, transcribing", MeetingStatus::transcribing, kDiskFull, kIdle,
         MeetingNotice{Kind::failed, stopped, kDiskFull, std::nullopt}},
        {"stopped early, transcribing while the model downloads", MeetingStatus::transcribing, kDiskFull, kAt42,
         MeetingNotice{Kind::waiting, waiting, at42, 0.429}},
        {"stopped early, summarizing", MeetingStatus::summarizing, kDiskFull, kIdle,
         MeetingNotice{Kind::failed, stopped, kDiskFull, std::nullopt}},
        {"stopped early, ready", MeetingStatus::ready, kDiskFull, kAt42,
         MeetingNotice{Kind::failed, stopped, kDiskFull, std::nullopt}},
        {"stopped early, then failed", MeetingStatus::failed, kDiskFull, kIdle,
         MeetingNotice{Kind::failed, failed, kDiskFull, std::nullopt}},
        {"ready with another reason left over", MeetingStatus::ready, QStringLiteral("The recording's audio is missing."),
         kIdle, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto notice = meetingNotice(c.status, c.reason, c.model);
        // Stops the test when only one side has a notice, because the checks below dereference
        // both. Once this holds, testing one of them for emptiness is enough to skip the row.
        ASSERT_EQ(notice.has_value(), c.notice.has_value());
        if (!notice) continue;
        EXPECT_EQ(notice->kind, c.notice->kind);
        // Compared as std::string so that a mismatch is printed as readable text.
        EXPECT_EQ(notice->title.toStdString(), c.notice->title.toStdString());
        EXPECT_EQ(notice->detail.toStdString(), c.notice->detail.toStdString());
        // The bar gets the exact fraction, 0.429, and not the 0.42 that the truncated text would
        // suggest.
        EXPECT_EQ(notice->progress, c.notice->progress);
    }
}

// What could not be read of a meeting's files is said in its notice: alone,
// or after the reason it failed for or the wait for the model.
TEST(MeetingNoticeTest, FilesThatCouldNotBeReadAreNamedInTheNotice) {
    using Kind = MeetingNotice::Kind;
    // Made by the same functions that word the problem elsewhere, so the table checks where the
    // text is placed and not how it is phrased.
    const QString unopened = meeting_file_problem::folderUnopened(std::make_error_code(std::errc::permission_denied));
    const QString damaged = meeting_file_problem::metadataDamaged();
    const QString missing = QString::fromUtf8(kAudioMissingReason);
    // Used as the title only when the file problem is the sole thing to report. If the meeting
    // also failed for a recorded reason or waits for the model, that title stays and the problem
    // is appended to the detail after a space.
    const QString filesTitle = QStringLiteral("Some files could not be read");
    const struct {
        const char* name;
        MeetingStatus status;
        QString reason;
        QString problem;
        SpeechModelActivity model;
        std::optional<MeetingNotice> notice;
    } cases[] = {
        {"all files read", MeetingStatus::ready, {}, {}, kIdle, std::nullopt},
        {"a folder that cannot be opened", MeetingStatus::failed, {}, unopened, kIdle,
         MeetingNotice{Kind::failed, filesTitle, unopened, std::nullopt}},
        {"damaged metadata of a ready meeting", MeetingStatus::ready, {}, damaged, kIdle,
         MeetingNotice{Kind::failed, filesTitle, damaged, std::nullopt}},
        {"damaged metadata of a failed meeting", MeetingStatus::failed, missing, damaged, kIdle,
         MeetingNotice{Kind::failed, QStringLiteral("Processing failed"), missing + u' ' + damaged, std::nullopt}},
        {"damaged metadata while the model downloads", MeetingStatus::transcribing, {}, damaged, kAt42,
         MeetingNotice{Kind::waiting, QStringLiteral("Waiting for the speech model"),
                       QStringLiteral("Downloading the speech model\u2026 42 % ") + damaged, 0.429}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Meeting meeting;
        meeting.status = c.status;
        meeting.failureReason = c.reason;
        meeting.fileProblem = c.problem;
        // Compares the whole optional at once, so an absent notice and each field of a present one
        // are covered by the same check.
        EXPECT_EQ(meetingNotice(meeting, c.model), c.notice);
    }
}

// Progress outside 0 to 1 is held at the nearer end: 1.7 gives 100 % and -0.2 gives 0 %. Values
// that are not finite give 0 %, infinity included, so clamping alone would not do: it would turn
// infinity into 100 %. 0.999 stays at 99 %, which keeps 100 % for a download that is complete.
TEST(MeetingNoticeTest, DownloadTextTruncatesAndHoldsThePercentage) {
    const struct {
        double progress;
        const char* text;
    } cases[] = {{0, "Downloading the speech model\u2026 0 %"},
                 {0.999, "Downloading the speech model\u2026 99 %"},
                 {1, "Downloading the speech model\u2026 100 %"},
                 {1.7, "Downloading the speech model\u2026 100 %"},
                 {-0.2, "Downloading the speech model\u2026 0 %"},
                 {std::nan(""), "Downloading the speech model\u2026 0 %"},
                 {std::numeric_limits<double>::infinity(), "Downloading the speech model\u2026 0 %"}};
    // The progress is added to the message because these rows have no name to trace.
    for (const auto& c : cases) EXPECT_EQ(ModelDownloadState::downloadProgressText(c.progress).toStdString(), c.text) << c.progress;
    // The bar of a waiting notice never leaves 0...1 either.
    const auto notice = meetingNotice(MeetingStatus::transcribing, {}, {true, 3.0});
    ASSERT_TRUE(notice);
    // A progress of 3.0 has to reach the bar as 1.0, so the clamping applies to the number as well
    // as to the text.
    EXPECT_EQ(notice->progress, 1.0);
}

}  // namespace
}  // namespace tandro
