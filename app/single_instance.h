#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

class QThread;

namespace tandro {

// Keeps one running application per user. The first instance listens on a
// local socket; a later start (for example the desktop opening a "tandro:"
// link) hands its addresses to it over that socket and exits. The socket is
// answered on a thread of its own, so a later start is answered at once even
// while the main thread is busy (loading a large library); the addresses
// reach the main thread when it next looks at its events.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name` is the socket's name or path; the default is per user.
    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // "tandro.socket" in the user's runtime folder ($XDG_RUNTIME_DIR, else a
    // private folder of this user), never in the shared temporary folder where
    // another user could listen in its place. Empty when there is no such
    // folder.
    static QString defaultName();

    enum class Forwarding {
        noInstance,    // nobody listens: this process should run
        delivered,     // the running instance took the addresses
        unresponsive,  // an instance listens but did not take them in time
    };

    // Sends `urls` to a running instance (an empty list just wakes it up). The
    // running instance closes the connection once it has them; one that is
    // hung never does, and after `answerTimeout` counts as unresponsive.
    Forwarding forward(const QList<QUrl>& urls, std::chrono::milliseconds timeout = std::chrono::seconds(2),
                       std::chrono::milliseconds answerTimeout = std::chrono::seconds(10)) const;

    // The process at the other end of the last forward's connection, when known.
    qint64 peerProcessId() const { return peerProcessId_; }

    // What a later start tells the user when the running instance with the
    // process id `pid` (0 when unknown) did not take its addresses.
    static QString unresponsiveMessage(qint64 pid);

    // Starts listening; a stale socket left by a crashed instance is removed.
    // Answers whether listening works.
    bool listen();
    bool isListening() const;

signals:
    // A later start delivered these addresses (possibly none).
    void urlsReceived(const QList<QUrl>& urls);

private:
    class Listener;

    QString name_;
    // The thread that answers the socket, and its listener living there.
    QThread* thread_ = nullptr;
    Listener* listener_ = nullptr;
    mutable qint64 peerProcessId_ = 0;
};

}  // namespace tandro
