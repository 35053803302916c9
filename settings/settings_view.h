#pragma once

#include "settings/settings_environment.h"
#include "settings/settings_section.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace tandro {

class DesignText;
class SettingsContentView;

// The settings window's content, 720 x 520: a sidebar of nine sections (speaker
// recognition is built but not offered), and the selected section's title,
// subtitle and pane in a scrolling area, under a round close button. Starts on
// Storage. Sends one page view when first shown and one per later change of
// section.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{720, 520};

    // `dismiss` closes whatever window or sheet shows the view.
    explicit SettingsView(std::function<void()> dismiss, SettingsEnvironment environment = SettingsEnvironment::standard(),
                          QWidget* parent = nullptr);

    SettingsSection selectedSection() const { return selected_; }
    void setSelectedSection(SettingsSection section);

    SettingsContentView* content() const { return content_; }
    QAbstractButton* closeButton() const { return close_; }
    // The sidebar row of `section`, none for a section not listed.
    QAbstractButton* sidebarRow(SettingsSection section) const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayoutPage();
    void showSection();

    std::function<void()> dismiss_;
    SettingsEnvironment env_;
    SettingsSection selected_ = SettingsSection::storage;
    bool shown_ = false;
    QWidget* sidebar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* page_ = nullptr;
    DesignText* title_ = nullptr;
    DesignText* subtitle_ = nullptr;
    SettingsContentView* content_ = nullptr;
    QAbstractButton* close_ = nullptr;
};

}  // namespace tandro
