// Tandro's paste and quit, as the desktop tests need them in a process of their own: it
// pastes its last argument into the frontmost application through the application's text
// inserter, then quits the way the application does (the event loop ends and the
// application object goes): at once, or with "--until-signal" when SIGTERM, SIGINT or
// SIGHUP comes, through the application's own signal handling. It prints "posted" after
// the paste keystroke.
#include "app/quit_signals.h"
#include "dictation/text_inserter.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const bool untilSignal = argc > 2 && std::strcmp(argv[1], "--until-signal") == 0;
    tandro::QuitSignals quitSignals([] { QCoreApplication::quit(); });
    const std::string text = argv[argc - 1];
    QTimer::singleShot(0, &app, [text, untilSignal] {
        auto& inserter = tandro::TextInserter::shared();
        inserter.insertText(text, nullptr, inserter.frontmostApplication());
        std::printf("posted\n");
        std::fflush(stdout);
        if (!untilSignal) QCoreApplication::quit();
    });
    return QApplication::exec();
}
