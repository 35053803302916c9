/*
 * Builds the pane that lists the store's voice profiles and lets the user rename or delete them.
 * The card of profiles is not patched in place: starting, saving or cancelling a rename, and the
 * store's profilesChanged signal, all lead to rebuildList, which draws a new card from the store
 * and the rename state. That state lives in the pane, so it survives a rebuild. A deletion goes
 * through a non-blocking message box, whose finished signal changes the store and then saves it.
 * The environment's defaults and profiles must be set before the pane is built.
 */
#include "settings/speaker_recognition_settings.h"

#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_view.h"
#include "core/design/tq_divider.h"
#include "settings/settings_controls.h"
#include "settings/settings_row.h"
#include "settings/settings_toggle.h"
#include "settings/voice_profile_row.h"
#include "settings/voice_profile_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandro {

SpeakerRecognitionSettings::SpeakerRecognitionSettings(const SettingsEnvironment& env, QWidget* parent)
    : QWidget(parent), env_(env) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new SettingsRow(QStringLiteral("Speaker recognition"),
                                     QStringLiteral("Detect and label different voices in your meetings."),
                                     new SettingsToggle(*env_.defaults, "speakerRecognition", true)));
    stack->addWidget(new SettingsRow(
        QStringLiteral("Auto-label known speakers"),
        QStringLiteral("Apply voice profiles automatically when a new meeting is transcribed."),
        new SettingsToggle(*env_.defaults, "autoLabelSpeakers", true)));

    // Created without text; rebuildList writes it together with the profile count.
    heading_ = SettingsControls::heading(QString());
    stack->addWidget(heading_);
    // A layout of its own keeps the card's place between heading and button each time rebuildList
    // swaps the card.
    listHolder_ = new QVBoxLayout;
    listHolder_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(listHolder_);

    deleteAllButton_ = SettingsControls::ghostButton(QStringLiteral("Delete all profiles"), true);
    connect(deleteAllButton_, &QPushButton::clicked, this, &SpeakerRecognitionSettings::askDeleteAll);
    stack->addWidget(deleteAllButton_, 0, Qt::AlignLeft);

    auto* explanation = new QVBoxLayout;
    explanation->setSpacing(4);
    explanation->addWidget(SettingsControls::heading(QStringLiteral("How it works")));
    explanation->addWidget(SettingsControls::note(
        QStringLiteral("When a voice matches an existing profile above the similarity threshold it is labelled "
                       "automatically. Voices below the threshold get a new profile (Person 2, Person 3, \u2026). "
                       "Renaming a profile updates all future transcriptions. Past transcripts are unchanged unless "
                       "you re-transcribe the meeting."),
        11.5));
    stack->addLayout(explanation);

    connect(env_.profiles, &VoiceProfileStore::profilesChanged, this, &SpeakerRecognitionSettings::rebuildList);
    // The signal reports later changes only, so the first card needs a direct call. It has to come
    // after the heading, the holder layout and the "Delete all" button exist, since rebuildList
    // uses all three.
    rebuildList();
}

// Swaps in a new card, either the empty notice or one row per profile, and brings the heading and
// the "Delete all" button in line with the same list. Three profiles give a heading ending in "3"
// and a card of three rows and two dividers.
void SpeakerRecognitionSettings::rebuildList() {
    const QList<VoiceProfile>& profiles = env_.profiles->profiles();
    heading_->setText(QStringLiteral("VOICE PROFILES \u00B7 ") + QString::number(profiles.size()));
    if (list_) {
        // A row may be running the click that led here: remove it once that is done.
        listHolder_->removeWidget(list_);
        // The old card stays a child of the pane until the event loop deletes it. Hiding it takes
        // it off the screen at once, and clearing its name keeps a lookup by object name from
        // finding it instead of the new card.
        list_->hide();
        list_->setObjectName(QString());
        list_->deleteLater();
    }
    auto* card = new RoundedPanel(Palette::surfaceRaised(), 8);
    card->setBorder(Palette::border(), 0.5, RoundedPanel::OutlineCorners::sameRadius);
    list_ = card;
    if (profiles.isEmpty()) {
        card->setObjectName(QStringLiteral("voice-profiles-empty"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(10);
        row->addWidget(new SymbolView("waveform.badge.microphone", 13, Palette::textTertiary()), 0, Qt::AlignVCenter);
        row->addWidget(SettingsControls::note(
                           QStringLiteral("No voice profiles yet. Profiles are created automatically when new voices "
                                          "are detected during transcription."),
                           12),
                       1);
    } else {
        card->setObjectName(QStringLiteral("voice-profiles-list"));
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (qsizetype i = 0; i < profiles.size(); ++i) {
            // Copied because the click handlers below run later, when the store's list may have
            // changed.
            const VoiceProfile profile = profiles[i];
            VoiceProfileRow::Actions actions;
            actions.onRename = [this, profile] { startRename(profile); };
            actions.onSave = [this, id = profile.id] { saveRename(id); };
            actions.onCancel = [this] { cancelRename(); };
            actions.onDelete = [this, profile] { askDelete(profile); };
            // An empty editingID_ equals no id, so outside a rename every row is drawn closed. The
            // row gets a pointer to editingName_, the same string saveRename reads.
            column->addWidget(new VoiceProfileRow(profile, editingID_ == profile.id, &editingName_, actions));
            if (i + 1 < profiles.size()) column->addWidget(new TQDivider);
        }
    }
    listHolder_->addWidget(card);
    // Must follow addWidget, which gives the card its parent: shown without one, it would open as
    // a window of its own.
    card->show();
    deleteAllButton_->setVisible(!profiles.isEmpty());
}

// Opens the row for editing. A profile the user has not named starts with an empty text rather
// than its display name, and starting on another row drops text not yet saved.
void SpeakerRecognitionSettings::startRename(const VoiceProfile& profile) {
    editingID_ = profile.id;
    editingName_ = profile.userName.value_or(QString());
    rebuildList();
}

void SpeakerRecognitionSettings::saveRename(const QUuid& id) {
    // The name is copied and the rename state cleared before the store is called, because a
    // profilesChanged signal from the store runs rebuildList, which should then draw the row
    // closed. The rebuild at the end closes the row even if no signal comes.
    const QString name = editingName_;
    editingID_.reset();
    editingName_.clear();
    env_.profiles->rename(id, name);
    rebuildList();
}

void SpeakerRecognitionSettings::cancelRename() {
    editingID_.reset();
    editingName_.clear();
    rebuildList();
}

QString SpeakerRecognitionSettings::deleteMessage(const VoiceProfile& target) {
    return QLatin1Char('"') + target.displayName() +
           QStringLiteral("\" will be removed. Past transcripts that used this label are not changed.");
}

QString SpeakerRecognitionSettings::deleteAllMessage(qsizetype count) {
    return QStringLiteral("All ") + QString::number(count) +
           QStringLiteral(" profiles will be removed. Past transcripts are not changed.");
}

// The title serves as both window title and main text. Cancel has the reject role, so Escape
// counts as Cancel. The box deletes itself on closing, so the caller must drop its pointer when
// finished arrives.
QMessageBox* SpeakerRecognitionSettings::makeAlert(const QString& title, const QString& message,
                                                   const QString& destructive) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setInformativeText(message);
    QPushButton* confirm = box->addButton(destructive, QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("alert-confirm"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("alert-cancel"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

// Returns at once; the answer arrives in the finished handler. A second request while a box is
// open is ignored, which keeps deleteTarget_ matched to the profile named in that box.
void SpeakerRecognitionSettings::askDelete(const VoiceProfile& profile) {
    if (deleteAlert_) return;
    deleteTarget_ = profile;
    deleteAlert_ = makeAlert(QStringLiteral("Delete voice profile?"), deleteMessage(profile), QStringLiteral("Delete"));
    QMessageBox* box = deleteAlert_;
    connect(box, &QMessageBox::finished, this, [this, box] {
        // The button is recognised by its object name, since the result code of a box with custom
        // buttons is opaque. No clicked button counts as a refusal.
        const bool confirmed = box->clickedButton() && box->clickedButton()->objectName() == "alert-confirm";
        deleteAlert_ = nullptr;
        if (confirmed && deleteTarget_) {
            // Removal comes before save, so that the list written is the shortened one.
            env_.profiles->removeProfile(deleteTarget_->id);
            env_.profiles->save();
        }
        // Cleared on both answers, so deleteTarget() is set only while a question is open.
        deleteTarget_.reset();
    });
    box->open();
}

void SpeakerRecognitionSettings::askDeleteAll() {
    if (deleteAllAlert_) return;
    // The count in the message is taken when the box opens and is not updated while it stays open.
    deleteAllAlert_ = makeAlert(QStringLiteral("Delete all voice profiles?"),
                                deleteAllMessage(env_.profiles->profiles().size()), QStringLiteral("Delete all"));
    QMessageBox* box = deleteAllAlert_;
    connect(box, &QMessageBox::finished, this, [this, box] {
        const bool confirmed = box->clickedButton() && box->clickedButton()->objectName() == "alert-confirm";
        deleteAllAlert_ = nullptr;
        if (confirmed) {
            env_.profiles->setProfiles({});
            env_.profiles->save();
        }
    });
    box->open();
}

}  // namespace tandro
