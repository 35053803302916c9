#pragma once

#include "platform/accessibility/accessibility_access.h"

namespace tandro {

// AccessibilityAccess over AT-SPI (libatspi). "Trusted" means the accessibility
// bus of the session is reachable. The focused element is the object, among the
// desktop's applications other than this process, whose state holds both
// FOCUSED and EDITABLE; text goes in through its editable-text interface.
// Calls are synchronous D-Bus calls with a short time-out, serialised by one lock, so the
// focused-element lookup may run on a thread of its own; this process is never searched, so it
// cannot wait on itself.
class AtspiAccessibility : public AccessibilityAccess {
public:
    static AtspiAccessibility& shared();

    bool isTrusted() const override;
    std::shared_ptr<AccessibleElement> focusedElement(int preferredProcess = 0) override;
    // GNOME's, KDE's or Xfce's accessibility settings, whichever is installed.
    bool openSettings() override;

private:
    bool ensureConnected();
    bool connected_ = false;
};

}  // namespace tandro
