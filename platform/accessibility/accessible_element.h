#pragma once

#include <string>

namespace tandro {

// A user-interface element of some application, reached through the desktop's
// accessibility service.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;

    // Writes `text` in place of the element's selection, or at its caret when
    // nothing is selected. Answers whether the element took it.
    virtual bool setSelectedText(const std::string& text) = 0;
    // The element's whole text (empty when it has none or cannot be read).
    virtual std::string text() const = 0;
    // The process that shows the element (0 when unknown).
    virtual int processId() const = 0;
};

}  // namespace tandro
