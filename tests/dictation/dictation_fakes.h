#pragma once

#include "dictation/dictation_notifications.h"
#include "dictation/dictation_state.h"
#include "dictation/live_transcription.h"
#include "dictation/text_insertion.h"
#include "platform/accessibility/accessible_element.h"
#include "platform/audio_capture/audio_capture_error.h"

#include <atomic>
#include <memory>
#include <thread>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandro {

inline void PrintTo(const DictationState& state, std::ostream* out) {
    *out << toString(state);
}

}  // namespace tandro

namespace tandro::test {

// An element that keeps what is written into it.
class FakeElement : public AccessibleElement {
public:
    explicit FakeElement(std::string name, bool acceptsText = true) : name(std::move(name)), accepts(acceptsText) {}

    bool setSelectedText(const std::string& text) override {
        if (!accepts) return false;
        contents += text;
        return true;
    }
    std::string text() const override { return contents; }
    int processId() const override { return 0; }

    std::string name;
    bool accepts;
    std::string contents;
};

// Live recognition the test drives: it keeps the handlers of every start.
class FakeLiveTranscription : public LiveTranscription {
public:
    void startLiveStream(Handlers handlers) override {
        ++starts;
        if (microphoneFails) throw murmelo::AudioCaptureError(*microphoneFails);
        if (failToStart) throw std::runtime_error(*failToStart);
        sessions.push_back(std::move(handlers));
    }
    void stopLiveStream() override { ++stops; }

    Handlers& last() { return sessions.back(); }

    int starts = 0;
    int stops = 0;
    std::optional<std::string> failToStart;
    // The microphone's failure to start, thrown as the capture engine's error.
    std::optional<std::string> microphoneFails;
    std::vector<Handlers> sessions;
};

// Insertion that records what it was asked to insert, and where.
class FakeTextInsertion : public TextInsertion {
public:
    struct Insert {
        std::string text;
        std::shared_ptr<AccessibleElement> element;
        std::optional<RunningApplication> app;
    };

    void insertText(const std::string& text, std::shared_ptr<AccessibleElement> element,
                    std::optional<RunningApplication> app) override {
        inserts.push_back({text, element, app});
        if (element) element->setSelectedText(text + " ");
        if (goesNowhere) emit DictationNotifications::shared().notInserted(QString::fromStdString(text));
    }
    // May run on a lookup thread: while `holdFocusAnswer` is set it does not answer, as a large
    // or slow accessibility tree.
    std::shared_ptr<AccessibleElement> focusedElement() override {
        ++focusQueries;
        while (holdFocusAnswer.load()) std::this_thread::yield();
        std::shared_ptr<AccessibleElement> answer = focused;
        ++focusAnswers;
        return answer;
    }
    std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
    bool isTrusted() override { return trusted; }
    void requestAccessibilityPermission() override { ++permissionRequests; }

    std::vector<Insert> inserts;
    std::shared_ptr<AccessibleElement> focused;
    std::optional<RunningApplication> frontmost;
    bool trusted = true;
    // Announces at once that the text went nowhere, as a paste under another client's grab does.
    bool goesNowhere = false;
    int permissionRequests = 0;
    std::atomic<int> focusQueries{0};
    std::atomic<int> focusAnswers{0};
    std::atomic<bool> holdFocusAnswer{false};
};

}  // namespace tandro::test
