#include "settings/data_destinations.h"

namespace tandro {

const DataDestinations::Destination& DataDestinations::notesService() {
    static const Destination destination{
        QStringLiteral("the Tandro notes service"),
        {QStringLiteral("transcript"), QStringLiteral("title"), QStringLiteral("attendees"), QStringLiteral("date"),
         QStringLiteral("quick notes")}};
    return destination;
}

const DataDestinations::Destination& DataDestinations::vendor() {
    // The vendor is asked for the same notes, from the same prompt.
    static const Destination destination{QStringLiteral("Claude"), notesService().items};
    return destination;
}

const DataDestinations::Destination& DataDestinations::usageAnalytics() {
    static const Destination destination{
        QStringLiteral("Tandro's usage analytics"),
        {QStringLiteral("counts of features used"), QStringLiteral("meeting lengths"), QStringLiteral("word counts"),
         QStringLiteral("version numbers"), QStringLiteral("a random ID for this installation")}};
    return destination;
}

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

QString DataDestinations::listed(const QStringList& items, const QString& last) {
    if (items.size() <= 1) return items.isEmpty() ? QString() : items.constFirst();
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + u' ' + last + u' ' + items.constLast();
}

QString DataDestinations::notesSentence() {
    return QStringLiteral("To make a meeting's notes, its ") + listed(notesService().items) +
           QStringLiteral(" are sent to ") + notesService().recipient +
           QStringLiteral("; with Auto-summarize off, nothing is sent and the notes are made on this computer.");
}

QString DataDestinations::vendorSentence() {
    return QStringLiteral("Only when that service fails and your own ") + vendor().recipient +
           QStringLiteral(" API key is stored, the ") + listed(vendor().items) + QStringLiteral(" go to ") +
           vendor().recipient + QStringLiteral(" instead.");
}

QString DataDestinations::analyticsSentence() {
    return QStringLiteral("Anonymous usage analytics (if enabled) carry only ") + listed(usageAnalytics().items) +
           QStringLiteral(", never ") + listed(usageAnalyticsNever(), QStringLiteral("or")) + u'.';
}

QString DataDestinations::modelHubSentence() {
    return QStringLiteral("Speech models are downloaded from ") + modelHub() +
           QStringLiteral("; nothing of yours is sent there.");
}

}  // namespace tandro
