#pragma once

#include "account/auth_service.h"
#include "account/share_service.h"
#include "platform/defaults/user_defaults.h"

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QDialog;
class QPushButton;

namespace tandro {

class DesignText;

// The settings pane of the "Account" section: who is signed in with Sign In or
// Sign Out, the invitation to share the product, and the application's version
// with the Auto-update and Open at login switches. Sign-in runs in the sign-in
// sheet and sharing in the share sheet, each shown over the settings window.
class AccountSettings : public QWidget {
    Q_OBJECT

public:
    // Makes the content of a sheet; `close` ends the sheet.
    using SheetFactory = std::function<QWidget*(std::function<void()> close)>;

    struct Environment {
        AuthService* auth = nullptr;
        ShareService* share = nullptr;
        UserDefaults* defaults = nullptr;
        SheetFactory makeLogin;
        SheetFactory makeSharePopover;

        // The shared services, the standard user defaults, the sign-in view and
        // the share popover.
        static Environment standard();
    };

    static constexpr const char* kVersionText = "Tandro 1.0.0 · build 1 · ";

    explicit AccountSettings(Environment environment, QWidget* parent = nullptr);

    // The two lines of the account card.
    QString firstLine() const;
    QString secondLine() const;
    // Whether the "NEW" badge shows beside the share heading.
    bool showsNewBadge() const;
    // The Version row's text: the fixed version and build and this machine's architecture.
    static QString versionText();

    bool showLogin() const { return loginSheet_ != nullptr; }
    bool showSharePopover() const { return shareSheet_ != nullptr; }
    void setShowLogin(bool show);
    void setShowSharePopover(bool show);
    QDialog* loginSheet() const { return loginSheet_; }
    QDialog* shareSheet() const { return shareSheet_; }

private:
    void refresh();
    QDialog* openSheet(const SheetFactory& factory, std::function<void()> onClosed, bool fixedLoginSize);

    Environment env_;
    DesignText* firstLine_ = nullptr;
    DesignText* secondLine_ = nullptr;
    QPushButton* signIn_ = nullptr;
    QPushButton* signOut_ = nullptr;
    QWidget* newBadge_ = nullptr;
    QAbstractButton* autoUpdate_ = nullptr;
    QAbstractButton* openAtLogin_ = nullptr;
    QDialog* loginSheet_ = nullptr;
    QDialog* shareSheet_ = nullptr;
};

}  // namespace tandro
