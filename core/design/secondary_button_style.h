#pragma once

#include <QProxyStyle>

class QAbstractButton;

namespace tandro {

// The look of the quiet, outlined button beside the primary one: its label at
// 13 points medium in `Palette::textPrimary` on `Palette::surfaceRaised`, padded
// 12 left and right and 6 above and below, in a rounded rectangle of radius 8
// outlined inside its edge by a 1-point line in `Palette::border`. While pressed the button shrinks to 98 % about its
// centre; the scale eases out over 0.06 s both ways.
//
// Applied per button: `SecondaryButtonStyle::apply(button)`; the style belongs to
// the button.
class SecondaryButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    static constexpr qreal kPressedScale = 0.98;
    static constexpr int kScaleMs = 60;
    static constexpr qreal kCornerRadius = 8;

    static SecondaryButtonStyle* apply(QAbstractButton* button);

    // The button's current drawing scale (1 at rest, 0.98 fully pressed).
    static qreal scaleOf(const QWidget* button);

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::unpolish;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

private:
    SecondaryButtonStyle();
};

}  // namespace tandro
