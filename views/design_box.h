#pragma once

#include "core/design/design_color.h"

#include <QWidget>

#include <optional>

namespace tandro {

// A plain container painted with a design colour, optionally clipped to a
// continuous rounded rectangle (or a capsule) and outlined inside its edge.
// Colours resolve at paint time, so the box follows the window's appearance.
class DesignBox : public QWidget {
    Q_OBJECT

public:
    explicit DesignBox(DesignColor fill, QWidget* parent = nullptr);

    void setCornerRadius(qreal radius);
    void setCapsule(bool capsule);
    // A line of `width` drawn inside the shape's edge.
    void setBorder(DesignColor color, qreal width = 1);

    const DesignColor& fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesignColor fill_;
    qreal radius_ = 0;
    bool capsule_ = false;
    std::optional<DesignColor> border_;
    qreal borderWidth_ = 1;
};

}  // namespace tandro
