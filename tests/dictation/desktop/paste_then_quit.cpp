// Tandro's paste and quit, as the desktop tests need them in a process of their own: it
// pastes its text arguments, in order, into the frontmost application through the
// application's text inserter, then quits the way the application does (the event loop ends
// and the application object goes): at once, or with "--until-signal" when SIGTERM, SIGINT or
// SIGHUP comes, through the application's own signal handling. It prints "posted" once the
// texts are handed to the inserter, and "not inserted: <text>" for each text announced as not
// inserted.
#include "app/quit_signals.h"
#include "dictation/dictation_notifications.h"
#include "dictation/text_inserter.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool untilSignal = argc > 1 && std::strcmp(argv[1], "--until-signal") == 0;
    std::vector<std::string> texts(argv + (untilSignal ? 2 : 1), argv + argc);
    if (texts.empty()) return 2;
    tandro::QuitSignals quitSignals([] { QCoreApplication::quit(); });
    QObject::connect(&tandro::DictationNotifications::shared(), &tandro::DictationNotifications::notInserted, &app,
                     [](const QString& text) {
                         std::printf("not inserted: %s\n", text.toUtf8().constData());
                         std::fflush(stdout);
                     });
    QTimer::singleShot(0, &app, [texts, untilSignal] {
        auto& inserter = tandro::TextInserter::shared();
        for (const std::string& text : texts) inserter.insertText(text, nullptr, inserter.frontmostApplication());
        std::printf("posted\n");
        std::fflush(stdout);
        if (!untilSignal) QCoreApplication::quit();
    });
    return QApplication::exec();
}
