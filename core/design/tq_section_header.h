#pragma once

#include <QString>
#include <QWidget>

namespace tandro {

// A section heading: the label in upper case, 10.5-point bold with +0.4 letter
// spacing in `Palette::textTertiary`, padded 10 left and right and 4 above and
// below.
class TQSectionHeader : public QWidget {
    Q_OBJECT

public:
    explicit TQSectionHeader(QString label, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    void setLabel(const QString& label);
    // What is drawn: the label in upper case.
    QString displayText() const { return label_.toUpper(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QFont headerFont();

    QString label_;
};

}  // namespace tandro
