#pragma once

#include <QComboBox>

namespace tandro {

// A picker whose closed field ends its text in "…" when the text is wider than
// the field (instead of cutting it mid-letter), shows the whole text as its
// tooltip, and opens a list wide enough for its longest entry.
class ElidingComboBox : public QComboBox {
    Q_OBJECT

public:
    // Set on every such picker, so checks for cut texts know it elides.
    static constexpr char kElidesProperty[] = "elidesText";

    explicit ElidingComboBox(QWidget* parent = nullptr);

    // The text as the closed field draws it.
    QString shownText() const;

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect fieldRect() const;
};

}  // namespace tandro
