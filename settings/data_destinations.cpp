/*
 * Keeps the wording about where data goes in one place: lists of recipients and items, and
 * sentences composed from them. A sentence reads its items from the lists, so editing a list
 * changes the sentences that use it. The lists are function-local statics, built on first use and
 * then returned by reference for the rest of the program. This code only produces text, so the
 * lists must be kept in line with what is really sent.
 */
#include "settings/data_destinations.h"

namespace tandro {

const DataDestinations::Destination& DataDestinations::notesService() {
    static const Destination destination{
        QStringLiteral("the Tandro notes service"),
        {QStringLiteral("transcript"), QStringLiteral("title"), QStringLiteral("attendees"), QStringLiteral("date"),
         QStringLiteral("quick notes")}};
    return destination;
}

// Copies the item list from the notes service. Calling that function, rather than reading a
// global, ensures the source list is built first.
const DataDestinations::Destination& DataDestinations::vendor() {
    // The vendor is asked for the same notes, from the same prompt.
    static const Destination destination{QStringLiteral("Claude"), notesService().items};
    return destination;
}

// The items are phrased to be read in mid-sentence, after "carry only", so they start in lower
// case and have no closing punctuation.
const DataDestinations::Destination& DataDestinations::usageAnalytics() {
    static const Destination destination{
        QStringLiteral("Tandro's usage analytics"),
        {QStringLiteral("every use of a feature or page with its time and session"),
         QStringLiteral("counts of launches and recordings"), QStringLiteral("a last-active date"),
         QStringLiteral("meeting lengths"), QStringLiteral("word counts"), QStringLiteral("the notes model's name"),
         QStringLiteral("the campaign text of the link that opened Tandro"),
         QStringLiteral("random IDs for this installation"),
         QStringLiteral("version numbers of Tandro, its analytics library and the system")}};
    return destination;
}

// Kept apart from the items that are sent, because the analytics sentence joins this list with
// "or" behind "never".
const QStringList& DataDestinations::usageAnalyticsNever() {
    static const QStringList never = {QStringLiteral("audio"), QStringLiteral("transcripts"),
                                      QStringLiteral("meeting titles"), QStringLiteral("file names")};
    return never;
}

const DataDestinations::Destination& DataDestinations::polishService() {
    static const Destination destination{QStringLiteral("the Tandro polish service"), {QStringLiteral("dictated text")}};
    return destination;
}

const QString& DataDestinations::modelHub() {
    static const QString hub = QStringLiteral("the model hub");
    return hub;
}

const DataDestinations::Destination& DataDestinations::crashReports() {
    // The message is stored with every path inside the home folder replaced
    // (it may name a meeting folder); the rest as the exception gives it.
    static const Destination destination{
        QStringLiteral("the Tandro crash-report service"),
        {QStringLiteral("the error's type"), QStringLiteral("its message, with paths in your home folder left out"),
         QStringLiteral("the call stack"), QStringLiteral("Tandro's version and build"),
         QStringLiteral("the system's version"), QStringLiteral("the time of the crash")}};
    return destination;
}

// The crash-report sentence quotes this name, so a reader can find the switch only if its label
// has the same wording.
const QString& DataDestinations::crashReportsSwitch() {
    static const QString name = QStringLiteral("Send crash reports");
    return name;
}

const QString& DataDestinations::usageAnalyticsSwitch() {
    static const QString name = QStringLiteral("Send anonymous usage analytics");
    return name;
}

// Joins all but the last item with commas and puts `last` before the final one, without a comma
// there. With "or", the four analytics exclusions become "audio, transcripts, meeting titles or
// file names". A single item is returned as it is, ignoring `last`, and an empty list gives an
// empty string, which also keeps `constLast` from being called on one.
QString DataDestinations::listed(const QStringList& items, const QString& last) {
    if (items.size() <= 1) return items.isEmpty() ? QString() : items.constFirst();
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + u' ' + last + u' ' + items.constLast();
}

QString DataDestinations::notesSentence() {
    return QStringLiteral("To make a meeting's notes, its ") + listed(notesService().items) +
           QStringLiteral(" are sent to ") + notesService().recipient +
           QStringLiteral("; with Auto-summarize off, nothing is sent and the notes are made on this computer.");
}

// "That service" points back to the notes sentence, so this text has to be shown after it. The
// recipient is inserted twice, once for the key and once as the destination.
QString DataDestinations::vendorSentence() {
    return QStringLiteral("Only when that service fails and your own ") + vendor().recipient +
           QStringLiteral(" API key is stored, the ") + listed(vendor().items) + QStringLiteral(" go to ") +
           vendor().recipient + QStringLiteral(" instead.");
}

// Uses both lists: the items sent get the default joining word, while the exclusions need "or" to
// read correctly after "never".
QString DataDestinations::analyticsSentence() {
    return QStringLiteral("Anonymous usage analytics (if enabled) carry only ") + listed(usageAnalytics().items) +
           QStringLiteral(", never ") + listed(usageAnalyticsNever(), QStringLiteral("or")) + u'.';
}

QString DataDestinations::modelHubSentence() {
    return QStringLiteral("Speech models are downloaded from ") + modelHub() +
           QStringLiteral("; nothing of yours is sent there.");
}

// The escapes are curly quotation marks around the switch's name. The statement that reports are
// on by default is fixed text, so it must be edited by hand if that default changes.
QString DataDestinations::crashReportSentence() {
    return QStringLiteral("If Tandro crashes, a crash report with ") + listed(crashReports().items) +
           QStringLiteral(" is sent to ") + crashReports().recipient +
           QStringLiteral(" at the next launch. Crash reports are on by default; turning off \u201C") +
           crashReportsSwitch() + QStringLiteral("\u201D stops them.");
}

}  // namespace tandro
