#pragma once

#include "platform/thread_sanitizer/unseen_order.h"

namespace tandro {

// The sound server's threaded mainloop lock is taken inside its client library, where the thread
// sanitizer cannot see it: one of these for each hold of a connection's lock (named by the
// connection, which its callbacks are handed without reading any memory) shows it, so that what
// the connection's thread and the thread closing the connection do under the lock is seen in order.
class MainloopLockHeld {
public:
    explicit MainloopLockHeld(const void* connection) : connection_(connection) { unseen_order::lockTaken(connection_); }
    ~MainloopLockHeld() { unseen_order::lockGivenUp(connection_); }
    MainloopLockHeld(const MainloopLockHeld&) = delete;
    MainloopLockHeld& operator=(const MainloopLockHeld&) = delete;

private:
    const void* connection_;
};

}  // namespace tandro
