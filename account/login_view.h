#pragma once

#include "account/auth_service.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QLabel;

namespace tandro {

class PaintedButton;
class RoundedPanel;
class DesignText;

// The sheet in which the user asks for a sign-in link: an e-mail address goes
// to AuthService::requestLink, then the view tells the user to check the
// mailbox. The sign-in itself completes when the link's callback reaches the
// AuthService; this view stays open until it is closed.
class LoginView : public QWidget {
    Q_OBJECT

public:
    enum class Phase { entry, sending, sent };

    // Without `onDismiss` the view shows no close button.
    explicit LoginView(std::function<void()> onDismiss = {}, AuthService* auth = nullptr, QWidget* parent = nullptr);

    // Whether a typed address is fit to send: one run without white space, a
    // non-empty part before a single "@", and a dot with text on both sides after it.
    static bool isValidEmail(const QString& email);
    // What is sent: lower-cased, then spaces and tabs trimmed from both ends.
    static QString normalizedEmail(const QString& email);

    const QString& email() const { return email_; }
    void setEmail(const QString& email);
    Phase phase() const { return phase_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool emailFocused() const;

    // The send action (button and Return).
    void sendLink();
    // Back to the form with the address kept; nothing is sent.
    void resendLink();

signals:
    void phaseChanged(Phase phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildForm();
    QWidget* buildSentPanel();
    void refresh();
    void focusField();

    std::function<void()> onDismiss_;
    AuthService& auth_;
    QString email_;
    Phase phase_ = Phase::entry;
    std::optional<QString> errorMessage_;

    DesignText* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* form_ = nullptr;
    QWidget* sentPanel_ = nullptr;
    RoundedPanel* emailBox_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
    PaintedButton* send_ = nullptr;
};

}  // namespace tandro
