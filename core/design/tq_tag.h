#pragma once

#include <QString>
#include <QWidget>

namespace tandro {

// A small tag: the text at 10.5 points in `Palette::textSecondary` on
// `Palette::fill`, padded 7 left and right and 2 above and below, in a rounded
// rectangle of corner radius 4 with continuous corners.
class TQTag : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kCornerRadius = 4;

    explicit TQTag(QString text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace tandro
