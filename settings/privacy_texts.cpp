/*
 * Joins fixed wording with the lists, recipients and sentences from DataDestinations and keeps no
 * state of its own. A change made there to a recipient or to the data sent reaches the texts that
 * use it. Whether dictated text is polished is passed in as a flag, which the privacy pane reads
 * with polishesDictation().
 */
#include "settings/privacy_texts.h"

#include "dictation/dictation_service.h"
#include "platform/defaults/user_defaults.h"
#include "settings/data_destinations.h"

#include <QDir>

namespace tandro {

// A setting that was never stored counts as off.
bool PrivacyTexts::polishesDictation(const UserDefaults& defaults) {
    return defaults.boolValue(DictationService::kPolishDefaultsKey).value_or(false);
}

QString PrivacyTexts::audioStays() { return QStringLiteral("Your audio stays on this computer."); }

QString PrivacyTexts::meetingJourney() {
    const auto& notes = DataDestinations::notesService();
    return QStringLiteral("Tandro records and transcribes any meeting on this computer. To write the notes, it sends "
                          "the ") +
           DataDestinations::listed(notes.items) + QStringLiteral(" to ") + notes.recipient + u'.';
}

QString PrivacyTexts::cardTitle() { return QStringLiteral("Audio stays on this computer."); }

// The parts are joined with single spaces, so the sentences from elsewhere should bring none at
// their ends; the last literal carries its own leading space.
QString PrivacyTexts::cardText(bool polishesDictation) {
    return QStringLiteral("Recordings, transcripts, notes and voice profiles are kept in your folder on this "
                          "computer. ") +
           DataDestinations::notesSentence() + u' ' + DataDestinations::vendorSentence() + u' ' +
           dictationText(polishesDictation) + u' ' + DataDestinations::modelHubSentence() + u' ' +
           DataDestinations::crashReportSentence() +
           QStringLiteral(" There is no account sync and no backup service.");
}

QString PrivacyTexts::dictationText(bool polishesDictation) {
    return polishesDictation
               ? QStringLiteral("Dictated text is sent to ") + DataDestinations::polishService().recipient +
                     QStringLiteral(" to tidy it up.")
               : QStringLiteral("Dictated text stays on this computer.");
}

QString PrivacyTexts::analyticsDescription() {
    QString carried = DataDestinations::listed(DataDestinations::usageAnalytics().items);
    // Turns the list into the start of a sentence: "one and two" becomes "One and two". The check
    // is needed because an empty string has no first character to write to.
    if (!carried.isEmpty()) carried[0] = carried[0].toUpper();
    return carried + QStringLiteral(". Never includes ") +
           DataDestinations::listed(DataDestinations::usageAnalyticsNever(), QStringLiteral("or")) + u'.';
}

QString PrivacyTexts::crashReportDescription() {
    QString carried = DataDestinations::listed(DataDestinations::crashReports().items);
    if (!carried.isEmpty()) carried[0] = carried[0].toUpper();
    return carried + QStringLiteral(", sent at the next launch after a crash. Enabled by default. Helps us fix "
                                    "crashes faster.");
}

// With the home folder /home/user, /home/user/Notes is shown as ~/Notes/ and the home folder
// itself as ~/. The slash in the prefix test keeps /home/user2/Notes from turning into ~2/Notes.
QString PrivacyTexts::storageNote(const std::filesystem::path& folder) {
    // Both paths are cleaned before they are compared, so a trailing or doubled slash makes no
    // difference.
    QString shown = QDir::cleanPath(QString::fromStdString(folder.string()));
    const QString home = QDir::cleanPath(QDir::homePath());
    if (shown == home) {
        shown = QStringLiteral("~");
    } else if (shown.startsWith(home + u'/')) {
        shown = u'~' + shown.mid(home.size());
    }
    // cleanPath() drops a trailing slash except on the root folder, so this adds one elsewhere and
    // keeps / from becoming //.
    if (!shown.endsWith(u'/')) shown += u'/';
    return QStringLiteral("Saved to ") + shown + QStringLiteral(" \u00B7 audio stays on this computer");
}

QString PrivacyTexts::audioTip() { return QStringLiteral("Audio stays on this computer \u2014 never uploaded"); }

}  // namespace tandro
