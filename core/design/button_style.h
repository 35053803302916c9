#pragma once

#include <QProxyStyle>

class QAbstractButton;

namespace tandro {

// The look of the design system's text buttons, in three variants sharing one
// shape: the label centred in a rounded rectangle of radius 8, sized to the
// label plus its padding.
// - primary: the label at 13 points semibold in white on `Palette::accent`,
//   padded 12 left and right and 6 above and below;
// - secondary: the quiet, outlined button beside the primary one: the label at
//   13 points medium in `Palette::textPrimary` on `Palette::surfaceRaised`,
//   padded 12 and 6, outlined inside its edge by a 1-point line in
//   `Palette::border`;
// - ghost: the borderless button of the settings panes and onboarding: the
//   label at 13 points medium in `Palette::textPrimary` (`Palette::red` when
//   destructive, at 40 % while disabled), padded 10 and 6, on nothing at rest.
// While pressed, primary and secondary buttons shrink to 98 % about their
// centre and a ghost button fades in a `Palette::fill` body; either eases out
// over 0.06 s both ways. There is no hover effect.
//
// Applied per button: `ButtonStyle::apply(button, variant)`; the style belongs
// to the button.
class ButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    enum class Variant { primary, secondary, ghost };

    static constexpr qreal kPressedScale = 0.98;
    static constexpr int kPressMs = 60;
    static constexpr qreal kCornerRadius = 8;

    static ButtonStyle* apply(QAbstractButton* button, Variant variant);

    Variant variant() const { return variant_; }
    // Draws a ghost button's label in `Palette::red` instead (destructive actions).
    void setDestructive(bool destructive) { destructive_ = destructive; }

    // A primary or secondary button's current drawing scale (1 at rest, 0.98
    // fully pressed).
    static qreal scaleOf(const QWidget* button);
    // How far a ghost button's pressed body is shown (0 at rest, 1 fully pressed).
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
    explicit ButtonStyle(Variant variant);

    QFont labelFont() const;
    qreal horizontalPadding() const;
    QColor labelColor(const QStyleOption& option, const QWidget* widget) const;
    void paintBody(QPainter& painter, const QRectF& bounds, const QWidget* widget) const;

    Variant variant_;
    bool destructive_ = false;
};

}  // namespace tandro
