/*
 * Paints a two-state symbol button and drives its states. A click runs `copy`, which fills the
 * clipboard, switches to the confirmed look and queues the way back through `scheduler_`.
 * `setCopied` flips `copied_` and restarts `fade_`, whose value changes repaint the widget.
 */
#include "core/design/copy_button.h"

#include "core/design/design_easing.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace tandro {

CopyButton::CopyButton(std::function<QString()> text, qreal size, QWidget* parent)
    : QAbstractButton(parent), text_(std::move(text)), size_(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Copy to clipboard"));

    scheduler_ = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
        // `context` is the button, so Qt drops the timer when the button is destroyed first and
        // `task` cannot run on a dead `this`.
        QTimer::singleShot(delay, context, std::move(task));
    };
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(kFadeMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setEasingCurve(DesignEasing::easeInOut());
    connect(fade_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // Puts the stopped animation at its end, so the first paint sees progress 1.0 and draws only
    // the current symbol.
    fade_->setCurrentTime(kFadeMs);

    connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
}

void CopyButton::copy() {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text_ ? text_() : QString());
    setCopied(true);
    scheduler_(kConfirmation, this, [this] { setCopied(false); });
}

void CopyButton::setCopied(bool copied) {
    // Absorbs leftover resets too: after clicks at 0 s and 1 s, the reset at 1.5 s ends the look
    // and the one at 2.5 s returns here.
    if (copied == copied_) return;
    copied_ = copied;
    setToolTip(copied ? QStringLiteral("Copied!") : QStringLiteral("Copy to clipboard"));
    fade_->stop();
    fade_->start();
    update();
}

QSize CopyButton::sizeHint() const {
    return SymbolPainter::boxSize(size_).toSize();
}

void CopyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto look = [this](bool copied) {
        return std::pair{copied ? "checkmark" : "doc.on.doc",
                         (copied ? Palette::green() : Palette::textSecondary()).resolve(this)};
    };
    const qreal progress = fade_->currentValue().toDouble();
    // At progress 0.25 the outgoing symbol is drawn at opacity 0.75 and the incoming one at 0.25.
    if (progress < 1.0) {
        const auto [oldSymbol, oldColor] = look(!copied_);
        painter.setOpacity(1.0 - progress);
        SymbolPainter::paint(painter, rect(), oldSymbol, size_, oldColor);
    }
    const auto [symbol, color] = look(copied_);
    painter.setOpacity(progress);
    SymbolPainter::paint(painter, rect(), symbol, size_, color);
}

}  // namespace tandro
