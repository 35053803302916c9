#include "views/recording_engine_controls.h"

#include "pipeline/recording_engine.h"

namespace tandro {

RecordingEngineControls::RecordingEngineControls(RecordingEngine& engine, QObject* parent)
    : RecordingControls(parent), engine_(&engine) {
    connect(&engine, &RecordingEngine::stateChanged, this, &RecordingControls::stateChanged);
    connect(&engine, &RecordingEngine::currentMeetingChanged, this, &RecordingControls::currentMeetingChanged);
}

RecordingState RecordingEngineControls::state() const {
    return engine_ ? engine_->state() : RecordingState::idle;
}

std::optional<Meeting> RecordingEngineControls::currentMeeting() const {
    return engine_ ? engine_->currentMeeting() : std::nullopt;
}

QString RecordingEngineControls::pendingTitle() const {
    return engine_ ? engine_->pendingTitle() : QString();
}

void RecordingEngineControls::setPendingTitle(const QString& title) {
    if (engine_) engine_->setPendingTitle(title);
}

void RecordingEngineControls::setCurrentMeetingTitle(const QString& title) {
    if (engine_) engine_->setCurrentMeetingTitle(title);
}

void RecordingEngineControls::pause() {
    if (engine_) engine_->pause();
}

void RecordingEngineControls::resume() {
    if (engine_) engine_->resume();
}

void RecordingEngineControls::stop() {
    if (engine_) engine_->stop();
}

void RecordingEngineControls::addBookmark(const QString& note) {
    if (engine_) engine_->addBookmark(note);
}

void RecordingEngineControls::addQuickNote(const QString& text) {
    if (engine_) engine_->addQuickNote(text);
}

}  // namespace tandro
