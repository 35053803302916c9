#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

class QLocalServer;

namespace tandro {

// Keeps one running application per user session. The first instance listens
// on a local socket; a later start (for example the desktop opening a
// "tandro:" link) hands its addresses to it over that socket and exits.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name` is the socket's name; the default is per user.
    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultName();

    // Sends `urls` to a running instance (an empty list just wakes it up).
    // Answers false when no instance answers, so this process should run.
    bool forward(const QList<QUrl>& urls, std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;

    // Starts listening; a stale socket left by a crashed instance is removed.
    // Answers whether listening works.
    bool listen();
    bool isListening() const;

signals:
    // A later start delivered these addresses (possibly none).
    void urlsReceived(const QList<QUrl>& urls);

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace tandro
