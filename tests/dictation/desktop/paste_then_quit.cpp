// Tandro's paste and quit, as the desktop tests need them in a process of their own: it
// pastes its argument into the frontmost application through the application's text
// inserter, then quits at once the way the application does (the event loop ends and
// the application object goes). It prints "posted" after the paste keystroke.
#include "dictation/text_inserter.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const std::string text = argv[1];
    QTimer::singleShot(0, &app, [text] {
        auto& inserter = tandro::TextInserter::shared();
        inserter.insertText(text, nullptr, inserter.frontmostApplication());
        std::printf("posted\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QApplication::exec();
}
