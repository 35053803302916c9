#pragma once

#include <QWidget>

namespace tandro {

struct SettingsEnvironment;

// The "Summary" pane: auto-summarize and what the notes include.
class SummarySettings : public QWidget {
    Q_OBJECT

public:
    explicit SummarySettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);
};

}  // namespace tandro
