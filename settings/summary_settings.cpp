/*
 * Lays out four switches for automatic summaries and their contents, each tied to its own key in
 * the user defaults. The pane has no state or handlers of its own: reading and writing a setting
 * is left to SettingsToggle.
 */
#include "settings/summary_settings.h"

#include "settings/settings_environment.h"
#include "settings/settings_row.h"
#include "settings/settings_toggle.h"

#include <QVBoxLayout>

namespace tandro {

SummarySettings::SummarySettings(const SettingsEnvironment& env, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    // Needed only while the switches are built, so the environment is not kept; its defaults must
    // be set.
    UserDefaults& defaults = *env.defaults;
    stack->addWidget(new SettingsRow(
        QStringLiteral("Auto-summarize new recordings"),
        QStringLiteral("Generates a summary as soon as the transcript is ready."),
        new SettingsToggle(defaults, "autoSummarize", true, QStringLiteral("toggle-auto-summarize"))));
    stack->addWidget(new SettingsRow(
        QStringLiteral("Include action items"), std::nullopt,
        new SettingsToggle(defaults, "summaryActionItems", true, QStringLiteral("toggle-action-items"))));
    stack->addWidget(new SettingsRow(
        QStringLiteral("Include decisions"), std::nullopt,
        new SettingsToggle(defaults, "summaryDecisions", true, QStringLiteral("toggle-decisions"))));
    // The one switch here that is built with false instead of true.
    stack->addWidget(new SettingsRow(
        QStringLiteral("Include open questions"), std::nullopt,
        new SettingsToggle(defaults, "summaryOpenQuestions", false, QStringLiteral("toggle-open-questions"))));
}

}  // namespace tandro
