#include "app/single_instance.h"

#include "platform/files/user_folders.h"
#include "platform/main_actor/thread_hand_off.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSharedPointer>
#include <QThread>

#include <atomic>

#include <sys/socket.h>
#include <unistd.h>

namespace tandro {

namespace {

// One address per line, ended by an empty line; addresses are sent fully
// encoded, so they hold no line breaks.
QByteArray encode(const QList<QUrl>& urls) {
    QByteArray data;
    for (const QUrl& url : urls) data += url.toEncoded() + '\n';
    data += '\n';
    return data;
}

}  // namespace

// Listens on the socket and takes the addresses of later starts, on the
// thread it lives on.
class SingleInstance::Listener : public QObject {
    Q_OBJECT

public:
    explicit Listener(SingleInstance* owner) : owner_(owner) {}

    bool listen(const QString& name) {
        if (!server_) {
            server_ = new QLocalServer(this);
            server_->setSocketOptions(QLocalServer::UserAccessOption);
            connect(server_, &QLocalServer::newConnection, this, &Listener::accept);
        }
        if (server_->isListening()) return true;
        if (server_->listen(name)) return true;
        // Nobody answered on the name (forward failed), so the socket is stale.
        QLocalServer::removeServer(name);
        return server_->listen(name);
    }

    // Called from the main thread by name (a blocking queued call), so that no functor built
    // there is read here; the answer comes back through an atomic the thread sanitizer sees.
    Q_INVOKABLE void listenOn(const QString& name) { listening_.store(listen(name), std::memory_order_release); }
    bool isListening() const { return listening_.load(std::memory_order_acquire); }

    // Called like listenOn: closes the socket on this thread, where its
    // notifiers live; everything this thread wrote is then handed to the caller.
    Q_INVOKABLE void close() {
        delete server_;
        server_ = nullptr;
        listening_.store(false, std::memory_order_release);
        markHandOffSent(this);
    }

private:
    void accept() {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            auto buffer = QSharedPointer<QByteArray>::create();
            auto deliver = [this, socket, buffer] {
                *buffer += socket->readAll();
                // Complete once the empty line arrives.
                if (!buffer->endsWith("\n\n") && *buffer != "\n") return false;
                QList<QUrl> urls;
                for (const QByteArray& line : buffer->split('\n')) {
                    if (!line.isEmpty()) urls.append(QUrl::fromEncoded(line));
                }
                buffer->clear();
                // A call of its own rather than a queued signal, so the addresses
                // are handed over in a way the thread sanitizer sees as well.
                postToMain([owner = owner_, urls] {
                    if (owner) emit owner->urlsReceived(urls);
                });
                return true;
            };
            connect(socket, &QLocalSocket::readyRead, this, [deliver, socket] {
                if (deliver()) socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (socket->bytesAvailable() > 0 && deliver()) socket->disconnectFromServer();
        }
    }

    QPointer<SingleInstance> owner_;  // lives on the main thread; only carried back there
    QLocalServer* server_ = nullptr;
    std::atomic<bool> listening_{false};
};

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (!thread_) return;
    QMetaObject::invokeMethod(listener_, "close", Qt::BlockingQueuedConnection);
    markHandOffReceived(listener_);
    thread_->quit();
    thread_->wait();
    // Nothing of the listener is left on its ended thread: no socket, no child.
    delete listener_;
    delete thread_;
}

QString SingleInstance::unresponsiveMessage(qint64 pid) {
    QString text = QStringLiteral("Tandro is already running");
    if (pid > 0) text += QStringLiteral(" (process %1)").arg(pid);
    text += QStringLiteral(" but does not answer. Quit or end it");
    if (pid > 0) text += QStringLiteral(" (kill %1)").arg(pid);
    text += QStringLiteral(", then start Tandro again.");
    return text;
}

QString SingleInstance::defaultName() {
    const auto folder = runtimeFolder();
    if (!folder) return {};
    return QString::fromStdString((*folder / "tandro.socket").string());
}

SingleInstance::Forwarding SingleInstance::forward(const QList<QUrl>& urls, std::chrono::milliseconds timeout,
                                                   std::chrono::milliseconds answerTimeout) const {
    peerProcessId_ = 0;
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(static_cast<int>(timeout.count()))) return Forwarding::noInstance;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
        peerProcessId_ = peer.pid;
    }
    // The connection is taken by the system even while the instance is hung;
    // only the instance itself closes it, once it has the addresses.
    socket.write(encode(urls));
    if (!socket.waitForBytesWritten(static_cast<int>(timeout.count()))) return Forwarding::unresponsive;
    if (socket.state() != QLocalSocket::UnconnectedState &&
        !socket.waitForDisconnected(static_cast<int>(answerTimeout.count()))) {
        return Forwarding::unresponsive;
    }
    return Forwarding::delivered;
}

bool SingleInstance::listen() {
    if (!thread_) {
        thread_ = new QThread;
        thread_->setObjectName(QStringLiteral("single instance"));
        listener_ = new Listener(this);
        listener_->moveToThread(thread_);
        thread_->start();
    }
    QMetaObject::invokeMethod(listener_, "listenOn", Qt::BlockingQueuedConnection, Q_ARG(QString, name_));
    return listener_->isListening();
}

bool SingleInstance::isListening() const {
    return listener_ && listener_->isListening();
}

}  // namespace tandro

#include "single_instance.moc"
