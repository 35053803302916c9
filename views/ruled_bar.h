#pragma once

#include "core/design/rounded_panel.h"

namespace tandro {

class TQDivider;

// A bar on a design colour with a hairline laid over its bottom edge (the line
// takes no room of the bar's own).
class RuledBar : public RoundedPanel {
    Q_OBJECT

public:
    explicit RuledBar(DesignColor fill, QWidget* parent = nullptr);

    TQDivider* divider() const { return divider_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TQDivider* divider_;
};

}  // namespace tandro
