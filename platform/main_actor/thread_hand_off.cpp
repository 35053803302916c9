#include "platform/main_actor/thread_hand_off.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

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

void waitForPool(QThreadPool& pool) {
    pool.waitForDone();
    markHandOffReceived(&pool);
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
