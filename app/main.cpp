#include "app/single_instance.h"
#include "app/tandro_app.h"

#include <QApplication>
#include <QUrl>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tandro");
    QApplication::setApplicationVersion(TANDRO_VERSION);
    QApplication::setDesktopFileName("tandro");

    // Addresses given on the command line (the desktop opening a "tandro:" link).
    QList<QUrl> urls;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        const QUrl url(argument);
        if (url.isValid() && !url.scheme().isEmpty()) urls.append(url);
    }

    // One instance per user: a later start hands its addresses over and ends.
    tandro::SingleInstance instance;
    if (instance.forward(urls)) return 0;
    instance.listen();

    tandro::TandroApp tandroApp;
    QObject::connect(&instance, &tandro::SingleInstance::urlsReceived, &tandroApp, [&tandroApp](const QList<QUrl>& received) {
        if (received.isEmpty()) {
            tandroApp.openMainWindow();
        } else {
            tandroApp.openURLs(received);
        }
    });
    tandroApp.launch();
    if (!urls.isEmpty()) tandroApp.openURLs(urls);
    return QApplication::exec();
}
