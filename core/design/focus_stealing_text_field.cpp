/*
 * Brings the field's window forward before the line edit handles a click or a focus change. Both
 * handlers call `activate` first and then pass the event on to `QLineEdit`, which still does the
 * cursor placement and editing.
 */
#include "core/design/focus_stealing_text_field.h"

#include "core/design/inset_text_field_cell.h"

#include <QFocusEvent>
#include <QMouseEvent>

namespace tandro {

FocusStealingTextField::FocusStealingTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setTextMargins(InsetTextFieldCell::margins());
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
}

void FocusStealingTextField::activate() {
    QWidget* window = this->window();
    // A hidden window is left alone, so gaining focus there does not raise it.
    if (!window || !window->isVisible()) return;
    if (!window->isActiveWindow()) {
        window->raise();
        window->activateWindow();
    }
}

void FocusStealingTextField::mousePressEvent(QMouseEvent* event) {
    activate();
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    QLineEdit::mousePressEvent(event);
}

void FocusStealingTextField::focusInEvent(QFocusEvent* event) {
    activate();
    QLineEdit::focusInEvent(event);
}

}  // namespace tandro
