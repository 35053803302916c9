#pragma once

#include "platform/accessibility/accessible_element.h"

#include <memory>

namespace tandro {

// The desktop's accessibility service as dictation needs it.
class AccessibilityAccess {
public:
    virtual ~AccessibilityAccess() = default;

    // Whether this process may read and write other applications' elements.
    virtual bool isTrusted() const = 0;
    // The element that has the keyboard focus system-wide and takes text, or
    // none. `preferredProcess` (when not 0) is searched first: usually the
    // frontmost application.
    virtual std::shared_ptr<AccessibleElement> focusedElement(int preferredProcess = 0) = 0;
    // Lets the user grant access: opens the desktop's accessibility settings
    // where it has them. Answers whether something was opened.
    virtual bool openSettings() = 0;
};

}  // namespace tandro
