#pragma once

#include "account/share_service.h"
#include "account/share_target.h"
#include "account/sharing_services.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

class QPlainTextEdit;
class QLabel;

namespace tandro {

class DesignText;
class RoundedPanel;
class ShareTileButton;

// The share popover: the user edits a short message and sends it, with a
// tracked link, through one of the desktop's sharing services or copies the
// link; a success screen follows every completed share.
class SharePopoverView : public QWidget {
    Q_OBJECT

public:
    // Runs `task` once after `delay` on the main thread.
    using Defer = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;
    // Offers the desktop's services for a message and link ("More options…");
    // `window` is where to show the offer, null when there is no window.
    using Picker = std::function<void(QWidget* window, const QString& message, const QUrl& link)>;

    static constexpr int kMaxChars = 280;
    static constexpr int kWarnAt = 240;
    static constexpr std::chrono::milliseconds kPickerDelay{250};

    struct Environment {
        ShareService* service = nullptr;
        SharingServices* sharing = nullptr;
        Defer defer;
        Picker picker;

        // The shared services, a main-thread timer and a menu of the desktop's services.
        static Environment standard();
    };

    // `dismiss` closes whatever shows the popover.
    SharePopoverView(Environment environment, std::function<void()> dismiss, QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    // Sets the message as an edit would, cut to 280 characters.
    void setMessage(const QString& message);
    bool isSuccess() const { return isSuccess_; }
    bool copiedLink() const { return copiedLink_; }

    // Whether the target's tile can be used now.
    bool isAvailable(ShareTarget target) const;
    // A tile's click.
    void performShare(ShareTarget target);
    // The "More options…" button.
    void moreOptions();
    // "Share with another friend": back to the composer with the default message.
    void shareAgain();

    // The counter's text, e.g. "87/280".
    static QString counterText(int count);

    std::vector<ShareTileButton*> tiles() const { return tiles_; }

signals:
    void successChanged(bool isSuccess);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildComposer();
    QWidget* buildSuccess();
    void refresh();
    void dismiss();

    Environment env_;
    std::function<void()> dismiss_;
    QString message_;
    bool isSuccess_ = false;
    bool copiedLink_ = false;
    bool applyingEdit_ = false;

    QWidget* composer_ = nullptr;
    QWidget* success_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    RoundedPanel* editorPanel_ = nullptr;
    DesignText* counter_ = nullptr;
    QLabel* successText_ = nullptr;
    std::vector<ShareTileButton*> tiles_;
};

}  // namespace tandro
