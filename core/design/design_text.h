#pragma once

#include "core/design/design_color.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace tandro {

// One run of text in a design font and colour, painted by the widget itself so
// its colour follows the window's appearance. Letter spacing, strike-through and
// word wrapping are options; the widget's size hint is the text's own size.
class DesignText : public QWidget {
    Q_OBJECT

public:
    DesignText(QString text, QFont font, DesignColor color, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);

    const QFont& textFont() const { return font_; }
    void setTextFont(const QFont& font);

    const DesignColor& color() const { return color_; }
    void setColor(const DesignColor& color);

    // Extra space after every character, in logical pixels (negative tightens).
    void setTracking(qreal tracking);
    bool strikeOut() const { return strikeOut_; }
    void setStrikeOut(bool strikeOut);
    // Breaks the text into lines at word boundaries to fit the offered width.
    void setWordWrap(bool wrap);
    // One line that may get narrower than its text: what does not fit ends in
    // "…" instead of being cut mid-letter. The width it asks for stays the
    // text's own; the least it accepts is the "…" alone.
    void setElided(bool elided);
    bool elided() const { return elided_; }
    // The text as painted at the current width (elided or whole).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wordWrap_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont effectiveFont() const;

    QString text_;
    QFont font_;
    DesignColor color_;
    qreal tracking_ = 0;
    bool strikeOut_ = false;
    bool wordWrap_ = false;
    bool elided_ = false;
};

}  // namespace tandro
