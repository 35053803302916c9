/*
 * Keeps a divider on the bottom edge of a square-cornered panel: at height 40, a 1-pixel divider
 * lands at y 39.
 */
#include "views/ruled_bar.h"

#include "core/design/tq_divider.h"

namespace tandro {

RuledBar::RuledBar(DesignColor fill, QWidget* parent) : RoundedPanel(std::move(fill), 0, parent), divider_(new TQDivider(this)) {
    divider_->raise();
}

void RuledBar::resizeEvent(QResizeEvent* event) {
    RoundedPanel::resizeEvent(event);
    divider_->setGeometry(0, height() - divider_->height(), width(), divider_->height());
    divider_->raise();
}

}  // namespace tandro
