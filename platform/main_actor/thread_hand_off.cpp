#include "platform/main_actor/thread_hand_off.h"

#include "platform/main_actor/main_actor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define TANDRO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TANDRO_THREAD_SANITIZER 1
#endif
#endif

#ifdef TANDRO_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace tandro {

void markHandOffSent([[maybe_unused]] const void* key) {
#ifdef TANDRO_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(key));
#endif
}

void markHandOffReceived([[maybe_unused]] const void* key) {
#ifdef TANDRO_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(key));
#endif
}

namespace {

// The calls other threads wait for on the main thread (runOnMainAndBlock), in
// the order they came. The event loop runs them, and so does a main thread that
// waits for a pool: one of that pool's jobs may be among the callers waiting.
struct BlockingCall {
    const std::function<void()>* call;
    bool done = false;  // under blockingLock()
};

std::mutex& blockingLock() {
    static std::mutex lock;
    return lock;
}

std::condition_variable& blockingCallDone() {
    static std::condition_variable done;
    return done;
}

std::deque<BlockingCall*>& blockingCalls() {
    static std::deque<BlockingCall*> calls;
    return calls;
}

// On the main thread: runs the calls waited for, until none is left.
void runBlockingCalls() {
    std::unique_lock lock(blockingLock());
    while (!blockingCalls().empty()) {
        BlockingCall* next = blockingCalls().front();
        blockingCalls().pop_front();
        lock.unlock();
        (*next->call)();
        lock.lock();
        next->done = true;
        blockingCallDone().notify_all();
    }
}

}  // namespace

void waitForPool(QThreadPool& pool) {
    if (isMainThread()) {
        // The wait is short enough that a job waiting for the main thread is
        // served at once and long enough to cost nothing while jobs just run.
        runBlockingCalls();
        while (!pool.waitForDone(5)) runBlockingCalls();
    } else {
        pool.waitForDone();
    }
    markHandOffReceived(&pool);
}

bool waitForPool(QThreadPool& pool, std::chrono::steady_clock::time_point deadline) {
    const bool onMain = isMainThread();
    for (;;) {
        if (onMain) runBlockingCalls();
        if (pool.waitForDone(5)) break;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    markHandOffReceived(&pool);
    return true;
}

void runOnMainAndBlock(const std::function<void()>& call) {
    if (QCoreApplication::instance() == nullptr || isMainThread()) {
        call();
        return;
    }
    BlockingCall entry{&call};
    {
        std::lock_guard lock(blockingLock());
        blockingCalls().push_back(&entry);
    }
    // The event loop's turn; a waiting main thread may have run the call before.
    postToMain([] { runBlockingCalls(); });
    std::unique_lock lock(blockingLock());
    blockingCallDone().wait(lock, [&entry] { return entry.done; });
}

namespace {

// A queued call as an event of its own: it is built completely before Qt's
// queue takes it, and only its address crosses, as the event being delivered.
class MainCall : public QEvent {
public:
    explicit MainCall(std::function<void()> call) : QEvent(kind()), call_(std::move(call)) {}

    static QEvent::Type kind() {
        static const QEvent::Type registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    void run() { call_(); }

private:
    std::function<void()> call_;
};

class MainCallReceiver : public QObject {
protected:
    bool event(QEvent* event) override {
        // Before anything of the event is read, its type included.
        markHandOffReceived(event);
        if (event->type() != MainCall::kind()) return QObject::event(event);
        static_cast<MainCall*>(event)->run();
        return true;
    }
};

// One receiver living on the main thread, made by whichever thread posts first.
QObject* mainCallReceiver() {
    static std::mutex guard;
    static QPointer<MainCallReceiver> receiver;
    std::lock_guard lock(guard);
    QThread* mainThread = QCoreApplication::instance()->thread();
    if (!receiver || receiver->thread() != mainThread) {
        auto* made = new MainCallReceiver;
        made->moveToThread(mainThread);
        receiver = made;
    }
    return receiver.data();
}

}  // namespace

void postToMain(std::function<void()> call) {
    // Without an application there is no loop to run it, as with a queued call.
    if (QCoreApplication::instance() == nullptr) return;
    auto* event = new MainCall(std::move(call));
    markHandOffSent(event);
    QCoreApplication::postEvent(mainCallReceiver(), event);
}

}  // namespace tandro
