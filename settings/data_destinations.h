#pragma once

#include <QString>
#include <QStringList>

namespace tandro {

// Every place the user's words or data can go from this computer, what each is
// sent and when: stated once here, so that every text telling the user about
// it (onboarding, the privacy pane, the terms, the analytics row) says the
// same, and a change to what is sent is a change to one list.
class DataDestinations {
public:
    // One receiver and what it gets, in the words the texts use.
    struct Destination {
        QString recipient;
        QStringList items;
    };

    DataDestinations() = delete;

    // The product backend that makes a meeting's notes, while "autoSummarize"
    // is on (the default): the transcript and the meeting's details.
    static const Destination& notesService();
    // The language-model vendor, called with the user's own key: only with a
    // key stored and only when the notes service failed; the same items.
    static const Destination& vendor();
    // Usage events, only while "analyticsEnabled" is on: every field they
    // carry, the analytics client's own included.
    static const Destination& usageAnalytics();
    // What usage events never carry.
    static const QStringList& usageAnalyticsNever();
    // Dictated text, only while polishing ("dictationPolish") is on.
    static const Destination& polishService();
    // Speech models are downloaded from it; nothing of the user's is sent.
    static const QString& modelHub();
    // Crash reports, on by default: after a crash, at the next launch, what
    // each report carries goes to the backend's "/api/crash/report".
    static const Destination& crashReports();
    // The privacy pane's switches: the one that stops crash reports and the
    // one that turns usage analytics on.
    static const QString& crashReportsSwitch();
    static const QString& usageAnalyticsSwitch();

    // "a", "a and b", "a, b and c" (`last` joins the last two).
    static QString listed(const QStringList& items, const QString& last = QStringLiteral("and"));

    // The sentences the texts share.
    // To make notes: the notes service's items, and that Auto-summarize off sends nothing.
    static QString notesSentence();
    // Only when the notes service fails and a key is stored: the vendor.
    static QString vendorSentence();
    // What usage events carry and never carry, only when turned on.
    static QString analyticsSentence();
    // The model hub: model files come from it, nothing goes to it.
    static QString modelHubSentence();
    // What a crash report carries, where it goes and when, that it is on by
    // default and the switch that stops it.
    static QString crashReportSentence();
};

}  // namespace tandro
