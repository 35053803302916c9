/*
 * Supplies view tests with a recorder that lives in memory and a scheduler that collects delayed
 * steps. The recorder changes its fields first and emits afterwards, so a slot that reads it back
 * finds the new values. The scheduler hands out a callable that queues steps, and run() later
 * executes those of one exact delay.
 */
#pragma once

// A recorder for the meeting view tests that behaves as the recording engine
// does towards the views: pause only while recording, resume only while paused,
// bookmarks and trimmed notes only with a meeting, stop clears everything.

#include "core/duration_monitor.h"
#include "views/recording_controls.h"

#include <QPointer>
#include <QUuid>

#include <cmath>

namespace tandro::test {

class ScriptedRecorder : public RecordingControls {
public:
    explicit ScriptedRecorder(DurationMonitor& monitor) : monitor_(monitor) {}

    // Both fields are set before the first signal, so a slot on stateChanged already finds the
    // meeting.
    void begin(const Meeting& meeting) {
        meeting_ = meeting;
        state_ = RecordingState::recording;
        emit stateChanged();
        emit currentMeetingChanged();
    }

    RecordingState state() const override { return state_; }
    std::optional<Meeting> currentMeeting() const override { return meeting_; }
    QString pendingTitle() const override { return pending_; }
    void setPendingTitle(const QString& title) override { pending_ = title; }
    void setCurrentMeetingTitle(const QString& title) override {
        if (!meeting_) return;
        meeting_->title = title;
        emit currentMeetingChanged();
    }
    // An edit for another meeting's id is refused, so a late one cannot land on the current
    // meeting. Fields left unset in the edit keep their values, and one signal covers the whole
    // edit.
    bool updateCurrentMeeting(const QUuid& id, const MeetingEdit& edit) override {
        if (state_ == RecordingState::idle || !meeting_ || meeting_->id != id) return false;
        if (edit.title) {
            // The pending title moves along with the meeting's, which setCurrentMeetingTitle()
            // does not do.
            pending_ = *edit.title;
            meeting_->title = *edit.title;
        }
        if (edit.attendees) meeting_->attendees = *edit.attendees;
        if (edit.tags) meeting_->tags = *edit.tags;
        emit currentMeetingChanged();
        return true;
    }
    void pause() override {
        if (state_ != RecordingState::recording) return;
        state_ = RecordingState::paused;
        emit stateChanged();
    }
    void resume() override {
        if (state_ != RecordingState::paused) return;
        state_ = RecordingState::recording;
        emit stateChanged();
    }
    void stop() override {
        if (state_ == RecordingState::idle || !meeting_) return;
        // Counted after the guard, so a second stop() in a row adds nothing.
        ++stops;
        state_ = RecordingState::idle;
        meeting_.reset();
        pending_.clear();
        emit stateChanged();
        emit currentMeetingChanged();
    }
    void addBookmark(const QString& note) override {
        if (!meeting_) return;
        meeting_->bookmarks.append(Bookmark{QUuid::createUuid(), elapsed(), note});
        emit currentMeetingChanged();
    }
    void addQuickNote(const QString& text) override {
        const QString trimmed = text.trimmed();
        if (!meeting_ || trimmed.isEmpty()) return;
        meeting_->quickNotes.append(QuickNote{QUuid::createUuid(), elapsed(), trimmed});
        emit currentMeetingChanged();
    }

    QString systemAudioFailure() const override { return systemAudioFailure_; }
    void setSystemAudioFailure(const QString& failure) {
        systemAudioFailure_ = failure;
        emit systemAudioFailureChanged();
    }

    QString microphoneFailure() const override { return microphoneFailure_; }
    void setMicrophoneFailure(const QString& failure) {
        microphoneFailure_ = failure;
        emit microphoneFailureChanged();
    }

    int stops = 0;

private:
    // Whole seconds, cut and not rounded: 12.9 gives 12.
    std::int64_t elapsed() const { return static_cast<std::int64_t>(std::trunc(monitor_.seconds())); }

    // Held by reference, so the monitor must outlive the recorder.
    DurationMonitor& monitor_;
    RecordingState state_ = RecordingState::idle;
    std::optional<Meeting> meeting_;
    QString pending_;
    QString systemAudioFailure_;
    QString microphoneFailure_;
};

// Delayed steps collected for the test to run by hand.
struct ManualScheduler {
    struct Step {
        std::chrono::milliseconds delay;
        // Turns null when the object is destroyed, which is how run() knows that a step has lost
        // its owner.
        QPointer<QObject> context;
        std::function<void()> task;
    };
    std::vector<Step> steps;

    auto scheduler() {
        // The callable keeps a pointer to this scheduler, which must therefore stay in place and
        // outlive whoever holds the callable.
        return [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
            steps.push_back({delay, context, std::move(task)});
        };
    }
    // Runs the pending steps of `delay` in order; answers how many ran.
    int run(std::chrono::milliseconds delay) {
        std::vector<Step> now;
        std::vector<Step> later;
        // The steps are sorted out before any of them runs, so a task may queue new steps without
        // disturbing the loop below. A new step waits for the next run(), even if it has the same
        // delay.
        for (Step& step : steps) (step.delay == delay ? now : later).push_back(std::move(step));
        steps = std::move(later);
        int ran = 0;
        for (Step& step : now) {
            // A step whose context is gone is dropped: it is neither called, counted nor kept for
            // later.
            if (step.context) {
                step.task();
                ++ran;
            }
        }
        return ran;
    }
};

}  // namespace tandro::test
