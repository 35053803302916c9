#pragma once

#include <QString>

namespace tandro {

class UserDefaults;

// The sentences that tell the user where their words go, shared by onboarding,
// the main window's empty screen and the privacy pane so that all of them say
// the same, and only what the application does: audio is recorded, kept and
// transcribed on this computer; a meeting's transcript, title and quick notes
// are sent to the notes service, which writes its notes; dictated text is sent
// to the polish service only while polishing ("dictationPolish") is on.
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
    // The empty screen's storage note, naming the default folder.
    static QString storageNote();
    // The onboarding tip about audio.
    static QString audioTip();
};

}  // namespace tandro
