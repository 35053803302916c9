#pragma once

#include "account/feedback_manager.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace tandro {

class DesignText;
class PaintedButton;
class RoundedPanel;

// The feedback sheet: a short typed message of one of four kinds goes to the
// backend ("/api/feedback"); a thank-you screen with a reference id follows once
// the backend has accepted it. When the send fails (no answer, or any status
// but 200) the form stays, keeps the message and shows why, so nothing typed is
// lost and the user can send again.
class FeedbackView : public QWidget {
    Q_OBJECT

public:
    enum class FeedbackType { idea, bug, loveNote, other };

    static constexpr int kMaxMessageLength = 4000;
    // From this many characters on the counter turns red.
    static constexpr int kCounterRedFrom = 3801;

    // What the view talks to; `standard()` gives the application's.
    struct Environment {
        FeedbackManager* manager = nullptr;
        UserDefaults* defaults = nullptr;
        HttpClient* http = nullptr;
        std::string backendBase;
        std::function<void(const std::string& name)> trackPageView;
        std::function<void(const std::string& page, const std::string& element)> trackClick;
        // A whole number from 0 to 8999, drawn uniformly.
        std::function<int()> drawReference;

        static Environment standard();
    };

    struct DiagnosticRow {
        QString label;
        QString value;
    };

    explicit FeedbackView(Environment environment, QWidget* parent = nullptr);

    static std::array<FeedbackType, 4> allTypes();
    // "Idea", "Bug", "Love note", "Other": the label and the message prefix.
    static QString rawValue(FeedbackType type);
    static std::optional<FeedbackType> typeFromRawValue(const QString& raw);
    static const char* symbolName(FeedbackType type);

    // "TNQ-FB-" and 1000 + drawn.
    static QString referenceIdFor(int drawn);
    // The first word of the stored user name; "there" when that is empty.
    static QString greetingName(const std::optional<std::string>& userName);
    // The counter text, e.g. "12 / 4000".
    static QString counterText(int count);
    // The request for one submission.
    static HttpRequest submissionRequest(const std::string& backendBase, const std::string& deviceId,
                                         FeedbackType type, const QString& message);

    FeedbackType feedbackType() const { return feedbackType_; }
    void setFeedbackType(FeedbackType type);
    const QString& message() const { return message_; }
    // Sets the message as an edit would, cut to 4000 characters.
    void setMessage(const QString& message);
    bool isSent() const { return isSent_; }
    bool isSending() const { return isSending_; }
    const QString& referenceID() const { return referenceID_; }
    // Why the last send failed; nothing when it did not fail.
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // Whether Send is enabled: a message that is not only spaces and tabs, and no send running.
    bool canSend() const;

    std::vector<DiagnosticRow> diagnosticRows() const;

    // The Send action: posts the message and, when the backend answers 200,
    // shows the thank-you screen. Returns at once.
    void submit();

signals:
    // After a submission ended, either way.
    void submissionFinished(bool sent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildForm();
    QWidget* buildThanks();
    void refresh();

    Environment env_;
    FeedbackType feedbackType_ = FeedbackType::idea;
    QString message_;
    bool isSent_ = false;
    bool isSending_ = false;
    QString referenceID_;
    std::optional<QString> errorMessage_;

    QWidget* form_ = nullptr;
    QWidget* thanks_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    DesignText* counter_ = nullptr;
    DesignText* error_ = nullptr;
    DesignText* thanksTitle_ = nullptr;
    PaintedButton* send_ = nullptr;
    std::vector<PaintedButton*> kindButtons_;
    bool applyingEdit_ = false;
};

}  // namespace tandro
