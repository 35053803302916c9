// A program with one deliberate race, or one hand-off done right, per mode. The thread
// sanitizer's run of the suite starts it to show that a race on our data is reported also
// when Qt does the racing access, and that a correct hand-off through Qt is not.
#include <QCoreApplication>
#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QThreadPool>

#include <cstdio>
#include <cstddef>
#include <string_view>
#include <thread>

namespace {

char buffer[32];

// Byte by byte: the compiler would turn a memset of a known size into stores the sanitizer
// does not check.
void fillBuffer() {
    volatile char* bytes = buffer;
    for (std::size_t i = 0; i < sizeof buffer; ++i) bytes[i] = 'x';
}

// Qt copies the buffer while the worker may still be filling it.
int qtCopiesWhileAThreadWrites() {
    std::thread worker(fillBuffer);
    const QByteArray copy(buffer, sizeof buffer);
    worker.join();
    return copy.size() == sizeof buffer ? 0 : 1;
}

// Two threads append to one string without a lock.
int twoThreadsAppendToOneString() {
    QString shared;
    std::thread worker([&shared] { shared.append(QStringLiteral("from the worker thread")); });
    shared.append(QStringLiteral("from the main thread"));
    worker.join();
    return shared.isEmpty() ? 1 : 0;
}

// The worker fills the buffer and then queues the copy on the main thread's loop.
int qtCopiesAfterAQueuedCall(QCoreApplication& app) {
    int result = 1;
    std::thread worker([&app, &result] {
        fillBuffer();
        QMetaObject::invokeMethod(&app, [&app, &result] {
            const QByteArray copy(buffer, sizeof buffer);
            result = copy.size() == sizeof buffer ? 0 : 1;
            app.quit();
        }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    return result;
}

// A pool job fills the buffer; the copy is made once the pool is done.
int qtCopiesAfterThePoolIsDone() {
    QThreadPool pool;
    pool.start(fillBuffer);
    pool.waitForDone();
    const QByteArray copy(buffer, sizeof buffer);
    return copy.size() == sizeof buffer ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "qt-copies-while-a-thread-writes") return qtCopiesWhileAThreadWrites();
    if (mode == "two-threads-append-to-one-string") return twoThreadsAppendToOneString();
    if (mode == "qt-copies-after-a-queued-call") return qtCopiesAfterAQueuedCall(app);
    if (mode == "qt-copies-after-the-pool-is-done") return qtCopiesAfterThePoolIsDone();
    std::fprintf(stderr, "unknown mode: %s\n", argv[1] ? argv[1] : "(none)");
    return 2;
}
