#pragma once

#include "core/design/design_color.h"

#include <QWidget>

#include <optional>

namespace tandro {

// A container drawn as a rounded rectangle with continuous corners: a fill and
// an optional outline stroked inside the edge. Colours follow the window's
// appearance. Children are laid out by whatever layout the caller sets.
class RoundedPanel : public QWidget {
    Q_OBJECT

public:
    RoundedPanel(DesignColor fill, qreal radius, QWidget* parent = nullptr);

    void setFill(const DesignColor& fill);
    void setBorder(std::optional<DesignColor> border, qreal width = 1.0);
    // A circle (or capsule) instead of the rounded rectangle.
    void setCircular(bool circular);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesignColor fill_;
    std::optional<DesignColor> border_;
    qreal borderWidth_ = 1.0;
    qreal radius_;
    bool circular_ = false;
};

}  // namespace tandro
