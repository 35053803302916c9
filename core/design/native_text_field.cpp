/*
 * Wraps a line edit and keeps it in step with a text binding. User edits flow from the field
 * through the coordinator into the binding; `refresh` carries the binding's value back into the
 * field. Colours are reapplied on each appearance change and on each refresh.
 */
#include "core/design/native_text_field.h"

#include "core/design/appearance_center.h"
#include "core/design/design_fonts.h"
#include "core/design/focus_stealing_text_field.h"
#include "core/design/palette.h"

#include <QHBoxLayout>
#include <QPalette>

namespace tandro {

NativeTextField::Coordinator::Coordinator(Binding<QString> text, QObject* parent)
    : QObject(parent), text_(std::move(text)) {}

void NativeTextField::Coordinator::controlTextDidChange(QObject* sender) {
    if (auto* field = qobject_cast<QLineEdit*>(sender)) text_.set(field->text());
}

NativeTextField::NativeTextField(QString placeholder, Binding<QString> text, QWidget* parent)
    : QWidget(parent), placeholder_(std::move(placeholder)) {
    // Created before the field is filled, because the initial text is read through the
    // coordinator's binding.
    coordinator_ = new Coordinator(std::move(text), this);
    field_ = new FocusStealingTextField(this);
    field_->setFont(DesignFonts::system(13));
    field_->setText(coordinator_->text().get());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);
    // Focus given to this wrapper goes straight to the inner field.
    setFocusProxy(field_);

    // `textEdited` fires for user edits but not for `setText`, so `refresh` does not write its own
    // value back to the binding.
    connect(field_, &QLineEdit::textEdited, coordinator_,
            [this] { coordinator_->controlTextDidChange(field_); });
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, &NativeTextField::applyLook);
    applyLook();
}

void NativeTextField::setPlaceholder(const QString& placeholder) {
    placeholder_ = placeholder;
    refresh();
}

void NativeTextField::refresh() {
    const QString value = coordinator_->text().get();
    // Setting an equal text would still move the cursor to the end and drop the selection and undo
    // history.
    if (field_->text() != value) field_->setText(value);
    applyLook();
}

void NativeTextField::applyLook() {
    QPalette palette = field_->palette();
    const QColor text = Palette::textPrimary().resolve(this);
    // The placeholder uses the tertiary pair through the palette's resolution.
    const QColor placeholder = Palette::adaptiveColor(AppearanceCenter::shared().appearanceOf(this),
                                                      u"#6F737A", u"#A0A2A8");
    // Set for all three groups, so the colours stay the same when the window loses focus or the
    // field is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, placeholder);
        // A transparent base lets whatever lies behind the field show through.
        palette.setColor(group, QPalette::Base, Qt::transparent);
    }
    field_->setPalette(palette);
    field_->setPlaceholderText(placeholder_);
}

QSize NativeTextField::sizeHint() const {
    return field_->sizeHint();
}

}  // namespace tandro
