#include "core/design/design_label.h"

namespace tandro {

QLabel* makeDesignLabel(const QString& text, const QFont& font, const DesignColor& color, Qt::Alignment alignment) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setAlignment(alignment);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color.resolve(static_cast<const QWidget*>(nullptr)));
    label->setPalette(colours);
    return label;
}

}  // namespace tandro
