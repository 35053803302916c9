#pragma once

// Fakes of the desktop for the reveal tests: a file manager answering on a
// private session bus, and a catcher for URLs opened with the default handler.

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace tandro::test {

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// Receives what would be opened with the desktop's default handler.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace tandro::test
