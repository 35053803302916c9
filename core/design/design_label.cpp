#include "core/design/design_label.h"

#include <QEvent>

namespace tandro {

namespace {

// Layouts size a wrapped label from its width hint, and nested rows may then
// give it less width and so too few lines: its last line is cut. Whenever its
// width changes, the label asks for the height its text needs at that width.
class WrappedHeight : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* label = static_cast<QLabel*>(watched);
            const int needs = label->heightForWidth(label->width());
            if (needs > 0 && needs != label->minimumHeight()) label->setMinimumHeight(needs);
        }
        return false;
    }
};

}  // namespace

QLabel* makeDesignLabel(const QString& text, const QFont& font, const DesignColor& color, Qt::Alignment alignment) {
    auto* label = new QLabel(text);
    label->installEventFilter(new WrappedHeight(label));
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
