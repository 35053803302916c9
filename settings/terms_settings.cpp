/*
 * Shows the acceptance date, a numbered list of privacy clauses and buttons that open the legal
 * pages. The constructor only displays what it is given: a caller gets the date from
 * readAcceptedDate and can take the clauses from standardClauses, then passes both in. The clause
 * texts about data leaving the computer are put together from DataDestinations, so their wording
 * has one source. Page links go through the environment's URL opener.
 */
#include "settings/terms_settings.h"

#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_view.h"
#include "core/design/tq_divider.h"
#include "platform/defaults/user_defaults.h"
#include "settings/data_destinations.h"
#include "settings/settings_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandro {

// Despite its name this can write: the first call without a stored date fixes `today` as the
// answer, and calls on later days return that first date. Only a missing value counts as not
// stored.
QString TermsSettings::readAcceptedDate(UserDefaults& defaults, const QString& today) {
    if (auto stored = defaults.stringValue(kAcceptedDateKey)) return QString::fromStdString(*stored);
    defaults.setString(kAcceptedDateKey, today.toStdString());
    return today;
}

const std::vector<TermsSettings::Clause>& TermsSettings::standardClauses() {
    // Where data goes comes from DataDestinations, as everywhere else it is told.
    const auto& notes = DataDestinations::notesService();
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The sentences taken from DataDestinations are fixed at that moment too.
    static const std::vector<Clause> clauses = {
        {1, QStringLiteral("Tandro records audio only when you explicitly press Record. There is no background listening.")},
        {2, QStringLiteral("All recordings, transcripts, summaries, and voice profiles are stored locally on your computer. "
                           "No sync or backup service uploads them; what is sent to make notes is named below.")},
        {3, QStringLiteral("Audio files are never sent to any server \u2014 not to Tandro, not to third parties. ") +
                DataDestinations::modelHubSentence()},
        {4, QStringLiteral("AI summaries are made by ") + notes.recipient + QStringLiteral(" from your meeting's ") +
                DataDestinations::listed(notes.items) +
                QStringLiteral(", sent only while Auto-summarize is on. Transcripts are not stored server-side beyond "
                               "the request. ") +
                DataDestinations::vendorSentence()},
        {5, DataDestinations::analyticsSentence() + u' ' + DataDestinations::crashReportSentence()},
        {6, QStringLiteral("Feedback you submit is sent securely over HTTPS. No audio or transcripts are included.")},
        {7, QStringLiteral("You may permanently delete all data at any time from Settings \u2192 Privacy & Data.")},
    };
    return clauses;
}

// The site constant has no trailing slash, so the page name brings its own. Both page functions
// are static, which lets the click handlers call them without capturing the pane.
QUrl TermsSettings::privacyPage() { return QUrl(QString::fromLatin1(kLegalSite) + QStringLiteral("/privacy.html")); }
QUrl TermsSettings::termsPage() { return QUrl(QString::fromLatin1(kLegalSite) + QStringLiteral("/terms.html")); }

TermsSettings::TermsSettings(const SettingsEnvironment& env, QString acceptedDate, std::vector<Clause> clauses,
                             QWidget* parent)
    : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);
    // Copies the opener, since `env` is a reference that may be gone by the time a button is
    // clicked. Each handler below holds its own copy of this lambda. With no opener set, a click
    // does nothing.
    auto open = [openUrl = env.openUrl](const QUrl& url) {
        if (openUrl) openUrl(url);
    };

    // The same green is used twice, at 8% opacity for the fill and 30% for the outline, so the
    // text stays readable on the tint.
    auto* card = new RoundedPanel(DesignColor(Palette::green()).withOpacity(0.08), 10);
    card->setBorder(DesignColor(Palette::green()).withOpacity(0.3), 1, RoundedPanel::OutlineCorners::sameRadius);
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(14, 14, 14, 14);
    cardRow->setSpacing(12);
    cardRow->addWidget(new SymbolView("checkmark.seal.fill", 20, Palette::green()), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new DesignText(QStringLiteral("Terms accepted during setup"),
                                    DesignFonts::system(13, QFont::DemiBold), Palette::textPrimary()));
    // Wraps rather than cuts off a long date in a narrow window.
    QLabel* accepted = makeDesignLabel(QStringLiteral("Accepted on ") + acceptedDate + QStringLiteral(" \u00B7 Tandro 1.0.0"),
                                       DesignFonts::monospaced(11), Palette::textSecondary());
    accepted->setObjectName(QStringLiteral("terms-accepted"));
    texts->addWidget(accepted);
    // The stretch gives the texts all spare width and keeps the button at the right edge.
    cardRow->addLayout(texts, 1);
    auto* viewTerms = SettingsControls::secondaryButton(QStringLiteral("View full terms"));
    connect(viewTerms, &QPushButton::clicked, this, [open] { open(termsPage()); });
    cardRow->addWidget(viewTerms, 0, Qt::AlignVCenter);
    stack->addWidget(card);

    auto* list = new RoundedPanel(Palette::surfaceRaised(), 8);
    list->setBorder(Palette::border(), 0.5, RoundedPanel::OutlineCorners::sameRadius);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Dividers go between rows only: the seven standard clauses get six. An empty list leaves an
    // empty card.
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(12);
        // The number comes from the clause, not from its position, so moving a clause in the list
        // does not renumber it.
        auto* number = new DesignText(QString::number(clauses[i].first) + QLatin1Char('.'),
                                      DesignFonts::monospaced(11, QFont::DemiBold), Palette::accent());
        // A fixed width makes all clause texts start at the same column, whatever the digit.
        number->setFixedWidth(18);
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(SettingsControls::note(clauses[i].second, 12), 1);
        column->addLayout(row);
        if (i + 1 < clauses.size()) column->addWidget(new TQDivider);
    }
    stack->addWidget(list);

    auto* links = new QHBoxLayout;
    links->setSpacing(8);
    auto* privacy = SettingsControls::secondaryButton(QStringLiteral("Privacy Policy"));
    connect(privacy, &QPushButton::clicked, this, [open] { open(privacyPage()); });
    auto* terms = SettingsControls::secondaryButton(QStringLiteral("Terms of Service"));
    connect(terms, &QPushButton::clicked, this, [open] { open(termsPage()); });
    links->addWidget(privacy);
    links->addWidget(terms);
    // Takes the spare width, so both buttons stay together on the left.
    links->addStretch(1);
    stack->addLayout(links);
}

}  // namespace tandro
