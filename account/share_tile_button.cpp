/*
 * Draws one share tile by hand and keeps its enabled state and tooltip in step with the
 * availability callback. The callback is asked in two places: refresh() turns the answer into
 * widget state, while paintEvent asks again for the dimming, the icon and the colours. Copied and
 * hover changes only set a flag and schedule a repaint, and the next paint reads the flags. The
 * size hint and the painting share the same constants, so a change to the layout must keep both in
 * agreement.
 */
#include "account/share_tile_button.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tandro {

namespace {

constexpr qreal kIconSize = 32;
constexpr qreal kSpacing = 7;
constexpr qreal kPaddingV = 12;

QFont captionFont() { return DesignFonts::system(11, QFont::Medium); }

// The picture of a service on this desktop; none for services that have no
// counterpart here (their tiles show an empty icon).
const char* serviceSymbol(ShareTarget target) {
    switch (target) {
        case ShareTarget::mail: return "envelope";
        case ShareTarget::whatsapp: return "bubble.left.and.bubble.right";
        // Copy link also lands here, but paintEvent draws its icon before it would ask for a
        // symbol.
        default: return nullptr;
    }
}

}  // namespace

ShareTileButton::ShareTileButton(ShareTarget target, std::function<bool()> available, QWidget* parent)
    : QAbstractButton(parent), target_(target), available_(std::move(available)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("share-tile-") + shareTargetContent(target));
    // Needs target_ and available_ already set, since it calls the callback and may build the
    // tooltip from the title.
    refresh();
}

// The size hint does not depend on the caption, so a repaint is enough and no new layout is
// requested.
void ShareTileButton::setCopied(bool copied) {
    isCopied_ = copied;
    update();
}

QString ShareTileButton::caption() const { return isCopied_ ? QStringLiteral("Copied") : shareTargetTitle(target_); }

// A repaint alone does not update the enabled state or the tooltip, so this has to be called
// whenever availability may have changed.
void ShareTileButton::refresh() {
    const bool available = isAvailable();
    setEnabled(available);
    setToolTip(available ? QString() : shareTargetTitle(target_) + QStringLiteral(" is not installed"));
    update();
}

QSize ShareTileButton::sizeHint() const {
    // Fixed parts add up to 12 + 32 + 7 + 12 = 63; a text height of 13.5 gives 76.5, rounded up to
    // 77 so the caption is not cut.
    const qreal height = kPaddingV + kIconSize + kSpacing + QFontMetricsF(captionFont()).height() + kPaddingV;
    return {100, static_cast<int>(std::ceil(height))};
}

// The small minimum width lets a row squeeze tiles below the hinted 100; the caption is then
// elided.
QSize ShareTileButton::minimumSizeHint() const { return {10, sizeHint().height()}; }

void ShareTileButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const bool available = isAvailable();
    painter.setOpacity(available ? 1.0 : kUnavailableOpacity);

    const QRectF bounds = rect();
    // The inset of 0.25 is half the 0.5 pen width, which keeps the whole outline inside the
    // widget.
    const QPainterPath shape = ContinuousShape::roundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), 8);
    painter.fillPath(shape, (isHovered_ && available ? Palette::fill() : Palette::surfaceRaised()).resolve(this));
    painter.setPen(QPen(Palette::border().resolve(this), 0.5));
    painter.drawPath(shape);

    const QRectF icon(bounds.center().x() - kIconSize / 2, bounds.top() + kPaddingV, kIconSize, kIconSize);
    if (target_ == ShareTarget::copyLink) {
        if (isCopied_) {
            SymbolPainter::paint(painter, icon, "checkmark", 20, Palette::green().resolve(this), QFont::Medium);
        } else {
            SymbolPainter::paint(painter, icon, "link", 20, Palette::accent().resolve(this), QFont::Medium);
        }
    } else if (const char* symbol = available ? serviceSymbol(target_) : nullptr) {
        // The rounded clip must end with the icon; without the restore it would also cut away the
        // caption drawn below.
        painter.save();
        painter.setClipPath(ContinuousShape::roundedRect(icon, 6));
        painter.fillRect(icon, Palette::accentSoft().resolve(this));
        SymbolPainter::paint(painter, icon, symbol, 18, Palette::accent().resolve(this));
        painter.restore();
    }

    painter.setFont(captionFont());
    painter.setPen((available ? Palette::textPrimary() : Palette::textTertiary()).resolve(this));
    // In a tile 100 wide the icon spans y 12 to 44, and the caption starts at y 51 with a width of
    // 92.
    const QRectF captionBox(bounds.left() + 4, icon.bottom() + kSpacing, bounds.width() - 8,
                            QFontMetricsF(captionFont()).height());
    painter.drawText(captionBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     QFontMetricsF(captionFont()).elidedText(caption(), Qt::ElideRight, captionBox.width()));
}

void ShareTileButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    isHovered_ = true;
    update();
}

void ShareTileButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    isHovered_ = false;
    update();
}

}  // namespace tandro
