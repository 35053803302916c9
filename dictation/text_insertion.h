#pragma once

#include "platform/accessibility/accessible_element.h"
#include "platform/input_synthesis/running_application.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tandro {

// What the dictation service uses to reach the focused application.
class TextInsertion {
public:
    virtual ~TextInsertion() = default;

    // Announces `text` and writes it, with one trailing space, into `element`;
    // pastes it into `app` when that is impossible.
    virtual void insertText(const std::string& text, std::shared_ptr<AccessibleElement> element,
                            std::optional<RunningApplication> app) = 0;
    // The element focused system-wide that takes text, or none.
    virtual std::shared_ptr<AccessibleElement> focusedElement() = 0;
    // The application whose window is active, or none.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Whether this process may write into other applications' elements.
    virtual bool isTrusted() = 0;
    // Asks the user for that access when it is missing.
    virtual void requestAccessibilityPermission() = 0;

    // The quit has begun: from now on nothing is inserted, and the keyboard is the user's again at
    // once. Called first thing in the quit, before anything of it waits.
    virtual void quitBegan() {}
    // The rest of the quit's part of insertion (pastes already made get their reads, the user's
    // clipboard comes back), over by `deadline`, the quit's one deadline on the dictation
    // scheduler's clock. Once per process.
    virtual void finishBeforeQuit(std::chrono::steady_clock::time_point /*deadline*/) {}
};

}  // namespace tandro
