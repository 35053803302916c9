#pragma once

#include "core/design/design_color.h"

#include <QFont>
#include <QTextEdit>

namespace tandro {

// Read-only text the user can select and copy: wrapped to the offered width,
// as tall as its text (it never scrolls), one font and design colour, with
// extra space between lines. No frame, no background.
class SelectableText : public QTextEdit {
    Q_OBJECT

public:
    SelectableText(QString text, QFont font, DesignColor color, qreal lineSpacing, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void applyLook();

    DesignColor color_;
    qreal lineSpacing_;
};

}  // namespace tandro
