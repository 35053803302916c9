#pragma once

// Finds texts a person would see cut: a label or design text whose own size
// does not fit the room it was given (and that does not end in "…" by
// design), a text that reaches outside one of its parents, or a combo box too
// narrow for its current text (unless it ends it in "…": "elidesText"). Used on laid-out, shown views.

#include "core/design/design_text.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>

#include <string>

namespace tandro::test {

inline bool reachesOutsideAParent(const QWidget* widget) {
    QRect area = widget->rect();
    const QWidget* child = widget;
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        // Scrolled content may lie outside its viewport; that is what scrolling is for.
        if (qobject_cast<const QAbstractScrollArea*>(parent) ||
            qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())) {
            return false;
        }
        area = QRect(child->mapTo(parent, area.topLeft()), area.size());
        if (!parent->rect().adjusted(-1, -1, 1, 1).contains(area)) return true;
        if (parent->isWindow()) return false;
        child = parent;
    }
    return false;
}

// "<text>: needs <w>x<h>, has <w>x<h>" for every cut text under `root`.
inline QStringList clippedTexts(const QWidget* root) {
    QStringList found;
    auto report = [&](const QString& text, QSize needs, QSize has) {
        found.append(QStringLiteral("%1: needs %2x%3, has %4x%5")
                         .arg(text)
                         .arg(needs.width())
                         .arg(needs.height())
                         .arg(has.width())
                         .arg(has.height()));
    };
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root) || widget->width() <= 0) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty()) continue;
            const QRect room = label->contentsRect();
            QSize needs = label->sizeHint();
            if (label->wordWrap()) needs = QSize(room.width(), label->heightForWidth(label->width()));
            if (needs.width() > room.width() + 1 || needs.height() > label->height() + 1 ||
                reachesOutsideAParent(label)) {
                report(label->text(), needs, label->size());
            }
        } else if (const auto* text = qobject_cast<const DesignText*>(widget)) {
            if (text->text().isEmpty() || text->elided()) continue;
            QSize needs = text->sizeHint();
            if (text->hasHeightForWidth()) needs = QSize(text->width(), text->heightForWidth(text->width()));
            if (needs.width() > text->width() + 1 || needs.height() > text->height() + 1 ||
                reachesOutsideAParent(text)) {
                report(text->text(), needs, text->size());
            }
        } else if (const auto* combo = qobject_cast<const QComboBox*>(widget);
                   combo && !combo->property("elidesText").toBool()) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.currentText = combo->currentText();
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            const int needs = combo->fontMetrics().horizontalAdvance(combo->currentText());
            if (needs > field.width()) report(combo->currentText(), QSize(needs, field.height()), field.size());
        }
    }
    return found;
}

// The cut texts under `root`, one a line; empty when none is cut.
inline std::string clippedReport(const QWidget* root) { return clippedTexts(root).join('\n').toStdString(); }

}  // namespace tandro::test
