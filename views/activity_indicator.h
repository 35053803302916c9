#pragma once

#include "core/design/design_color.h"

#include <QWidget>

class QTimer;

namespace tandro {

// An indeterminate progress indicator: twelve spokes around a centre, the
// brightest one stepping round while the indicator is on screen.
class ActivityIndicator : public QWidget {
    Q_OBJECT

public:
    // `diameter` in points; `color` of the spokes.
    ActivityIndicator(qreal diameter, DesignColor color, QWidget* parent = nullptr);

    bool isAnimating() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal diameter_;
    DesignColor color_;
    int step_ = 0;
    QTimer* timer_;
};

}  // namespace tandro
