/*
 * Condenses the shared download state into one activity value for views. Four signals of that
 * state lead to the same handler, which works the whole value out afresh, so it does not matter
 * which one fired. A new value is announced only when it differs from the one held.
 */
#include "views/speech_model_watch.h"

#include "pipeline/model_download_state.h"

namespace tandro {

SpeechModelWatch::SpeechModelWatch(QObject* parent) : QObject(parent) {}

SpeechModelWatch::SpeechModelWatch(ModelDownloadState& downloads, QObject* parent)
    : QObject(parent), downloads_(&downloads) {
    connect(&downloads, &ModelDownloadState::pendingModelChanged, this, &SpeechModelWatch::follow);
    connect(&downloads, &ModelDownloadState::downloadProgressChanged, this, &SpeechModelWatch::follow);
    connect(&downloads, &ModelDownloadState::modelInUseChanged, this, &SpeechModelWatch::follow);
    connect(&downloads, &ModelDownloadState::retryChanged, this, &SpeechModelWatch::follow);
    // Set directly rather than through setActivity: nothing can be connected to changed yet.
    activity_ = activityOf(downloads);
}

SpeechModelActivity SpeechModelWatch::activityOf(const ModelDownloadState& downloads) {
    SpeechModelActivity activity;
    const auto pending = downloads.pendingModel();
    // A download of another model (a new choice in the settings) is not what a
    // meeting or a dictation waits for.
    activity.downloading = pending && *pending == downloads.modelInUse();
    activity.progress = activity.downloading ? downloads.downloadProgress() : 0.0;
    if (!activity.downloading) {
        const WhisperModelType inUse = downloads.modelInUse();
        if (const auto left = downloads.timeToRetry(inUse)) {
            // A remaining wait becomes a point in time, so a view can count down to it without
            // asking again.
            activity.nextAttempt = std::chrono::system_clock::now() + *left;
        }
        activity.attemptsEnded = downloads.chainEnd(inUse).has_value();
    }
    return activity;
}

void SpeechModelWatch::setActivity(const SpeechModelActivity& activity) {
    if (activity == activity_) return;
    activity_ = activity;
    emit changed();
}

void SpeechModelWatch::follow() {
    // Null once the download state is destroyed; the last activity then stays.
    if (downloads_) setActivity(activityOf(*downloads_));
}

}  // namespace tandro
