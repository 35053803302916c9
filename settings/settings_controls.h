#pragma once

#include <QString>
#include <QStringList>

#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace tandro {

class DesignText;
class UserDefaults;

// Small building blocks the settings panes share.
class SettingsControls {
public:
    SettingsControls() = delete;

    // An upper-case group heading: 10.5 pt bold, tracking 0.4, secondary text.
    static DesignText* heading(const QString& text);
    // A wrapping text in the system font.
    static QLabel* note(const QString& text, qreal size, bool secondary = true);
    // A keycap: monospaced text on the fill colour in an outlined rounded box.
    static QWidget* keycap(const QString& text, qreal size, bool semibold, int padH, int padV, qreal radius);
    static QPushButton* secondaryButton(const QString& text);
    static QPushButton* primaryButton(const QString& text);
    static QPushButton* ghostButton(const QString& text, bool destructive = false);
    // A pop-up picker bound to a text user default: shows the stored text (or
    // `fallback`) and stores each choice at once.
    static QComboBox* stringPicker(UserDefaults& defaults, const std::string& key, const QString& fallback,
                                   const QStringList& options, int width, const QString& identifier);
};

}  // namespace tandro
