/*
 * Paints the closed field with a text chosen afresh at each paint from the field's current width,
 * while the combo box's own current text stays whole for the tooltip and the list.
 */
#include "settings/eliding_combo_box.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace tandro {

ElidingComboBox::ElidingComboBox(QWidget* parent) : QComboBox(parent) {
    setProperty(kElidesProperty, true);
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString& text) { setToolTip(text); });
}

QRect ElidingComboBox::fieldRect() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString ElidingComboBox::shownText() const {
    const int width = fieldRect().width();
    const QFontMetrics metrics = fontMetrics();
    // Ordered by preference, with the full text first, so the list is never empty. In a field 100
    // wide, texts of 140, 110 and 80 give the one of 80; if none fits, the last is elided.
    QStringList candidates{currentText()};
    candidates += currentData(kFieldTextsRole).toStringList();
    for (const QString& candidate : candidates) {
        if (metrics.horizontalAdvance(candidate) <= width) return candidate;
    }
    return metrics.elidedText(candidates.constLast(), Qt::ElideRight, width);
}

void ElidingComboBox::showPopup() {
    int widest = width();
    const QFontMetrics metrics = view()->fontMetrics();
    for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)) + 40);
    // Set before the base class opens the list. A 260 wide entry under a 180 wide field asks for
    // 300.
    view()->setMinimumWidth(widest);
    QComboBox::showPopup();
}

void ElidingComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace tandro
