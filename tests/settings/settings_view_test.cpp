/*
 * Checks the settings window and its panes with real defaults, storage, library and profile store
 * in a temporary directory, while downloads, time, folder choice and opened links are driven by
 * hand. The fixture hands its members to the panes through a SettingsEnvironment whose callbacks
 * read and record fixture fields, so a test sets a field, acts on a widget, then reads the widget,
 * the store or the record. Several panes read their state when built, so a test that changes state
 * behind an open pane either signals the change or leaves the section and comes back to have the
 * pane built again.
 */
#include "settings/settings_view.h"

#include "core/design/design_text.h"
#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "pipeline/meeting_capture_source.h"
#include "platform/defaults/user_defaults.h"
#include "settings/dictation_settings.h"
#include "settings/eliding_combo_box.h"
#include "settings/model_download_model.h"
#include "settings/privacy_settings.h"
#include "settings/recording_settings.h"
#include "settings/settings_content_view.h"
#include "settings/settings_keys.h"
#include "settings/settings_row.h"
#include "settings/settings_toggle.h"
#include "settings/speaker_recognition_settings.h"
#include "settings/storage_settings.h"
#include "settings/terms_settings.h"
#include "settings/transcription_settings.h"
#include "settings/voice_profile_row.h"
#include "settings/voice_profile_store.h"
#include "core/byte_size_text.h"
#include "tests/core/design/clipped_texts.h"
#include "tests/core/design/render_support.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/loopback_start.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tandro {
namespace {

using namespace std::chrono_literals;

// A download state the test drives by hand.
class FakeDownloads : public ModelDownloadModel {
public:
    // The model chosen in the settings, kept apart from inUse so that tests can tell which of the
    // two a pane displays.
    WhisperModelType selected = WhisperModelType::small;
    // Set from select() until end(); some tests set or clear it directly and then have to emit
    // changed() themselves if a pane is already open.
    std::optional<WhisperModelType> pending;
    double progress = 0;
    std::optional<QString> error;
    std::vector<WhisperModelType> selects;
    // Nothing stored: the settings show small while transcription uses tiny.
    WhisperModelType inUse = WhisperModelType::tiny;
    // Decides whether a row gives the download size or the installed size. end(true) adds to it,
    // and tests fill it directly to show a model that arrived some other way.
    std::set<WhisperModelType> onDisk;

    WhisperModelType selectedModel() const override { return selected; }
    WhisperModelType modelInUse() const override { return inUse; }
    bool isModelOnDisk(WhisperModelType model) const override { return onDisk.count(model) > 0; }
    std::optional<WhisperModelType> pendingModel() const override { return pending; }
    double downloadProgress() const override { return progress; }
    std::optional<QString> downloadError() const override { return error; }
    // Starts a pretend download: it marks the model pending and stops there, so progress and
    // outcome come only from report() and end(). The last error is dropped here, which is why a
    // message disappears when the next download starts.
    void select(WhisperModelType model) override {
        selects.push_back(model);
        // One download at a time, and none for the model already chosen. Such a call leaves an
        // earlier error in place and emits nothing.
        if (pending || model == selected) return;
        error.reset();
        pending = model;
        progress = 0;
        emit changed();
    }
    void report(double value) {
        progress = value;
        emit changed();
    }
    // Finishes the pending download. With ok true a model must be pending, because its value is
    // read here; with ok false the chosen model and the one in use stay as they were.
    void end(bool ok) {
        if (ok) {
            selected = *pending;
            inUse = *pending;
            onDisk.insert(*pending);
        }
        else error = "Download failed. Check your connection.";
        // Cleared only after the model has been copied into the fields above, and before
        // changed(), so listeners see a finished state and not a half-ended download.
        pending.reset();
        progress = 0;
        emit changed();
    }
};

// Three stored profiles picked for their edge cases: one with a user name and two with only the
// system label, meeting counts of 3, 1 and 0 for the plural, and 720, 7260 and 30 seconds of
// training for the duration text.
const char* kProfiles =
    R"([{"id":"0B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D","systemLabel":"Person 1","userName":"Ada Lovelace","isUser":true,"meetingCount":3,"trainingSeconds":720,"createdAt":1},)"
    R"({"id":"1B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D","systemLabel":"Person 2","isUser":false,"meetingCount":1,"trainingSeconds":7260,"createdAt":2},)"
    R"({"id":"2B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D","systemLabel":"Person 3","isUser":false,"meetingCount":0,"trainingSeconds":30,"createdAt":3}])";

// Owns everything the panes point at. Members are built in the order declared and destroyed in
// reverse, so the directory comes first and defaults comes before the storage that is constructed
// from it. Panes get plain pointers to these members and must not outlive the fixture.
class SettingsViewTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FileStorageService storage{defaults, dir / "Documents"};
    std::unique_ptr<MeetingLibrary> library;
    VoiceProfileStore profiles{dir / "data"};
    FakeDownloads downloads;
    test::ManualMainScheduler scheduler;
    // Answers the environment's isTrusted at the moment it is asked, so a test can grant access
    // while a pane is open.
    bool trusted = false;
    int accessibilityRequests = 0;
    std::vector<std::string> pages;
    std::vector<QUrl> opened;
    // What the folder chooser returns; empty stands for a cancelled dialog.
    std::optional<std::filesystem::path> chosenFolder;
    int dismissals = 0;

    void SetUp() override {
        // The Qt application has to exist before any widget is created, so it comes first in the
        // setup.
        test::qtApp();
        library = std::make_unique<MeetingLibrary>(storage);
        // Tests write the profile file straight into this directory, so it must exist before they
        // do.
        std::filesystem::create_directories(dir / "data");
    }

    // Builds a fresh environment on each call, but all of them share the fixture's members, so two
    // panes in one test see the same defaults and downloads. The lambdas hold the fixture and not
    // copies of its values. The microphone name, the system audio check and the key source status
    // are left unset for the tests that need them.
    SettingsEnvironment environment() {
        SettingsEnvironment env;
        env.defaults = &defaults;
        env.storage = &storage;
        env.library = library.get();
        env.profiles = &profiles;
        env.downloads = &downloads;
        env.scheduler = &scheduler;
        env.isTrusted = [this] { return trusted; };
        env.requestAccessibility = [this] { ++accessibilityRequests; };
        env.trackPageView = [this](const std::string& page) { pages.push_back(page); };
        env.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        env.chooseFolder = [this](QWidget*) { return chosenFolder; };
        // A fixed date keeps the texts and the rendered images the same on every day the tests
        // run.
        env.longDateToday = [] { return QStringLiteral("December 12, 2026"); };
        // A plain button takes the place of the account pane, so loops over all sections can open
        // that one too.
        env.makeAccountPane = [] { return new QPushButton("account pane"); };
        return env;
    }

    // Creates the whole window and shows it without putting it on the screen: show() still
    // delivers the show and layout events. The event round afterwards lets posted layout work
    // finish, so that clicks and size checks meet the final geometry.
    std::unique_ptr<SettingsView> makeView() {
        auto view = std::make_unique<SettingsView>([this] { ++dismissals; }, environment());
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    // Makes meetings by way of the disk, each a folder with a one-byte audio.m4a, and loads the
    // library once at the end, so that the library holds what a load finds and not what a test put
    // into it.
    void addMeetings(const QStringList& titles) {
        for (const QString& title : titles) {
            const auto folder = storage.createMeetingFolder(title);
            test::writeFile(folder / "audio.m4a", "x");
        }
        library->loadMeetings();
    }

    // The cast yields null when the pane on show has another type, so comparing the result with
    // null also checks which pane is open.
    template <typename T>
    T* pane(SettingsView& view) {
        return qobject_cast<T*>(view.content()->pane());
    }
};

// The first page view comes from opening the window, before any click. A click on the row already
// selected adds none, so after visiting privacy and recording the list holds three entries.
TEST_F(SettingsViewTest, OpensOnStorageAndReportsOnePageViewPerChange) {
    auto view = makeView();
    EXPECT_EQ(view->size(), QSize(720, 520));
    EXPECT_EQ(view->selectedSection(), SettingsSection::storage);
    EXPECT_EQ(pages, std::vector<std::string>{"settings_storage"});
    EXPECT_NE(pane<StorageSettings>(*view), nullptr);
    // Speaker recognition has no row in the sidebar; other tests reach it with
    // setSelectedSection().
    EXPECT_EQ(view->sidebarRow(SettingsSection::speakers), nullptr);

    QTest::mouseClick(view->sidebarRow(SettingsSection::storage), Qt::LeftButton);
    EXPECT_EQ(pages.size(), 1u);
    QTest::mouseClick(view->sidebarRow(SettingsSection::privacy), Qt::LeftButton);
    QTest::mouseClick(view->sidebarRow(SettingsSection::recording), Qt::LeftButton);
    EXPECT_EQ(pages, (std::vector<std::string>{"settings_storage", "settings_privacy_data", "settings_recordings"}));
    EXPECT_EQ(view->findChild<DesignText*>("settings-title")->text(), "Recording");

    // Closing only runs the callback given to the view. The view stays owned by the test, so its
    // button can still be read afterwards.
    QTest::mouseClick(view->closeButton(), Qt::LeftButton);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(view->closeButton()->toolTip(), "Close");
}

// Every switch of every pane shows its key's default with empty user defaults,
// carries its identifier, and writes only its own key.
TEST_F(SettingsViewTest, SwitchesShowTheirDefaultsAndStoreFlips) {
    // Object name of each switch mapped to the defaults key it must write.
    const std::map<QString, std::string> identifiers = {
        {"toggle-capture-system-audio", "captureSystemAudio"}, {"toggle-auto-pause-silence", "autoPauseOnSilence"},
        {"toggle-show-bubble", "dictationShowBubble"},         {"toggle-auto-transcribe", "autoTranscribe"},
        {"toggle-auto-summarize", "autoSummarize"},            {"toggle-action-items", "summaryActionItems"},
        {"toggle-decisions", "summaryDecisions"},              {"toggle-open-questions", "summaryOpenQuestions"},
        {"toggle-notify-transcript", "notifyTranscriptReady"}, {"toggle-notify-summary", "notifySummaryReady"},
        {"toggle-notify-storage", "notifyLowStorage"},         {"toggle-sound-stop", "playSoundOnStop"},
        {"toggle-notification-center", "showInNotificationCenter"}, {"toggle-analytics", "analyticsEnabled"},
        {"toggle-crash-reporting", "crashReportingEnabled"},
    };
    std::set<QString> seen;
    for (SettingsSection section : kAllSettingsSections) {
        if (section == SettingsSection::account) continue;  // the account pane has its own tests
        SettingsContentView content(section, environment());
        for (SettingsToggle* toggle : content.findChildren<SettingsToggle*>()) {
            SCOPED_TRACE(toggle->key());
            EXPECT_EQ(toggle->isChecked(), SettingsKeys::boolValue(defaults, toggle->key()));
            // The switches of the speaker pane carry no object name, so they are checked for their
            // value and flip but left out of the count at the end.
            if (section == SettingsSection::speakers) {
                EXPECT_TRUE(toggle->objectName().isEmpty());
            } else {
                ASSERT_TRUE(identifiers.count(toggle->objectName()));
                EXPECT_EQ(identifiers.at(toggle->objectName()), toggle->key());
                seen.insert(toggle->objectName());
            }
            // Read before the click, since the stored value is expected to be the opposite of what
            // the switch showed, whichever way its default goes.
            const bool before = toggle->isChecked();
            toggle->click();
            EXPECT_EQ(defaults.boolValue(toggle->key()), !before);
        }
    }
    // Each name in seen was found in the map above, so equal sizes mean that no listed switch is
    // absent from the panes.
    EXPECT_EQ(seen.size(), identifiers.size());
}

// Recording pickers store the text of the chosen row itself, \"wav\" or \"96 kHz\", and not its
// index, so rewording a row also changes what is stored.
TEST_F(SettingsViewTest, RecordingPickersStoreTheirTextAndStorageWarningKeepsNothing) {
    SettingsContentView recording(SettingsSection::recording, environment());
    auto* format = recording.findChild<QComboBox*>("picker-file-format");
    auto* rate = recording.findChild<QComboBox*>("picker-sample-rate");
    EXPECT_EQ(format->currentText(), "m4a");
    EXPECT_EQ(rate->currentText(), "48 kHz");
    // Emitting activated() does not move the combo box's current index, so the pane has to go by
    // the index the signal carries: row 1 is wav, and row 2 of the rates is 96 kHz.
    format->activated(1);
    rate->activated(2);
    EXPECT_EQ(defaults.stringValue("fileFormat"), "wav");
    EXPECT_EQ(defaults.stringValue("sampleRate"), "96 kHz");
    // Building the pane and using its pickers must not write the default of an untouched switch
    // into the store.
    EXPECT_FALSE(defaults.contains("captureSystemAudio"));

    SettingsContentView storagePane(SettingsSection::storage, environment());
    auto* warning = storagePane.findChild<QComboBox*>("picker-storage-warning");
    warning->setCurrentIndex(2);
    EXPECT_EQ(warning->currentText(), "1 GB");
}

// The microphone button names the default input the environment reports,
// "System default" when it reports none; nothing names another platform's device.
TEST_F(SettingsViewTest, MicrophoneButtonNamesTheDefaultInput) {
    const struct {
        std::optional<QString> device;
        QString shown;
    } cases[] = {
        {QStringLiteral("HDA Intel PCH: ALC257 Analog"), QStringLiteral("HDA Intel PCH: ALC257 Analog \u25BE")},
        {std::nullopt, QStringLiteral("System default \u25BE")},
        {QStringLiteral("  "), QStringLiteral("System default \u25BE")},
    };
    for (const auto& c : cases) {
        SettingsEnvironment env = environment();
        // Capturing the case by reference is fine here because the pane is destroyed at the end of
        // the same pass.
        env.microphoneName = [&c] { return c.device; };
        SettingsContentView recording(SettingsSection::recording, env);
        auto* button = recording.findChild<QPushButton*>("button-microphone");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.shown);
    }
}

// Where the sound server offers no output to capture (a server without any
// output here), the recording pane says that the other side of calls cannot
// be captured; where it offers one, the pane says nothing of the kind.
TEST_F(SettingsViewTest, RecordingPaneSaysWhenTheOtherSideCannotBeCaptured) {
    for (const bool withOutput : {false, true}) {
        SCOPED_TRACE(withOutput ? "with an output" : "without an output");
        // The loopback server plays silence; this test depends only on whether it offers an
        // output.
        test::PulseLoopback loopback([](std::int64_t) { return 0.0f; }, false, withOutput);
        TANDRO_START_LOOPBACK(loopback);
        SettingsEnvironment env = environment();
        env.canCaptureSystemAudio = [] { return MeetingCaptureSource::systemAudioAvailable(); };
        RecordingSettings pane(env);
        // The check reports its result through the event loop after the pane is built, so the spy
        // is attached first and events are then processed until the signal arrives, for at most 30
        // seconds.
        QSignalSpy checked(&pane, &RecordingSettings::systemAudioChecked);
        ASSERT_TRUE(test::processEventsUntil([&] { return checked.count() > 0; }, std::chrono::seconds(30)));
        auto* note = pane.findChild<QLabel*>("note-system-audio-unavailable");
        ASSERT_NE(note, nullptr);
        // The pane itself is never shown, so isVisible() would be false in both cases.
        // isVisibleTo() tells whether the note would appear along with its pane.
        EXPECT_EQ(note->isVisibleTo(&pane), !withOutput);
        // The note carries its text in both cases; only its visibility depends on the check.
        EXPECT_EQ(note->text(), "The other side of calls cannot be captured on this computer: no sound server offers the "
                                "sound output's monitor. Meetings are recorded from the microphone alone.");
    }
}

// A chosen folder becomes the storage root at once, while the path on the open pane stays as it
// was until the pane is built again. Revealing goes by the storage root and not by the displayed
// text, hence the new folder in the opened link.
TEST_F(SettingsViewTest, StorageChangeStoresTheFolderAndRevealOpensTheRoot) {
    std::filesystem::create_directories(dir / "Chosen");
    auto* pane = new StorageSettings(environment());
    // Takes ownership so that the pane is deleted even when an ASSERT leaves the test early.
    std::unique_ptr<QWidget> owner(pane);
    const QString before = pane->findChild<DesignText*>("storage-root-path")->text();
    chosenFolder.reset();
    pane->changeFolder();  // cancelled
    EXPECT_FALSE(defaults.contains("masterFolderBookmark"));
    chosenFolder = dir / "Chosen";
    pane->changeFolder();
    EXPECT_EQ(storage.rootURL(), dir / "Chosen");
    EXPECT_EQ(pane->findChild<DesignText*>("storage-root-path")->text(), before);  // until rebuilt
    pane->showInFiles();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString((dir / "Chosen").string())));

    EXPECT_EQ(StorageSettings::abbreviatedPath("/home/ada/Documents/Tandro", "/home/ada"), "~/Documents/Tandro");
    // The home directory must match as whole path parts: /home/adam begins with the letters of
    // /home/ada but is another directory, so it stays unabbreviated.
    EXPECT_EQ(StorageSettings::abbreviatedPath("/home/adam/x", "/home/ada"), "/home/adam/x");
    EXPECT_EQ(StorageSettings::abbreviatedPath("/home/ada", "/home/ada"), "~");
}

// The trigger key list starts at the stored choice (Right Ctrl by default), stores a new choice
// and names the chosen key in its description.
TEST_F(SettingsViewTest, TheTriggerKeyChoiceIsStoredAndNamedInTheDescription) {
    DictationSettings pane(environment(), false);
    QComboBox* choice = pane.triggerChoice();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText(), QStringLiteral("Right Ctrl"));
    EXPECT_TRUE(pane.triggerDescription().startsWith(QStringLiteral("Double-tap Right Ctrl to start dictating")));
    QStringList names;
    // The order matters as well as the names, because the next step picks F12 by its index, 2.
    for (int i = 0; i < choice->count(); ++i) names << choice->itemText(i);
    // No Menu: its press opens the focused application's context menu.
    EXPECT_EQ(names, (QStringList{"Right Ctrl", "Right Alt", "F12", "fn (if the keyboard reports it)"}));

    choice->setCurrentIndex(2);
    // The store holds a short identifier, \"f12\", separate from the text in the list.
    EXPECT_EQ(defaults.stringValue("dictationTriggerKey"), "f12");
    auto* description = pane.findChild<QLabel*>(QStringLiteral("settings-row-description"));
    ASSERT_NE(description, nullptr);
    EXPECT_TRUE(description->text().startsWith(QStringLiteral("Double-tap F12 to start dictating"))) << description->text().toStdString();

    // A second pane starts from the store alone, which shows that the choice outlives the pane
    // that made it.
    DictationSettings reopened(environment(), false);
    EXPECT_EQ(reopened.triggerChoice()->currentText(), QStringLiteral("F12"));
    // A Menu choice stored by an earlier version shows as the default.
    defaults.setString("dictationTriggerKey", "menu");
    DictationSettings fromMenu(environment(), false);
    EXPECT_EQ(fromMenu.triggerChoice()->currentText(), QStringLiteral("Right Ctrl"));

    // The key-source row says what the dictation service reports.
    auto env = environment();
    env.keySourceStatus = [] { return std::string("No key source works outside Tandro."); };
    DictationSettings withStatus(env, false);
    auto* sourceRow = withStatus.findChild<QWidget*>(QStringLiteral("key-source-row"));
    ASSERT_NE(sourceRow, nullptr);
    // Searched from the row and not from the pane, because the descriptions of different rows
    // share this object name.
    auto* sourceText = sourceRow->findChild<QLabel*>(QStringLiteral("settings-row-description"));
    ASSERT_NE(sourceText, nullptr);
    EXPECT_EQ(sourceText->text(), QStringLiteral("No key source works outside Tandro."));

    // Choosing a key that another program holds says so in the row at once.
    defaults.setString("dictationTriggerKey", "rightControl");
    // The answer depends on the key stored at the time of the call. The row can therefore show the
    // F12 text only if the pane stores the new key first and asks for the status afterwards.
    env.keySourceStatus = [this] {
        return defaults.stringValue("dictationTriggerKey") == "f12" ? std::string("F12 is taken by another program.")
                                                                    : std::string("Read from the X11 key events.");
    };
    DictationSettings choosing(env, false);
    auto* choosingText = choosing.findChild<QWidget*>(QStringLiteral("key-source-row"))
                             ->findChild<QLabel*>(QStringLiteral("settings-row-description"));
    EXPECT_EQ(choosingText->text(), QStringLiteral("Read from the X11 key events."));
    choosing.triggerChoice()->setCurrentIndex(choosing.triggerChoice()->findText(QStringLiteral("F12")));
    EXPECT_EQ(choosingText->text(), QStringLiteral("F12 is taken by another program."));
}

// Pressing the button asks for access once and then polls on the scheduler, whose time moves only
// through advance(). Access is still missing after 2.5 s, is given then, and has to be noticed by
// the 3 s mark, when the button goes away.
TEST_F(SettingsViewTest, GrantAccessPollsUntilTrusted) {
    DictationSettings pane(environment(), false);
    ASSERT_TRUE(pane.grantButton()->isVisibleTo(&pane));
    QTest::mouseClick(pane.grantButton(), Qt::LeftButton);
    EXPECT_EQ(accessibilityRequests, 1);
    scheduler.advance(2500ms);
    EXPECT_FALSE(pane.accessibilityGranted());
    trusted = true;
    scheduler.advance(500ms);
    EXPECT_TRUE(pane.accessibilityGranted());
    EXPECT_FALSE(pane.grantButton()->isVisibleTo(&pane));

    // Granted after the poll ended: shown only when the pane is shown again.
    trusted = false;
    auto late = std::make_unique<DictationSettings>(environment(), false);
    late->setAttribute(Qt::WA_DontShowOnScreen);
    // Starts the polling without a click. After 10 s of refusal the polling is over, so access
    // given later goes unnoticed even when another 10 s pass.
    late->grantAccess();
    scheduler.advance(10s);
    trusted = true;
    scheduler.advance(10s);
    EXPECT_FALSE(late->accessibilityGranted());
    // Showing the pane reads the access state again, which covers a grant made while no poll was
    // running.
    late->show();
    EXPECT_TRUE(late->accessibilityGranted());
    late.reset();
    // Time runs on after the pane is gone: a callback still in the scheduler must not reach into
    // the destroyed pane.
    scheduler.advance(1s);
}

// Follows one picker through a refused start, a failed download and a successful one. While a
// model is pending the picker is disabled and shows that model; after a failure it returns to the
// model in use.
TEST_F(SettingsViewTest, ModelPickerFollowsTheDownloadState) {
    downloads.inUse = WhisperModelType::small;  // small chosen and stored earlier
    TranscriptionSettings pane(environment());
    EXPECT_EQ(pane.picker()->currentText(), "Whisper Small \u2014 recommended (967 MB download)");
    EXPECT_TRUE(pane.picker()->isEnabled());
    pane.picker()->activated(1);  // already selected: nothing starts
    EXPECT_TRUE(pane.shownProgress().isEmpty());

    // Row 2 is medium. The fake marks it pending and signals, and the pane updates within this
    // call, so no event round is needed before the checks.
    pane.picker()->activated(2);
    EXPECT_FALSE(pane.picker()->isEnabled());
    EXPECT_EQ(pane.picker()->currentText(), "Whisper Medium \u2014 most accurate (3.06 GB download)");
    EXPECT_EQ(pane.shownProgress(), "Downloading 3.06 GB\u2026 0%");
    // The percentage is cut and not rounded: 0.429 is 42.9 percent and shows as 42%.
    downloads.report(0.429);
    EXPECT_EQ(pane.shownProgress(), "Downloading 3.06 GB\u2026 42%");
    downloads.end(false);
    EXPECT_TRUE(pane.picker()->isEnabled());
    EXPECT_EQ(pane.picker()->currentText(), "Whisper Small \u2014 recommended (967 MB download)");
    EXPECT_EQ(pane.shownError(), "Download failed. Check your connection.");
    EXPECT_TRUE(pane.shownProgress().isEmpty());
    // Row 0 is tiny, which is not the chosen model, so a new download starts, and its start clears
    // the message.
    pane.picker()->activated(0);
    EXPECT_TRUE(pane.shownError().isEmpty());
    // Success makes tiny both chosen and in use and puts it on disk, so its row changes from the
    // 151 MB download to the 75 MB installed size.
    downloads.end(true);
    EXPECT_EQ(pane.picker()->currentText(), "Whisper Tiny \u2014 fastest (75 MB, downloaded)");

    EXPECT_EQ(TranscriptionSettings::progressText(WhisperModelType::small, 1.0), "Downloading 967 MB\u2026 100%");
    // A progress that is not a number shows as 0% instead of reaching the conversion to a whole
    // number.
    EXPECT_EQ(TranscriptionSettings::progressText(WhisperModelType::small, std::nan("")), "Downloading 967 MB\u2026 0%");
    EXPECT_EQ(TranscriptionSettings::rowText(WhisperModelType::distilLarge),
              "Distil-Whisper Large \u2014 4\u00D7 faster than Small (1.51 GB download)");
}

// Each row gives what the model really costs: the checkpoint its download
// fetches while it is not here, the converted folder it takes once it is.
TEST_F(SettingsViewTest, ModelRowsGiveTheSizesOfTheDownloadAndOfTheInstalledModel) {
    using M = WhisperModelType;
    // Tiny, small and medium take about half of their download once installed, for example 75 of
    // 151 MB. For distilLarge both sizes read 1.51 GB, so only the ending tells the two states
    // apart.
    const struct {
        M model;
        const char* missing;
        const char* onDisk;
    } cases[] = {
        {M::tiny, "Whisper Tiny \u2014 fastest (151 MB download)", "Whisper Tiny \u2014 fastest (75 MB, downloaded)"},
        {M::small, "Whisper Small \u2014 recommended (967 MB download)",
         "Whisper Small \u2014 recommended (484 MB, downloaded)"},
        {M::medium, "Whisper Medium \u2014 most accurate (3.06 GB download)",
         "Whisper Medium \u2014 most accurate (1.53 GB, downloaded)"},
        {M::distilLarge, "Distil-Whisper Large \u2014 4\u00D7 faster than Small (1.51 GB download)",
         "Distil-Whisper Large \u2014 4\u00D7 faster than Small (1.51 GB, downloaded)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptionSettings::rowText(c.model, false).toStdString(), c.missing);
        EXPECT_EQ(TranscriptionSettings::rowText(c.model, true).toStdString(), c.onDisk);
    }
}

// With nothing stored transcription uses tiny, and the picker shows tiny; the
// pane never lets a model pass for downloaded when it is not on this computer,
// and says which model transcription uses and where it stands.
TEST_F(SettingsViewTest, ModelPaneNeverClaimsAModelThatIsNotOnDisk) {
    using M = WhisperModelType;
    const QString small = "Whisper Small \u2014 recommended (967 MB download)";
    // The chosen model stays small in each case while tiny is in use, so a pane that displayed the
    // chosen model would fail on the first row.
    const struct {
        const char* name;
        std::set<M> onDisk;
        std::optional<M> pending;
        const char* shown;
        const char* inUse;
    } cases[] = {
        {"a new computer", {}, std::nullopt, "Whisper Tiny \u2014 fastest (151 MB download)",
         "Transcription uses Whisper Tiny, not downloaded yet. It downloads when first needed."},
        {"tiny fetched on first need", {M::tiny}, std::nullopt, "Whisper Tiny \u2014 fastest (75 MB, downloaded)",
         "Transcription uses Whisper Tiny, downloaded."},
        {"small on disk but not chosen", {M::small}, std::nullopt, "Whisper Tiny \u2014 fastest (151 MB download)",
         "Transcription uses Whisper Tiny, not downloaded yet. It downloads when first needed."},
        {"tiny downloading for a recording", {}, M::tiny, "Whisper Tiny \u2014 fastest (151 MB download)",
         "Transcription uses Whisper Tiny, downloading now."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set without a signal, since the pane built two lines further on reads the state in its
        // constructor.
        downloads.onDisk = c.onDisk;
        downloads.pending = c.pending;
        TranscriptionSettings pane(environment());
        EXPECT_EQ(pane.picker()->currentText().toStdString(), c.shown);
        EXPECT_EQ(pane.shownInUse().toStdString(), c.inUse);
        for (M model : kAllWhisperModelTypes) {
            // The enum value serves as the row index, so the rows of the picker must keep the
            // order of the enum.
            const QString row = pane.picker()->itemText(static_cast<int>(model));
            // A row for an absent model ends in \"download)\", which does not contain
            // \"downloaded\", so the word appears only for a model on disk.
            EXPECT_EQ(row.contains("downloaded"), c.onDisk.count(model) > 0) << row.toStdString();
        }
    }

    // The model in use arriving while the pane is open shows at once.
    downloads.onDisk.clear();
    // The last case left tiny pending, which would make the pane report a running download.
    downloads.pending.reset();
    TranscriptionSettings pane(environment());
    downloads.onDisk.insert(M::tiny);
    // Changing the set directly emits nothing, so the signal is sent by hand to make the open pane
    // refresh both its rows and its in-use text.
    emit downloads.changed();
    EXPECT_EQ(pane.shownInUse(), "Transcription uses Whisper Tiny, downloaded.");
    EXPECT_EQ(pane.picker()->itemText(0), "Whisper Tiny \u2014 fastest (75 MB, downloaded)");
    EXPECT_EQ(pane.picker()->currentText(), "Whisper Tiny \u2014 fastest (75 MB, downloaded)");
    EXPECT_EQ(pane.picker()->itemText(1), small);
}

// The picker's closed field names the model transcription uses, whole: the row
// with its size where it fits, else the model's name without it, never a text
// cut short, never a model that is not in use.
TEST_F(SettingsViewTest, ModelPickerShowsTheModelInUseWhole) {
    for (WhisperModelType model : kAllWhisperModelTypes) {
        SCOPED_TRACE(TranscriptionSettings::modelName(model).toStdString());
        downloads.inUse = model;
        // Held at small while the model in use varies, so the current index can match only if the
        // picker follows the model in use.
        downloads.selected = WhisperModelType::small;
        // Uses the whole window so that the picker gets the width it has in the settings, which
        // decides whether a row fits.
        auto view = makeView();
        view->setSelectedSection(SettingsSection::transcription);
        QCoreApplication::processEvents();
        auto* pane = view->findChild<TranscriptionSettings*>();
        ASSERT_NE(pane, nullptr);
        auto* picker = qobject_cast<ElidingComboBox*>(pane->picker());
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->currentIndex(), static_cast<int>(model));
        const QString shown = picker->shownText();
        EXPECT_TRUE(shown.startsWith(TranscriptionSettings::shortName(model))) << shown.toStdString();
        // The character U+2026 is the ellipsis that marks a shortened text.
        EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
        // The field may show less than the row, but only its beginning: the model's name without
        // the size passes, other wording does not.
        EXPECT_TRUE(picker->currentText().startsWith(shown)) << "a whole part of the row";
    }
}

// Each download failure shows its own message, verbatim, until the next download starts.
TEST_F(SettingsViewTest, DownloadFailuresShowTheirOwnMessage) {
    TranscriptionSettings pane(environment());
    for (const char* message : {"Download failed. Check your connection.", "Not enough disk space for this model.",
                                "This model is not available."}) {
        SCOPED_TRACE(message);
        // Medium can be started again in each pass because the failure before it cleared the
        // pending model and left small as the chosen one. This start also removes the previous
        // message.
        pane.picker()->activated(2);
        // Fails the download by hand, since end(false) knows only one message. The error and the
        // pending state are both set before the signal, so the pane refreshes once from the final
        // state.
        downloads.error = QString::fromUtf8(message);
        downloads.pending.reset();
        emit downloads.changed();
        EXPECT_EQ(pane.shownError().toStdString(), message);
        EXPECT_EQ(pane.picker()->currentText(), "Whisper Tiny \u2014 fastest (151 MB download)");
        EXPECT_EQ(pane.picker()->itemText(2), "Whisper Medium \u2014 most accurate (3.06 GB download)");
    }
}

// "Delete all recordings?" announces a permanent deletion: confirming it must
// delete every meeting (and the voice profiles), cancelling nothing.
TEST_F(SettingsViewTest, DeleteAllDeletesEveryMeetingOnlyWhenConfirmed) {
    addMeetings({"Standup", "Planning", "Retro"});
    test::writeFile(dir / "data" / VoiceProfileStore::kFileName, kProfiles);
    profiles.load();
    ASSERT_EQ(library->meetings().size(), 3);
    // Listed before the live meeting gets its folder, so the list holds exactly the three folders
    // that must disappear.
    const auto folders = storage.listMeetingFolders();
    // A meeting being recorded keeps its folder: the recorder still writes into it.
    Meeting recording;
    recording.id = QUuid::createUuid();
    recording.title = "Live";
    recording.folderURL = storage.createMeetingFolder("Live");
    recording.status = MeetingStatus::recording;
    library->addMeeting(recording);

    PrivacySettings pane(environment());
    // The click returns with the box still open, so the pane does not wait inside a modal loop and
    // the test can press the box's own buttons.
    pane.findChild<QPushButton*>("button-delete-all")->click();
    ASSERT_TRUE(pane.showDeleteConfirm());
    QMessageBox* box = pane.deleteConfirmation();
    EXPECT_EQ(box->text(), "Delete all recordings?");
    EXPECT_EQ(box->informativeText(), "This permanently removes every meeting, transcript, summary, and voice profile. "
                                      "This cannot be undone.");
    for (QAbstractButton* button : box->buttons())
        if (button->text() == "Cancel") button->click();
    EXPECT_FALSE(pane.showDeleteConfirm());
    // Three loaded meetings and the live one: cancelling removed nothing.
    EXPECT_EQ(library->meetings().size(), 4);
    EXPECT_EQ(profiles.profiles().size(), 3);

    pane.findChild<QPushButton*>("button-delete-all")->click();
    for (QAbstractButton* button : pane.deleteConfirmation()->buttons())
        if (button->text() == "Delete All") button->click();
    EXPECT_FALSE(pane.showDeleteConfirm());
    ASSERT_EQ(library->meetings().size(), 1);
    EXPECT_EQ(library->meetings()[0].id, recording.id);
    EXPECT_TRUE(std::filesystem::exists(recording.folderURL));
    for (const auto& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    EXPECT_TRUE(profiles.profiles().isEmpty());
    // The profile file stays and is rewritten as an empty list.
    EXPECT_EQ(test::readFile(dir / "data" / VoiceProfileStore::kFileName), "[]");

    // Exporting opens the storage root in the file manager through the environment's openUrl.
    pane.exportAllData();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(storage.rootURL().string())));
}

// Renaming and deleting work on the store, and deletions also reach the file. Each delete first
// opens an alert, and only its confirm button changes anything; cancelling leaves all three
// profiles.
TEST_F(SettingsViewTest, SpeakerPaneRenamesAndDeletesBehindAlerts) {
    test::writeFile(dir / "data" / VoiceProfileStore::kFileName, kProfiles);
    profiles.load();
    SpeakerRecognitionSettings pane(environment());
    auto rows = [&] { return pane.findChild<QWidget*>("voice-profiles-list")->findChildren<VoiceProfileRow*>(); };
    ASSERT_EQ(rows().size(), 3);
    EXPECT_EQ(VoiceProfileRow::detailsText(profiles.profiles()[0]), "3 meetings \u00B7 trained on 12 m");
    // 7260 seconds are 2 hours and 1 minute; 720 above give 12 minutes, and the 30 below stay
    // under one minute. Only a count of exactly 1 takes the singular.
    EXPECT_EQ(VoiceProfileRow::detailsText(profiles.profiles()[1]), "1 meeting \u00B7 trained on 2 h 1 m");
    EXPECT_EQ(VoiceProfileRow::detailsText(profiles.profiles()[2]), "0 meetings \u00B7 trained on < 1 m");

    // A copy, so that it keeps the old values while the rename changes the profile in the store.
    const VoiceProfile second = profiles.profiles()[1];
    pane.startRename(second);
    // Lets the list settle after the switch to editing before the name field is looked up.
    QCoreApplication::processEvents();
    QLineEdit* field = pane.findChild<QWidget*>("voice-profiles-list")->findChild<QLineEdit*>("profile-name-field");
    ASSERT_NE(field, nullptr);
    // This profile has no user name, so the system label shows as a hint and is not text to be
    // edited.
    EXPECT_EQ(field->placeholderText(), "Person 2");
    // The surrounding spaces are trimmed before the name is stored.
    field->setText("  Grace  ");
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(profiles.profiles()[1].userName, QString("Grace"));
    EXPECT_FALSE(pane.editingID());

    pane.askDeleteAll();
    EXPECT_EQ(pane.deleteAllAlert()->informativeText(), "All 3 profiles will be removed. Past transcripts are not changed.");
    pane.deleteAllAlert()->findChild<QAbstractButton*>("alert-cancel")->click();
    EXPECT_FALSE(pane.showDeleteAll());
    EXPECT_EQ(profiles.profiles().size(), 3);

    pane.askDelete(profiles.profiles()[0]);
    // The alert uses the user's name where there is one, although this profile's system label is
    // \"Person 1\".
    EXPECT_EQ(pane.deleteAlert()->informativeText(),
              "\"Ada Lovelace\" will be removed. Past transcripts that used this label are not changed.");
    pane.deleteAlert()->findChild<QAbstractButton*>("alert-confirm")->click();
    EXPECT_FALSE(pane.deleteTarget());
    ASSERT_EQ(profiles.profiles().size(), 2);
    // The remaining profiles move up, so the former second one is now first.
    EXPECT_EQ(profiles.profiles()[0].systemLabel, "Person 2");
    const auto saved = nlohmann::json::parse(test::readFile(dir / "data" / VoiceProfileStore::kFileName));
    EXPECT_EQ(saved.size(), 2u);

    pane.askDeleteAll();
    pane.deleteAllAlert()->findChild<QAbstractButton*>("alert-confirm")->click();
    QCoreApplication::processEvents();
    EXPECT_NE(pane.findChild<QWidget*>("voice-profiles-empty"), nullptr);
    EXPECT_EQ(test::readFile(dir / "data" / VoiceProfileStore::kFileName), "[]");
}

// The date passed in is used only while none is stored: the first call stores it and later calls
// return the stored one, so opening the terms on another day does not change the date of
// acceptance.
TEST_F(SettingsViewTest, TermsDateIsStoredOnceAndShownUnchanged) {
    EXPECT_EQ(TermsSettings::readAcceptedDate(defaults, "December 12, 2026"), "December 12, 2026");
    EXPECT_EQ(defaults.stringValue("onboardingCompleteDate"), "December 12, 2026");
    EXPECT_EQ(TermsSettings::readAcceptedDate(defaults, "January 1, 2030"), "December 12, 2026");
    defaults.setString("onboardingCompleteDate", "");
    EXPECT_EQ(TermsSettings::readAcceptedDate(defaults, "January 1, 2030"), "");
    EXPECT_EQ(TermsSettings::standardClauses().size(), 7u);
    EXPECT_EQ(TermsSettings::termsPage().path(), "/terms.html");
    EXPECT_EQ(TermsSettings::privacyPage().scheme(), "https");
}

// The panes say where the user's words go, and only what is true: the audio
// stays here, a meeting's transcript goes to the notes service, dictated text
// to the polish service only while polishing is on. They name no other
// platform's apps.
TEST_F(SettingsViewTest, PanesTellWhereTheWordsGoAndNameNoOtherPlatform) {
    // Gathers the text of both kinds of text widget, so that wording is checked wherever a pane
    // puts it.
    auto texts = [](const QWidget& pane) {
        QStringList all;
        for (const QLabel* label : pane.findChildren<QLabel*>()) all.append(label->text());
        for (const DesignText* text : pane.findChildren<DesignText*>()) all.append(text->text());
        return all;
    };
    // The case with nothing stored has to come first: defaults are kept between passes, and the
    // later cases write the key.
    const struct {
        const char* name;
        std::optional<bool> polish;
        const char* dictation;
    } cases[] = {{"polish never set", std::nullopt, "Dictated text stays on this computer."},
                 {"polish off", false, "Dictated text stays on this computer."},
                 {"polish on", true, "Dictated text is sent to the Tandro polish service to tidy it up."}};
    auto view = makeView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.polish) defaults.setBool("dictationPolish", *c.polish);
        // Going by way of another section has the privacy pane built again, so that it reads the
        // polish setting just stored.
        view->setSelectedSection(SettingsSection::terms);
        view->setSelectedSection(SettingsSection::privacy);
        // Replaced panes are deleted later, through posted events. Without delivering those here,
        // the lookup below could find the card of an earlier pane and its old text.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the panes shown before
        const QString card = view->findChild<QLabel*>("privacy-card-text")->text();
        EXPECT_TRUE(card.contains("transcript, title, attendees, date and quick notes are sent to the Tandro notes "
                                  "service"))
            << card.toStdString();
        EXPECT_TRUE(card.contains("go to Claude instead")) << card.toStdString();
        EXPECT_TRUE(card.contains(c.dictation)) << card.toStdString();
        const QStringList all = texts(*view);
        EXPECT_TRUE(all.contains("Audio stays on this computer."));
        EXPECT_TRUE(all.filter(QRegularExpression("never leave|Local-only")).isEmpty()) << all.join(" | ").toStdString();
    }
    // The comma after Meet keeps the pattern from matching \"Meeting\", and the word boundaries
    // around Mac keep it from matching longer words.
    const QRegularExpression otherPlatforms("Zoom|FaceTime|Meet,|Messages|Finder|\\bMac\\b|macOS");
    for (SettingsSection section : kAllSettingsSections) {
        view->setSelectedSection(section);
        // Removes the previous pane first, so that a match is reported under the section it
        // belongs to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList all = texts(*view);
        EXPECT_TRUE(all.filter(otherPlatforms).isEmpty())
            << identifier(section).toStdString() << ": " << all.filter(otherPlatforms).join(" | ").toStdString();
    }
}

// Renders every section (speaker recognition empty and with profiles) for a
// look, checking each pane draws something on the content surface and cuts no text.
TEST_F(SettingsViewTest, RendersEveryPane) {
    const QColor surface = Palette::surface().resolve(Appearance::light);
    // Draws the window into an image, saves it under the given name and checks it. Events are
    // processed first so that the layout is final before the picture is taken.
    auto render = [&](SettingsView& view, const QString& name) {
        QCoreApplication::processEvents();
        const QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        test::saveRender(image, "settings-" + name);
        // More than 500 of the 92,000 pixels in this 460 by 200 area of the content must differ
        // from the surface colour, which an empty pane would not reach.
        EXPECT_GT(test::countInk(image, QRect(230, 80, 460, 200), surface), 500) << name.toStdString();
        EXPECT_EQ(test::clippedReport(&view), "") << name.toStdString();
    };
    auto view = makeView();
    for (SettingsSection section : kAllSettingsSections) {
        // Rendered separately below, once without profiles and once with them, under names of its
        // own.
        if (section == SettingsSection::speakers) continue;
        view->setSelectedSection(section);
        render(*view, identifier(section));
    }
    view->setSelectedSection(SettingsSection::speakers);
    render(*view, "settings_speaker_recognition-empty");
    test::writeFile(dir / "data" / VoiceProfileStore::kFileName, kProfiles);
    profiles.load();
    // Leaves the section and returns, so that the pane is built anew from the loaded profiles.
    view->setSelectedSection(SettingsSection::terms);
    view->setSelectedSection(SettingsSection::speakers);
    render(*view, "settings_speaker_recognition");
    // Set before the dictation pane is opened, so that it appears with access already granted.
    trusted = true;
    view->setSelectedSection(SettingsSection::dictation);
    render(*view, "settings_dictation-granted");
    view->setSelectedSection(SettingsSection::transcription);
    render(*view, "settings_transcription-model-not-on-disk");
    // Accepted because nothing is pending and small is the chosen model. The download is left
    // running at 42% for the picture.
    downloads.select(WhisperModelType::medium);
    downloads.report(0.42);
    view->setSelectedSection(SettingsSection::speakers);
    view->setSelectedSection(SettingsSection::transcription);
    render(*view, "settings_transcription-downloading");
}

}  // namespace
}  // namespace tandro
