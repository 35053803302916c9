#include "settings/privacy_texts.h"

#include "dictation/dictation_service.h"
#include "platform/defaults/user_defaults.h"

namespace tandro {

bool PrivacyTexts::polishesDictation(const UserDefaults& defaults) {
    return defaults.boolValue(DictationService::kPolishDefaultsKey).value_or(false);
}

QString PrivacyTexts::audioStays() { return QStringLiteral("Your audio stays on this computer."); }

QString PrivacyTexts::meetingJourney() {
    return QStringLiteral("Tandro records and transcribes any meeting on this computer. To write the notes, it sends "
                          "the transcript, title and quick notes to the Tandro notes service.");
}

QString PrivacyTexts::cardTitle() { return QStringLiteral("Audio stays on this computer."); }

QString PrivacyTexts::cardText(bool polishesDictation) {
    return QStringLiteral("Recordings, transcripts, notes and voice profiles are kept in your folder on this "
                          "computer. To make a meeting's notes, its transcript, title and quick notes are sent to "
                          "the Tandro notes service. ") +
           dictationText(polishesDictation) + QStringLiteral(" There is no account sync and no backup service.");
}

QString PrivacyTexts::dictationText(bool polishesDictation) {
    return polishesDictation ? QStringLiteral("Dictated text is sent to the Tandro polish service to tidy it up.")
                             : QStringLiteral("Dictated text stays on this computer.");
}

QString PrivacyTexts::storageNote() {
    return QStringLiteral("Saved to ~/Documents/Tandro/ \u00B7 audio stays on this computer");
}

QString PrivacyTexts::audioTip() { return QStringLiteral("Audio stays on this computer \u2014 never uploaded"); }

}  // namespace tandro
