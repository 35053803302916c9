/*
 * Lays out a settings pane and carries out its two data actions. Deleting runs in stages: the
 * button calls setShowDeleteConfirm(true), the dialog opens without blocking, and its finished
 * signal closes it and, if "Delete All" was clicked, calls deleteAll(). confirm_ is the single
 * record of whether a dialog is open, so opening and closing both go through
 * setShowDeleteConfirm().
 */
#include "settings/privacy_settings.h"

#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_view.h"
#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "settings/data_destinations.h"
#include "settings/privacy_texts.h"
#include "settings/settings_controls.h"
#include "settings/settings_row.h"
#include "settings/settings_toggle.h"
#include "settings/voice_profile_store.h"

#include <QLabel>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandro {

// The environment is copied, because the actions use it long after this call. env.defaults must
// not be null, while library, profiles and openUrl may be unset.
PrivacySettings::PrivacySettings(const SettingsEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto* card = new RoundedPanel(DesignColor(Palette::green()).withOpacity(0.1), 10);
    card->setBorder(DesignColor(Palette::green()).withOpacity(0.35), 1, RoundedPanel::OutlineCorners::sameRadius);
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(14, 14, 14, 14);
    cardRow->setSpacing(12);
    cardRow->addWidget(new SymbolView("checkmark.shield.fill", 18, Palette::green()), 0, Qt::AlignTop);
    auto* cardTexts = new QVBoxLayout;
    cardTexts->setSpacing(3);
    cardTexts->addWidget(new DesignText(PrivacyTexts::cardTitle(), DesignFonts::system(12.5, QFont::DemiBold),
                                        Palette::textPrimary()));
    auto* cardText = SettingsControls::note(PrivacyTexts::cardText(PrivacyTexts::polishesDictation(*env_.defaults)), 12);
    cardText->setObjectName(QStringLiteral("privacy-card-text"));
    cardTexts->addWidget(cardText);
    cardRow->addLayout(cardTexts, 1);
    stack->addWidget(card);

    stack->addWidget(new SettingsRow(
        DataDestinations::usageAnalyticsSwitch(),
        PrivacyTexts::analyticsDescription(),
        new SettingsToggle(*env_.defaults, "analyticsEnabled", false, QStringLiteral("toggle-analytics"))));
    // The true has to agree with "Enabled by default" in crashReportDescription(); the analytics
    // switch above is given false.
    stack->addWidget(new SettingsRow(
        DataDestinations::crashReportsSwitch(),
        PrivacyTexts::crashReportDescription(),
        new SettingsToggle(*env_.defaults, "crashReportingEnabled", true, QStringLiteral("toggle-crash-reporting"))));

    auto* exportButton = SettingsControls::secondaryButton(QStringLiteral("Export\u2026"));
    connect(exportButton, &QPushButton::clicked, this, &PrivacySettings::exportAllData);
    stack->addWidget(new SettingsRow(QStringLiteral("Export all data"),
                                     QStringLiteral("Zip of the master folder + a JSON manifest of metadata."),
                                     exportButton));

    auto* deleteButton = SettingsControls::secondaryButton(QStringLiteral("Delete all\u2026"));
    deleteButton->setObjectName(QStringLiteral("button-delete-all"));
    connect(deleteButton, &QPushButton::clicked, this, [this] { setShowDeleteConfirm(true); });
    stack->addWidget(new SettingsRow(
        QStringLiteral("Delete all recordings"),
        QStringLiteral("Permanently removes every meeting, transcript, summary, and voice profile."), deleteButton));
}

void PrivacySettings::setShowDeleteConfirm(bool show) {
    // Past this check a call to hide finds a box in confirm_ and a call to show finds none, so a
    // second request opens no second dialog.
    if (show == showDeleteConfirm()) return;
    if (!show) {
        // confirm_ is cleared before close(), because closing an open box emits finished and the
        // handler below tests confirm_. With the pointer still set, the handler would enter this
        // branch again for the same box.
        QMessageBox* box = confirm_;
        confirm_ = nullptr;
        box->close();
        // This may run inside the box's own finished signal, so the box must live until control
        // returns to the event loop.
        box->deleteLater();
        return;
    }
    confirm_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete all recordings?"),
                               QStringLiteral("Delete all recordings?"), QMessageBox::NoButton, this);
    confirm_->setInformativeText(QStringLiteral("This permanently removes every meeting, transcript, summary, and "
                                                "voice profile. This cannot be undone."));
    QPushButton* deleteAllButton = confirm_->addButton(QStringLiteral("Delete All"), QMessageBox::DestructiveRole);
    confirm_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QMessageBox* box = confirm_;
    // The handler captures its own pointer to the box, since confirm_ may already be null when it
    // runs.
    connect(box, &QMessageBox::finished, this, [this, box, deleteAllButton] {
        // Read before the box is closed on the next line, because closing can make the escape
        // button, here Cancel, the clicked one. For the same reason a box closed from code deletes
        // nothing.
        const bool confirmed = box->clickedButton() == deleteAllButton;
        if (confirm_ == box) setShowDeleteConfirm(false);
        if (confirmed) deleteAll();
    });
    // open() returns at once; the answer arrives through finished.
    confirm_->open();
}

// Does nothing when the environment has no openUrl. When it has one, env_.storage must be set too.
void PrivacySettings::exportAllData() {
    if (env_.openUrl) env_.openUrl(QUrl::fromLocalFile(QString::fromStdString(env_.storage->rootURL().string())));
}

// Library and profiles are handled independently, and either may be missing. With three meetings,
// one of them still recording, two are deleted and the voice profiles are emptied all the same.
void PrivacySettings::deleteAll() {
    if (env_.library) {
        // The loop walks its own list, so deletions in the library cannot disturb it.
        const QList<Meeting> meetings = env_.library->meetings();
        for (const Meeting& meeting : meetings)
            if (meeting.status != MeetingStatus::recording) env_.library->deleteMeeting(meeting);
    }
    if (env_.profiles) {
        env_.profiles->setProfiles({});
        // Comes after the list is emptied, so that the empty list is what gets saved.
        env_.profiles->save();
    }
}

}  // namespace tandro
