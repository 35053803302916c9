/*
 * Shows a meeting notice as a tinted, rounded card with a symbol, a title, a wrapped detail text
 * and an optional progress bar. `setNotice` stores the new value first and then passes it to the
 * child widgets. The bar is the exception: it refers to the stored notice and reads it when
 * painting, so a repaint is enough to update it. An event filter on the detail text adjusts its
 * minimum height whenever its size changes.
 */
#include "views/meeting_notice_view.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/symbol_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tandro {

namespace {

constexpr qreal kCornerRadius = 8;
constexpr int kBarHeight = 4;

const DesignColor& toneOf(MeetingNotice::Kind kind) {
    return kind == MeetingNotice::Kind::failed ? Palette::red() : Palette::accent();
}

std::string symbolOf(MeetingNotice::Kind kind) {
    return kind == MeetingNotice::Kind::failed ? "xmark.circle.fill" : "clock";
}

// The download's bar: a track in the tone at low opacity, filled to the progress.
class ProgressStrip : public QWidget {
public:
    // Keeps a reference, not a copy: the notice must outlive the strip's painting and be changed
    // in place, as `setNotice` does by assigning to the member.
    explicit ProgressStrip(const MeetingNotice& notice, QWidget* parent) : QWidget(parent), notice_(notice) {
        setFixedHeight(kBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tone = toneOf(notice_.kind).resolve(this);
        const QRectF track = QRectF(rect());
        QColor faint = tone;
        faint.setAlphaF(0.18);
        // Half the height as radius gives round ends: 2 for the 4 pixel bar.
        painter.fillPath(ContinuousShape::roundedRect(track, track.height() / 2), faint);
        // A missing progress counts as 0 and leaves only the track. At 0.25 a 200 pixel track is
        // filled for 50 pixels.
        const double progress = std::clamp(notice_.progress.value_or(0.0), 0.0, 1.0);
        if (progress > 0) {
            const QRectF filled(track.left(), track.top(), track.width() * progress, track.height());
            painter.fillPath(ContinuousShape::roundedRect(filled, track.height() / 2), tone);
        }
    }

private:
    const MeetingNotice& notice_;
};

}  // namespace

MeetingNoticeView::MeetingNoticeView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("meetingNotice"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);

    // Built from the default `notice_`, because `setNotice` restyles the symbol only when the kind
    // differs from the stored one.
    symbol_ = new SymbolView(symbolOf(notice_.kind), 16, toneOf(notice_.kind), this);
    row->addWidget(symbol_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    title_ = new DesignText(QString(), DesignFonts::system(13, QFont::DemiBold), Palette::textPrimary(), this);
    title_->setObjectName(QStringLiteral("noticeTitle"));
    column->addWidget(title_);
    detail_ = new DesignText(QString(), DesignFonts::system(12), Palette::textSecondary(), this);
    detail_->setObjectName(QStringLiteral("noticeDetail"));
    detail_->setWordWrap(true);
    column->addWidget(detail_);
    // The width is known only once the layout has run, and a resize of the label is what reports
    // it.
    detail_->installEventFilter(this);
    bar_ = new ProgressStrip(notice_, this);
    column->addSpacing(2);
    column->addWidget(bar_);
    row->addLayout(column, 1);

    // Has to come last, since it uses the symbol, both texts and the bar. The default notice has
    // no progress, so the bar starts hidden.
    setNotice(notice_);
}

void MeetingNoticeView::setNotice(const MeetingNotice& notice) {
    // Compared before the assignment below overwrites the old kind.
    const bool kindChanged = notice.kind != notice_.kind;
    notice_ = notice;
    if (kindChanged) {
        symbol_->setSymbol(symbolOf(notice_.kind));
        symbol_->setColor(toneOf(notice_.kind));
    }
    title_->setText(notice_.title);
    detail_->setText(notice_.detail);
    // New text can wrap to another number of lines at the same width, where no resize event would
    // trigger the fit.
    fitDetailHeight();
    bar_->setVisible(notice_.progress.has_value());
    bar_->update();
    // The card's own fill and outline depend on the kind, so it is repainted along with its
    // children.
    update();
}

bool MeetingNoticeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == detail_ && event->type() == QEvent::Resize) fitDetailHeight();
    // The resize is only observed, not consumed, so the label still handles it itself.
    return QWidget::eventFilter(watched, event);
}

void MeetingNoticeView::fitDetailHeight() {
    const int needed = detail_->heightForWidth(detail_->width());
    // Setting the height only when it differs lets the chain of resize, fit and resize come to
    // rest.
    if (detail_->minimumHeight() != needed) detail_->setMinimumHeight(needed);
}

void MeetingNoticeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tone = toneOf(notice_.kind).resolve(this);
    QColor fill = tone;
    fill.setAlphaF(0.08);
    QColor stroke = tone;
    stroke.setAlphaF(0.3);
    // Half a pixel inward on each side keeps the 1 pixel outline inside the widget: at a width of
    // 100 the path runs from 0.5 to 99.5, and the pen covers 0 to 100.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = ContinuousShape::roundedRect(box, kCornerRadius);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(shape);
}

}  // namespace tandro
