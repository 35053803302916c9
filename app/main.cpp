#include "app/quit_deadline.h"
#include "app/quit_signals.h"
#include "app/quit_teardown.h"
#include "app/single_instance.h"
#include "app/tandro_app.h"
#include "pipeline/recording_engine.h"
#include "pipeline/transcription_service.h"
#include "pipeline/unfinished_meeting_service.h"

#include "platform/files/user_folders.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <iostream>

namespace {

// The application until its event loop returns: the status it ended with, and whether the
// background work ended in time (see QuitTeardown).
struct Ending {
    int status = 0;
    bool workEnded = true;
};

Ending run(int argc, char* argv[]) {
    // Qt and the desktop libraries find the user's folders through HOME; a
    // start without it (from a service or `env -i`) uses the home folder of the
    // password database, never the file system's root or the shared /tmp.
    if (const char* home = std::getenv("HOME"); home == nullptr || home[0] != '/') {
        if (const auto folder = tandro::homeFolder()) setenv("HOME", folder->c_str(), 1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tandro");
    QApplication::setApplicationVersion(TANDRO_VERSION);
    QApplication::setDesktopFileName("tandro");
    // The quit's bound runs from its request: the session manager's comes as the application's
    // quit event (the signals and the menu note theirs themselves).
    app.installEventFilter(&tandro::QuitDeadline::shared());
    // Until this instance is the one that runs, nothing of it needs saving, and it may wait
    // for another instance's answer or on the box below: a quit signal ends it at once.
    tandro::QuitSignals::endAtOnceWith(1);
    // A service manager, the desktop's logout or a user's kill ends Tandro the way Ctrl+Q does.
    // The event loop's quit does nothing before the loop runs, so a quit asked for while the
    // application launches is carried out as soon as the loop starts.
    bool loopRuns = false;
    bool quitAsked = false;
    tandro::QuitSignals quitSignals([&loopRuns, &quitAsked] {
        quitAsked = true;
        if (loopRuns) QCoreApplication::quit();
    });

    // Addresses given on the command line (the desktop opening a "tandro:" link).
    QList<QUrl> urls;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        const QUrl url(argument);
        if (url.isValid() && !url.scheme().isEmpty()) urls.append(url);
    }

    // One instance per user: a later start hands its addresses over and ends.
    tandro::SingleInstance instance;
    if (tandro::SingleInstance::defaultName().isEmpty()) {
        std::cerr << "Tandro: no private folder for the single-instance socket; not checking for another "
                     "running instance\n";
        tandro::QuitSignals::endThroughQuit();
    } else {
        switch (instance.forward(urls)) {
        case tandro::SingleInstance::Forwarding::delivered:
            return {};
        case tandro::SingleInstance::Forwarding::unresponsive: {
            // Running beside it would put two writers on the same meetings and
            // settings: say what is wrong and let the user end the one that
            // does not answer. Said in a window too, since a start from the
            // desktop's launcher has no terminal to read.
            const QString message = tandro::SingleInstance::unresponsiveMessage(instance.peerProcessId());
            std::cerr << message.toStdString() << '\n';
            QMessageBox::warning(nullptr, QStringLiteral("Tandro"), message);
            return {.status = 1};
        }
        case tandro::SingleInstance::Forwarding::noInstance:
            break;
        }
        tandro::QuitSignals::endThroughQuit();
        instance.listen();
    }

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
    QTimer::singleShot(0, &app, [&loopRuns, &quitAsked] {
        loopRuns = true;
        if (quitAsked) QCoreApplication::quit();
    });
    Ending ending;
    ending.status = QApplication::exec();
    // The quit has saved what it keeps (aboutToQuit); the engine's work ends before anything
    // it reads is torn down.
    ending.workEnded = tandro::QuitTeardown::endBackgroundWork(
        {.transcription = &tandro::TranscriptionService::shared(),
         .recording = &tandro::RecordingEngine::shared(),
         .unfinished = &tandro::UnfinishedMeetingService::shared()},
        tandro::QuitTeardown::deadline());
    return ending;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The application object and the windows are gone here (the clipboard went to the
    // clipboard manager); what remains is the process's own exit.
    const Ending ending = run(argc, argv);
    return tandro::QuitTeardown::finish(ending.workEnded, ending.status);
}
