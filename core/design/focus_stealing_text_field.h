#pragma once

#include <QLineEdit>

namespace tandro {

// A frameless, transparent single-line field that brings its window (and so the
// application) to the front whenever it is clicked or takes focus, so typing
// reaches it even when the window was inactive; the same first click also
// starts editing. Its text sits `InsetTextFieldCell::inset` in from both sides.
class FocusStealingTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit FocusStealingTextField(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void activate();
};

}  // namespace tandro
