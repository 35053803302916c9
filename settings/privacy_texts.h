#pragma once

#include <QString>

#include <filesystem>

namespace tandro {

class UserDefaults;

// The sentences that tell the user where their words go, shared by onboarding,
// the main window's empty screen and the privacy pane so that all of them say
// the same, and only what the application does: audio is recorded, kept and
// transcribed on this computer; what goes elsewhere, to whom and when, comes
// from DataDestinations.
class PrivacyTexts {
public:
    PrivacyTexts() = delete;

    // Whether dictated text goes to the polish service now.
    static bool polishesDictation(const UserDefaults& defaults);

    // "Your audio stays on this computer."
    static QString audioStays();
    // What happens to a meeting, for the welcome page.
    static QString meetingJourney();
    // The privacy pane's card: its title and its text.
    static QString cardTitle();
    static QString cardText(bool polishesDictation);
    // What happens to dictated text.
    static QString dictationText(bool polishesDictation);
    // The privacy pane's description of usage analytics.
    static QString analyticsDescription();
    // The privacy pane's description of crash reports.
    static QString crashReportDescription();
    // The empty screen's storage note, naming `folder` (the home folder as "~").
    static QString storageNote(const std::filesystem::path& folder);
    // The onboarding tip about audio.
    static QString audioTip();
};

}  // namespace tandro
