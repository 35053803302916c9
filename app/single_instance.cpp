#include "app/single_instance.h"

#include "platform/files/user_folders.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedPointer>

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

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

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
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, [this] {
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
                    emit urlsReceived(urls);
                    return true;
                };
                connect(socket, &QLocalSocket::readyRead, this, [deliver, socket] {
                    if (deliver()) socket->disconnectFromServer();
                });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                if (socket->bytesAvailable() > 0 && deliver()) socket->disconnectFromServer();
            }
        });
    }
    if (server_->isListening()) return true;
    if (server_->listen(name_)) return true;
    // Nobody answered on the name (forward failed), so the socket is stale.
    QLocalServer::removeServer(name_);
    return server_->listen(name_);
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

}  // namespace tandro
