#pragma once

#include "platform/accessibility/accessible_element.h"
#include "platform/input_synthesis/running_application.h"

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
};

}  // namespace tandro
