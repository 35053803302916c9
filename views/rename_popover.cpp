/*
 * Builds a small form around a title binding and reports its outcome through two handlers. Typing
 * writes straight through the binding, so the caller's title has changed before Save is pressed,
 * and Cancel does not restore it here. Each edit recomputes the Save button from that title.
 * Saving sets a flag that is not reset, calls the save handler, then schedules the cancel handler,
 * which closes the form in both cases.
 */
#include "views/rename_popover.h"

#include "core/design/button_style.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/painted_button.h"
#include "core/design/palette.h"
#include "views/meeting_fields.h"
#include "views/save_button_look.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tandro {

RenamePopover::RenamePopover(Binding<QString> title, std::function<void()> onSave, std::function<void()> onCancel,
                             QWidget* parent, Scheduler scheduler)
    : QWidget(parent),
      title_(std::move(title)),
      onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)),
      scheduler_(std::move(scheduler)) {
    // An empty scheduler falls back to a Qt timer, which drops the task if the context object is
    // destroyed before the delay ends.
    if (!scheduler_) {
        scheduler_ = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
            QTimer::singleShot(delay, context, std::move(task));
        };
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);

    heading_ = new DesignText(QStringLiteral("Rename recording"), DesignFonts::system(13, QFont::DemiBold),
                              Palette::textPrimary(), this);
    root->addWidget(heading_, 0, Qt::AlignLeft);

    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("Meeting title"));
    field_->setFont(DesignFonts::system(13));
    field_->setFixedWidth(280);
    field_->setText(title_.get ? title_.get() : QString());
    root->addWidget(field_, 0, Qt::AlignLeft);
    // textEdited fires for the user's typing but not for setText, so filling the field above
    // writes nothing back. The binding is set before the refresh because canSave reads the title
    // through it.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (title_.set) title_.set(text);
        refreshSaveButton();
    });
    connect(field_, &QLineEdit::returnPressed, this, &RenamePopover::save);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonStyle::apply(cancel, ButtonStyle::Variant::secondary);
    cancelButton_ = cancel;
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    buttons->addWidget(cancel);
    saveButton_ = PaintedButton::labelled(saveButtonLook(QStringLiteral("Save"), false, true), this);
    connect(saveButton_, &QAbstractButton::clicked, this, &RenamePopover::save);
    buttons->addWidget(saveButton_);
    root->addLayout(buttons);

    refreshSaveButton();
}

bool RenamePopover::canSave() const {
    // The bound title decides; the field's own text counts only when the binding has no getter.
    return meeting_fields::canSaveTitle(title_.get ? title_.get() : field_->text());
}

void RenamePopover::save() {
    if (!canSave() || showSaved_) return;
    // Set before onSave_ runs, so a second Return or click, even one from inside that handler,
    // stops at the guard above.
    showSaved_ = true;
    refreshSaveButton();
    if (onSave_) onSave_();
    // The close belongs to this form: when the form is gone (closed and maybe
    // opened again as a new one) the step does nothing.
    scheduler_(kCloseDelay, this, [onCancel = onCancel_] {
        if (onCancel) onCancel();
    });
}

void RenamePopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    field_->setFocus(Qt::PopupFocusReason);
}

void RenamePopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (onCancel_) onCancel_();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RenamePopover::refreshSaveButton() {
    const bool enabled = canSave() && !showSaved_;
    // The cast relies on saveButton_ being assigned only from PaintedButton::labelled; the
    // member's declared type is the wider QAbstractButton.
    auto* button = static_cast<PaintedButton*>(saveButton_);
    button->setLook(saveButtonLook(QStringLiteral("Save"), showSaved_, enabled));
    button->setEnabled(enabled);
}

}  // namespace tandro
