#pragma once

#include <QProxyStyle>

class QAbstractButton;

namespace tandro {

// The borderless button of the settings panes and onboarding: its label at 13
// points medium in `Palette::textPrimary`, padded 10 left and right and 6 above
// and below, on `Palette::fill` while pressed and on nothing otherwise, in a
// rounded rectangle of radius 8. The fill fades in and out over 0.06 s (ease
// out); there is no hover effect.
//
// Applied per button: `GhostButtonStyle::apply(button)`; the style belongs to the
// button. `setDestructive` draws the label in `Palette::red` instead.
class GhostButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    static constexpr int kPressMs = 60;
    static constexpr qreal kCornerRadius = 8;

    static GhostButtonStyle* apply(QAbstractButton* button);
    // Draws the label in `Palette::red` instead (destructive actions).
    void setDestructive(bool destructive) { destructive_ = destructive; }

    // How far the pressed fill is shown (0 at rest, 1 fully pressed).
    static qreal pressedAmount(const QWidget* button);

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::unpolish;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

private:
    GhostButtonStyle();
    bool destructive_ = false;
};

}  // namespace tandro
