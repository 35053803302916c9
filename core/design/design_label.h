#pragma once

#include "core/design/design_color.h"

#include <QFont>
#include <QLabel>

namespace tandro {

// A wrapping, aligned text in a design font and colour (the colour of the
// process's appearance): for the centred and multi-line texts of the account
// and settings views, which single-line design texts do not lay out.
QLabel* makeDesignLabel(const QString& text, const QFont& font, const DesignColor& color,
                        Qt::Alignment alignment = Qt::AlignLeft);

}  // namespace tandro
