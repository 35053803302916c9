#pragma once

#include <QWidget>

class QGraphicsDropShadowEffect;

namespace tandro {

// The "saved" confirmation: the symbol "checkmark.circle.fill" at 14 points,
// semibold, in `Palette::green`, with a green glow (35 % opacity, blur radius 4,
// 1 down). Stateless: callers show and hide it.
class TQSaveCheckmark : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kSymbolSize = 14;

    explicit TQSaveCheckmark(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QGraphicsDropShadowEffect* shadow() const { return shadow_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshShadow();

    QGraphicsDropShadowEffect* shadow_;
};

}  // namespace tandro
