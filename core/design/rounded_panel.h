#pragma once

#include "core/design/design_color.h"

#include <QWidget>

#include <optional>

namespace tandro {

// A container painted as a rectangle with continuous rounded corners (square
// at radius 0, or a capsule): a fill and an optional outline stroked inside the
// edge. Colours resolve at paint time, so the panel follows the window's
// appearance. Children are laid out by whatever layout the caller sets.
class RoundedPanel : public QWidget {
    Q_OBJECT

public:
    // The corners of the outline, which runs half its width inside the edge:
    // `concentric` rounds them by the panel's radius less that half, parallel
    // to the edge; `sameRadius` keeps the panel's radius, a slightly tighter
    // turn (the look of the account and settings cards).
    enum class OutlineCorners { concentric, sameRadius };

    explicit RoundedPanel(DesignColor fill, qreal radius = 0, QWidget* parent = nullptr);

    const DesignColor& fill() const { return fill_; }
    void setFill(const DesignColor& fill);
    // A capsule (a circle when square) instead of the rounded rectangle.
    void setCapsule(bool capsule);
    // A line of `width` drawn inside the edge; none removes it.
    void setBorder(std::optional<DesignColor> border, qreal width = 1,
                   OutlineCorners corners = OutlineCorners::concentric);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesignColor fill_;
    qreal radius_;
    bool capsule_ = false;
    std::optional<DesignColor> border_;
    qreal borderWidth_ = 1;
    OutlineCorners outlineCorners_ = OutlineCorners::concentric;
};

}  // namespace tandro
