/*
 * Builds the pane once, from top to bottom, and afterwards only rewrites a few texts and swaps two
 * widgets. A new trigger choice is stored first, and the trigger and key source descriptions are
 * then read afresh from what dictation and the defaults report. Accessibility has one way in: the
 * constructor, the trust poll and the show event all hand their reading to
 * setAccessibilityGranted, which keeps text, label and button in agreement. The environment's
 * optional callbacks shape the pane: without a key source callback that row is not built, and
 * without a trust callback the value given at construction stands until it is set again.
 */
#include "settings/dictation_settings.h"

#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_view.h"
#include "dictation/trigger_key_text.h"
#include "platform/defaults/user_defaults.h"
#include "settings/accessibility_trust_poll.h"
#include "settings/settings_controls.h"
#include "settings/settings_row.h"
#include "settings/settings_toggle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandro {

namespace {

const QString kGrantedDescription = QStringLiteral("Tandro can insert dictated text into any app.");
const QString kMissingDescription =
    QStringLiteral("Required so Tandro can type words into other apps on your behalf.");

}  // namespace

// The environment is copied into env_, so the caller's struct may go away, but the defaults and
// the scheduler it points to are shared and must outlive the pane. The defaults must not be null;
// the callbacks and the scheduler may be.
DictationSettings::DictationSettings(const SettingsEnvironment& env, bool accessibilityGranted, QWidget* parent)
    : QWidget(parent), env_(env), granted_(accessibilityGranted) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto* banner = new RoundedPanel(Palette::accentSoft(), 8);
    banner->setBorder(DesignColor(Palette::accent()).withOpacity(0.2), 1,
                      RoundedPanel::OutlineCorners::sameRadius);
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(14, 10, 14, 10);
    bannerRow->setSpacing(10);
    bannerRow->addWidget(new SymbolView("lock.fill", 12, Palette::accent()), 0, Qt::AlignVCenter);
    QLabel* bannerText = makeDesignLabel(
        QStringLiteral("Audio never leaves your device \u2014 dictation uses the same on-device speech engine as "
                       "meeting transcription."),
        DesignFonts::system(12), Palette::accent());
    bannerRow->addWidget(bannerText, 1);
    stack->addWidget(banner);

    auto* activation = new QVBoxLayout;
    activation->setSpacing(8);
    activation->addWidget(SettingsControls::heading(QStringLiteral("Activation")));
    // The trigger key: a short list of keys rarely held alone; the choice is stored in the
    // user defaults, where dictation picks it up at once.
    triggerChoice_ = new QComboBox;
    triggerChoice_->setObjectName(QStringLiteral("trigger-key-choice"));
    const TriggerKey chosen = chosenTriggerKey(*env_.defaults);
    for (const TriggerKey key : triggerKeyChoices()) {
        const QString name = QString::fromStdString(triggerKeyName(key));
        // The raw value travels as item data, apart from the visible name, so the note added to
        // the fn entry never reaches the defaults.
        triggerChoice_->addItem(key == TriggerKey::fn ? name + QStringLiteral(" (if the keyboard reports it)") : name,
                                QString::fromStdString(triggerKeyRawValue(key)));
        // The entry was just appended, so its index is the count less one: after the third entry
        // the count is 3 and the index 2.
        if (key == chosen) triggerChoice_->setCurrentIndex(triggerChoice_->count() - 1);
    }
    auto* triggerRow = new SettingsRow(QStringLiteral("Trigger shortcut"), triggerDescription(), triggerChoice_);
    triggerDescription_ = triggerRow->findChild<QLabel*>(QStringLiteral("settings-row-description"));
    // Connected only after the list is filled and the stored key selected, as both change the
    // current index and would otherwise write to the defaults while the pane is being built.
    connect(triggerChoice_, &QComboBox::currentIndexChanged, this, [this] {
        // Must come before the texts below are refreshed: triggerDescription() reads the key back
        // from the defaults and would still name the old one.
        env_.defaults->setString(kTriggerKeyDefaultsKey, triggerChoice_->currentData().toString().toStdString());
        if (triggerDescription_) triggerDescription_->setText(triggerDescription());
        // Dictation has taken up the new key by now: whether it could be kept from other
        // programs shows at once.
        if (sourceDescription_ && env_.keySourceStatus) {
            sourceDescription_->setText(QString::fromStdString(env_.keySourceStatus()));
        }
    });
    activation->addWidget(triggerRow);
    // Without the callback sourceDescription_ stays null, which the handler above checks for. The
    // row shows text only, so an empty widget fills the place of its control.
    if (env_.keySourceStatus) {
        auto* sourceRow = new SettingsRow(QStringLiteral("Key source"), QString::fromStdString(env_.keySourceStatus()), new QWidget);
        sourceRow->setObjectName(QStringLiteral("key-source-row"));
        sourceDescription_ = sourceRow->findChild<QLabel*>(QStringLiteral("settings-row-description"));
        activation->addWidget(sourceRow);
    }

    // Holds both the "Granted" label and the button in one row control; setAccessibilityGranted
    // shows exactly one of them.
    auto* access = new QWidget;
    auto* accessRow = new QHBoxLayout(access);
    accessRow->setContentsMargins(0, 0, 0, 0);
    grantedLabel_ = new QWidget;
    auto* grantedRow = new QHBoxLayout(grantedLabel_);
    grantedRow->setContentsMargins(0, 0, 0, 0);
    grantedRow->setSpacing(4);
    grantedRow->addWidget(new SymbolView("checkmark.circle.fill", 12, Palette::green(), nullptr, QFont::Medium));
    grantedRow->addWidget(new DesignText(QStringLiteral("Granted"), DesignFonts::system(12, QFont::Medium), Palette::green()));
    grantButton_ = SettingsControls::primaryButton(QStringLiteral("Grant Access"));
    connect(grantButton_, &QPushButton::clicked, this, &DictationSettings::grantAccess);
    accessRow->addWidget(grantedLabel_);
    accessRow->addWidget(grantButton_);
    auto* accessSettingsRow = new SettingsRow(QStringLiteral("Accessibility access"), kMissingDescription, access);
    accessDescription_ = accessSettingsRow->findChild<QLabel*>(QStringLiteral("settings-row-description"));
    activation->addWidget(accessSettingsRow);
    stack->addLayout(activation);

    auto* bubble = new QVBoxLayout;
    bubble->setSpacing(8);
    bubble->addWidget(SettingsControls::heading(QStringLiteral("Mic bubble")));
    bubble->addWidget(new SettingsRow(
        QStringLiteral("Show mic bubble"),
        QStringLiteral("Floating indicator that appears whenever dictation is active. Tap it to stop."),
        new SettingsToggle(*env_.defaults, "dictationShowBubble", true, QStringLiteral("toggle-show-bubble"))));
    stack->addLayout(bubble);

    // Has to stay last: it uses the label and the button, which must exist by now and already sit
    // in their parent, since showing a parentless widget would open it as a window of its own. It
    // also replaces the "missing" description the row was built with when access is already there.
    setAccessibilityGranted(granted_);
}

QString DictationSettings::triggerDescription() const {
    return withTriggerKey(QStringLiteral("Double-tap %1 to start dictating, or hold it while you speak. Double-tap "
                                         "again or press esc to stop. %1 with another key stays that key's shortcut."),
                          *env_.defaults);
}

void DictationSettings::setAccessibilityGranted(bool granted) {
    granted_ = granted;
    if (accessDescription_) accessDescription_->setText(granted ? kGrantedDescription : kMissingDescription);
    grantedLabel_->setVisible(granted);
    grantButton_->setVisible(!granted);
}

// The request returns no answer here, so the result is learned by polling, which needs both the
// scheduler and the trust callback; without either, only the request is made.
void DictationSettings::grantAccess() {
    if (env_.requestAccessibility) env_.requestAccessibility();
    if (!env_.scheduler || !env_.isTrusted) return;
    // The poll can outlast the pane, so its callback holds a QPointer, which turns null when the
    // pane is deleted, instead of a bare this.
    QPointer<DictationSettings> self(this);
    AccessibilityTrustPoll::start(*env_.scheduler, env_.isTrusted, [self] {
        if (self) self->setAccessibilityGranted(true);
    });
}

void DictationSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches access granted or withdrawn in the desktop's settings while the pane was hidden.
    if (env_.isTrusted) setAccessibilityGranted(env_.isTrusted());
}

}  // namespace tandro
