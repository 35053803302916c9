/*
 * Shows read-only text that can be selected and takes the height its content needs instead of
 * scrolling. The constructor turns off scroll bars, frame and margin, then sets text and colours.
 * Width drives height: the size hints measure the text at the current width, and a change in the
 * document's size asks the layout to query them again.
 */
#include "views/selectable_text.h"

#include "core/design/appearance_center.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <memory>

namespace tandro {

SelectableText::SelectableText(QString text, QFont font, DesignColor color, qreal lineSpacing, QWidget* parent)
    : QTextEdit(parent), color_(std::move(color)), lineSpacing_(lineSpacing) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    setFont(font);
    document()->setDefaultFont(font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
    applyLook();
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, [this] { applyLook(); });
    // The height follows the text as the width changes.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
}

// The line spacing lives in the block format, so it is merged into the whole document again after
// each replacement of the text.
void SelectableText::setText(const QString& text) {
    setPlainText(text);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
    updateGeometry();
}

// Colours are resolved for this widget and stored in its palette, so this must run again whenever
// the appearance changes.
void SelectableText::applyLook() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, color_.resolve(this));
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->update();
}

// Measures on a clone, because setting the width on the live document would lay out the shown text
// again and could trigger another geometry update. Rounding goes up: 40.2 becomes 41.
int SelectableText::heightForWidth(int width) const {
    const std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(width);
    // The whole laid-out height: anything less makes the text edit scroll its
    // first line up out of sight.
    return static_cast<int>(std::ceil(copy->size().height()));
}

QSize SelectableText::sizeHint() const {
    // Before the widget has a width, 400 stands in so that the height can be computed.
    const int width = this->width() > 0 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const {
    return {0, heightForWidth(std::max(width(), 1))};
}

}  // namespace tandro
