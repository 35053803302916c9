#pragma once

#include <QString>

#include <exception>
#include <vector>

namespace tandro {

// Why a meeting ended without a transcript, in words for the user.
inline constexpr char kWaitingForModelReason[] =
    "No speech model yet. The recording will be transcribed when the download finishes.";
inline constexpr char kNothingRecognisedReason[] = "Nothing was recognised in the recording.";
inline constexpr char kNotTranscribedReason[] = "The recording could not be transcribed.";
inline constexpr char kAudioMissingReason[] = "The recording's audio is missing.";

// The reason for a meeting whose transcription gave no text, from the failures of its
// chunks: a model still missing or downloading first, then a failed model download (its
// message), then any other failure; with no failures nothing was recognised.
QString transcriptFailureReason(const std::vector<std::exception_ptr>& failures);

// Whether a meeting that failed for `reason` is transcribed once the model is ready: it
// waited for the model, or the model's download failed.
bool awaitsSpeechModel(const QString& reason);
// Whether a chunk's transcription failed for want of the speech model (missing, downloading,
// or its download failed).
bool awaitsSpeechModel(const std::exception_ptr& failure);

}  // namespace tandro
