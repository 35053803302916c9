#include "pipeline/meeting_audio_transcriber.h"

#include "core/meeting_file_problem.h"
#include "core/meeting_library.h"
#include "core/recording_stop_reason.h"
#include "pipeline/transcript_failure_reason.h"
#include "pipeline/transcript_file_error.h"
#include "pipeline/transcription_service.h"
#include "platform/console/console_log.h"
#include "platform/main_actor/main_actor.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr char kTag[] = "AudioTranscription";

}  // namespace

MeetingAudioTranscriber::MeetingAudioTranscriber(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

Meeting MeetingAudioTranscriber::change(const Meeting& meeting, const std::function<void(Meeting&)>& change) const {
    Meeting updated = meeting;
    MeetingLibrary* library = dependencies_.library;
    if (!library) {
        change(updated);
        return updated;
    }
    runOnMainAndWait([&] {
        library->changeMeeting(meeting, change);
        for (const Meeting& listed : library->meetings()) {
            if (listed == meeting) {
                updated = listed;
                return;
            }
        }
        change(updated);  // not listed: the change went to the handed value
    });
    return updated;
}

void MeetingAudioTranscriber::run(const Meeting& meeting) const {
    const fs::path audio = meeting.folderURL / "audio.m4a";
    const auto fail = [&](const QString& reason) {
        consoleLog(kTag, "'" + meeting.title.toStdString() + "' failed: " + reason.toStdString());
        change(meeting, [reason](Meeting& current) {
            current.status = MeetingStatus::failed;
            current.failureReason = reason;
        });
    };
    std::error_code ignored;
    if (!fs::is_regular_file(audio, ignored)) {
        fail(QString::fromUtf8(kAudioMissingReason));
        return;
    }
    change(meeting, [](Meeting& current) { current.status = MeetingStatus::transcribing; });

    TimedPieces pieces;
    std::exception_ptr failure;
    try {
        if (dependencies_.transcription) pieces = dependencies_.transcription->transcribe(audio, 0.0);
    } catch (...) {
        failure = std::current_exception();
    }
    if (TranscriptionService::endedByQuit(failure)) {
        // The application quits: the meeting stays transcribing, and the next launch finishes it.
        consoleLog(kTag, "'" + meeting.title.toStdString() + "' left for the next launch: the application quits");
        return;
    }
    const QString transcript = TranscriptionService::formatTranscript(std::move(pieces));
    if (transcript.isEmpty()) {
        fail(transcriptFailureReason({failure}));
        return;
    }
    // A transcript that is there but cannot be read (or a folder in its place)
    // is kept under another name before the new one is written; when that
    // fails, the meeting says which file is in the way and why.
    std::optional<fs::path> keptAside;
    try {
        keptAside = writeTranscriptFile(meeting.folderURL, transcript.toStdString());
    } catch (const TranscriptFileError& error) {
        fail(error.reason());
        return;
    }
    if (keptAside) consoleLog(kTag, "kept the unreadable transcript as " + keptAside->string());

    const auto loaded = dependencies_.transcription ? dependencies_.transcription->loadedModel() : std::nullopt;
    const QString keptName = keptAside ? QString::fromStdString(keptAside->filename().string()) : QString();
    const Meeting transcribed = change(meeting, [loaded, keptName](Meeting& current) {
        // A recording that ended early keeps saying so: its audio, and so its transcript, ends there.
        if (!isRecordingStopReason(current.failureReason)) current.failureReason.clear();
        if (!keptName.isEmpty()) {
            current.fileProblem = meeting_file_problem::added(
                current.fileProblem, meeting_file_problem::keptAside(QStringLiteral("transcript"), keptName));
        }
        if (loaded) current.transcriptionModel = rawValue(*loaded);
    });
    consoleLog(kTag, "'" + meeting.title.toStdString() + "' transcribed: " + std::to_string(transcript.size()) +
                         " chars");
    if (dependencies_.summarize) dependencies_.summarize(transcribed, transcript);
}

}  // namespace tandro
