#pragma once

#include <QWidget>

namespace tandro {

// A hairline 0.5 points tall in `Palette::border`, as wide as it is offered.
// The widget itself is one pixel tall; the line fills its top half.
class TQDivider : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kThickness = 0.5;

    explicit TQDivider(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tandro
