#pragma once

#include "account/share_target.h"

#include <QAbstractButton>

#include <functional>

namespace tandro {

// One destination tile of the share popover: the target's icon above its
// title. A tile whose service is not installed is dimmed, disabled and says so
// in its tooltip; the Copy link tile turns into a green "Copied" once the link
// was copied.
class ShareTileButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr qreal kUnavailableOpacity = 0.45;

    // `available` is asked afresh each time the tile is drawn.
    ShareTileButton(ShareTarget target, std::function<bool()> available, QWidget* parent = nullptr);

    ShareTarget target() const { return target_; }
    bool isCopied() const { return isCopied_; }
    void setCopied(bool copied);
    bool isHovered() const { return isHovered_; }
    bool isAvailable() const { return available_ ? available_() : true; }
    // The caption shown: "Copied" while copied, else the target's title.
    QString caption() const;

    // Re-reads availability: enabled state, tooltip.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ShareTarget target_;
    std::function<bool()> available_;
    bool isCopied_ = false;
    bool isHovered_ = false;
};

}  // namespace tandro
