/*
 * Builds one row of the history list: a time column, the text with an optional marking below it,
 * and the copy and delete buttons. The widgets are laid out once from the row's own copy of the
 * entry, so a changed entry needs a new row. After that only the text colour, which follows the
 * appearance, and the hover state change. Enter and leave events go through setHovered, which
 * shows or hides the delete button and runs the animation whose current value paintEvent turns
 * into the background colour.
 */
#include "dictation/dictation_entry_row.h"

#include "core/design/appearance_center.h"
#include "core/design/copy_button.h"
#include "core/design/design_easing.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/symbol_button.h"
#include "dictation/dictation_day_groups.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace tandro {

namespace {

constexpr qreal kTextSize = 13;
constexpr qreal kLineSpacing = 3;
constexpr qreal kActionSize = 11;

// Linear blend of each channel, alpha included: t = 0 gives from, t = 1 gives to, and a channel
// going from 0.2 to 0.6 stands at 0.3 when t is 0.25.
QColor mix(const QColor& from, const QColor& to, qreal t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
                            static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// The text as it stands, with 3 points between lines.
QString richText(const QString& text, const QFont& font) {
    // The height is an absolute pixel value, so it has to include the font's own line spacing: a
    // font with a spacing of 16 gives 19px.
    const qreal lineHeight = QFontMetricsF(font).lineSpacing() + kLineSpacing;
    // Escaping comes before the line breaks are put in; the other way round the br tags would be
    // escaped and shown as text.
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // The dictated text is filled in last, so a "%1" or "%2" spoken or typed in it is not taken
    // for a placeholder.
    return QStringLiteral("<div style=\"line-height:%1px; white-space:pre-wrap\">%2</div>")
        .arg(std::round(lineHeight))
        .arg(escaped);
}

}  // namespace

DictationEntryRow::DictationEntryRow(DictationEntry entry, std::function<void()> onDelete,
                                     const DictationDateFormatters& formatters, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), onDelete_(std::move(onDelete)) {
    setAttribute(Qt::WA_Hover);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(28, 10, 28, 10);
    row->setSpacing(14);

    // Time column: 56 points wide, right-aligned, 2 points down.
    auto* timeColumn = new QWidget;
    timeColumn->setFixedWidth(56);
    auto* timeLayout = new QHBoxLayout(timeColumn);
    timeLayout->setContentsMargins(0, 2, 0, 0);
    timeLayout->setSpacing(0);
    timeLayout->addStretch(1);
    auto* time = new DesignText(formatters.timeText(entry_.dateTime()), DesignFonts::monospaced(11), Palette::accent());
    timeLayout->addWidget(time, 0, Qt::AlignTop);
    row->addWidget(timeColumn, 0, Qt::AlignTop);

    const QFont font = DesignFonts::system(kTextSize);
    text_ = new QLabel;
    text_->setFont(font);
    text_->setTextFormat(Qt::RichText);
    text_->setText(richText(entry_.text, font));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Wrapping text: as tall as it needs at the width it gets.
    QSizePolicy textPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    textPolicy.setHeightForWidth(true);
    text_->setSizePolicy(textPolicy);
    text_->setAutoFillBackground(false);
    if (entry_.inserted) {
        row->addWidget(text_, 1, Qt::AlignTop);
    } else {
        // The text with its marking beneath: the history is where this text is kept.
        auto* textColumn = new QWidget;
        // The column takes the label's policy, so the wrapped text still gets its height from the
        // width when the marking sits below it.
        textColumn->setSizePolicy(textPolicy);
        auto* textLayout = new QVBoxLayout(textColumn);
        textLayout->setContentsMargins(0, 0, 0, 0);
        textLayout->setSpacing(4);
        textLayout->addWidget(text_);
        notInserted_ = new DesignText(QStringLiteral("Not inserted"), DesignFonts::system(kActionSize, QFont::Medium),
                                      Palette::amber());
        textLayout->addWidget(notInserted_, 0, Qt::AlignLeft);
        row->addWidget(textColumn, 1, Qt::AlignTop);
    }
    // The first colour is set here by hand; the signal below only reports later changes.
    applyTextColor();
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, &DictationEntryRow::applyTextColor);

    auto* actions = new QWidget;
    auto* actionLayout = new QHBoxLayout(actions);
    actionLayout->setContentsMargins(0, 2, 0, 0);
    actionLayout->setSpacing(6);
    const QString copied = entry_.text;
    // The button's callback holds its own copy of the string and does not reach back into the row.
    copy_ = new CopyButton([copied] { return copied; }, kActionSize);
    actionLayout->addWidget(copy_, 0, Qt::AlignVCenter);
    delete_ = new SymbolButton("trash", kActionSize, Palette::textSecondary(), nullptr);
    delete_->setToolTip(QStringLiteral("Delete"));
    delete_->setVisible(false);
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        // The callback may replace the whole list, this row included, while the click is still
        // being delivered, so whoever removes the row must put off its deletion. An empty callback
        // makes the button do nothing.
        if (onDelete_) onDelete_();
    });
    actionLayout->addWidget(delete_, 0, Qt::AlignVCenter);
    row->addWidget(actions, 0, Qt::AlignTop);

    hoverFade_ = new QVariantAnimation(this);
    hoverFade_->setDuration(kHoverMs);
    hoverFade_->setEasingCurve(DesignEasing::easeInOut());
    // Start and end are both 0, so paintEvent draws the plain surface until the first hover sets a
    // target.
    hoverFade_->setStartValue(0.0);
    hoverFade_->setEndValue(0.0);
    connect(hoverFade_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void DictationEntryRow::applyTextColor() {
    QPalette palette = text_->palette();
    // resolve gives a fixed colour for the present appearance, which is why this method has to run
    // again on each change.
    palette.setColor(QPalette::WindowText, Palette::textPrimary().resolve(this));
    palette.setColor(QPalette::Text, Palette::textPrimary().resolve(this));
    text_->setPalette(palette);
}

void DictationEntryRow::setHovered(bool hovered) {
    // A repeated call with the same state must not restart the fade.
    if (hovered == hovered_) return;
    hovered_ = hovered;
    delete_->setVisible(hovered);
    // The fade begins at the tint now shown, read before the end points change. If the pointer
    // leaves at 0.4, the tint runs from 0.4 to 0 instead of jumping to 1 first; that shorter way
    // still takes the full kHoverMs.
    const qreal from = hoverFade_->currentValue().toReal();
    hoverFade_->stop();
    hoverFade_->setStartValue(from);
    hoverFade_->setEndValue(hovered ? 1.0 : 0.0);
    hoverFade_->start();
    update();
}

void DictationEntryRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void DictationEntryRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void DictationEntryRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal t = hoverFade_->currentValue().toReal();
    painter.fillRect(rect(), mix(Palette::surface().resolve(this), Palette::fill().resolve(this), t));
}

}  // namespace tandro
