// Tandro's paste and quit, as the desktop tests need them in a process of their own: it
// pastes its text arguments, in order, into the frontmost application through the
// application's text inserter, then quits the way the application does (the event loop ends
// and the application object goes): at once, or with "--until-signal" when SIGTERM, SIGINT or
// SIGHUP comes, through the application's own signal handling. With "--recognising" a dictation
// into the frontmost application is released first whose recognition has heard a few words and
// never gives its final text, so the quit waits for it as the application's does. It prints
// "posted" once the texts are handed to the inserter, and "not inserted: <text>" for each text
// announced as not inserted.
#include "app/quit_signals.h"
#include "app/quit_teardown.h"
#include "dictation/dictation_notifications.h"
#include "dictation/dictation_service.h"
#include "dictation/qt_main_scheduler.h"
#include "dictation/text_inserter.h"
#include "platform/defaults/user_defaults.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A recognition that hears a few words and never ends.
class EndlessRecognition : public tandro::LiveTranscription {
public:
    void startLiveStream(Handlers handlers) override { handlers.partial("words heard so far"); }
    void stopLiveStream() override {}
};

// An element that takes no text, so the dictation's text would be pasted.
class NoTextElement : public tandro::AccessibleElement {
public:
    bool setSelectedText(const std::string&) override { return false; }
    std::string text() const override { return {}; }
    int processId() const override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool untilSignal = false;
    bool recognising = false;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--until-signal") == 0) {
            untilSignal = true;
        } else if (std::strcmp(argv[first], "--recognising") == 0) {
            recognising = true;
        } else {
            break;
        }
    }
    std::vector<std::string> texts(argv + first, argv + argc);
    if (texts.empty()) return 2;
    tandro::QuitSignals quitSignals([] { QCoreApplication::quit(); });
    QObject::connect(&tandro::DictationNotifications::shared(), &tandro::DictationNotifications::notInserted, &app,
                     [](const QString& text) {
                         std::printf("not inserted: %s\n", text.toUtf8().constData());
                         std::fflush(stdout);
                     });
    EndlessRecognition recognition;
    std::unique_ptr<tandro::UserDefaults> defaults;
    std::unique_ptr<tandro::DictationService> dictation;
    // As the application's quit does: dictation's part, and the inserter's, end by the quit's one
    // deadline. Connected before the inserter exists, as the application's is, so this comes
    // before the inserter's own ending at quit.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&dictation] {
        const auto deadline = tandro::QuitTeardown::deadline();
        if (dictation) dictation->finishBeforeQuit(deadline);
        tandro::TextInserter::shared().finishBeforeQuit(deadline);
    });
    if (recognising) {
        defaults = std::make_unique<tandro::UserDefaults>(std::filesystem::temp_directory_path() /
                                                          ("tandro-paste-then-quit-" + std::to_string(::getpid())) /
                                                          "defaults.json");
        tandro::DictationService::Dependencies deps;
        deps.live = &recognition;
        deps.insertion = &tandro::TextInserter::shared();
        deps.scheduler = &tandro::QtMainScheduler::shared();
        deps.defaults = defaults.get();
        dictation = std::make_unique<tandro::DictationService>(std::move(deps));
    }
    QTimer::singleShot(0, &app, [texts, untilSignal, &dictation] {
        auto& inserter = tandro::TextInserter::shared();
        if (dictation) {
            dictation->startDictation(std::make_shared<NoTextElement>(), inserter.frontmostApplication());
            dictation->stopDictation();
        }
        for (const std::string& text : texts) inserter.insertText(text, nullptr, inserter.frontmostApplication());
        std::printf("posted\n");
        std::fflush(stdout);
        if (!untilSignal) QCoreApplication::quit();
    });
    return QApplication::exec();
}
