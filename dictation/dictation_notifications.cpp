/*
 * Creates the announcement object on first use and never deletes it.
 */
#include "dictation/dictation_notifications.h"

namespace tandro {

DictationNotifications& DictationNotifications::shared() {
    static DictationNotifications* notifications = new DictationNotifications;
    return *notifications;
}

}  // namespace tandro
