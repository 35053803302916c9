#pragma once

#include <QComboBox>

namespace tandro {

// A picker whose closed field shows the current entry's text whole when it
// fits, else the first of the entry's shorter field texts that fits, else the
// shortest ended in "…" (never cut mid-letter); it shows the whole text as its
// tooltip, and opens a list wide enough for its longest entry.
class ElidingComboBox : public QComboBox {
    Q_OBJECT

public:
    // Set on every such picker, so checks for cut texts know it elides.
    static constexpr char kElidesProperty[] = "elidesText";
    // Item data: shorter texts for the closed field (a QStringList, longest first).
    static constexpr int kFieldTextsRole = Qt::UserRole + 1;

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
