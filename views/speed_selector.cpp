/*
 * Shows the playback speeds as a row of buttons that only take clicks, while the row itself paints
 * them all. The chosen rate is not stored here: a click writes it through the binding, and the
 * next paint asks each segment, which reads the binding again. A change made to the binding
 * elsewhere therefore shows at the next repaint, as nothing here listens for one.
 */
#include "views/speed_selector.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tandro {

namespace {

// One speed's segment: a button the size of its label (11 points monospaced,
// padded 8 by 5). The row paints it, so the row's rounded clip and outline
// cover the selected segment too.
class SpeedSegment : public QAbstractButton {
public:
    SpeedSegment(PlaybackRate rate, std::function<bool()> isSelected, QWidget* parent)
        : QAbstractButton(parent), isSelected_(std::move(isSelected)) {
        setText(playbackRateLabel(rate));
        setAttribute(Qt::WA_TranslucentBackground);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        // Measured in the heavier face of a selected label, whichever segment is selected, so that
        // selecting one does not shift its neighbours. A label 20.3 wide gives 36.3, rounded up to
        // 37.
        const QFontMetricsF metrics(font(true));
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 16)),
                     static_cast<int>(std::ceil(metrics.height() + 10)));
    }

    bool isSelected() const { return isSelected_(); }
    static QFont font(bool selected) { return DesignFonts::monospaced(11, selected ? QFont::DemiBold : QFont::Normal); }

protected:
    // QAbstractButton leaves this pure virtual, so it needs a body; an empty one keeps the segment
    // from drawing over the row's picture.
    void paintEvent(QPaintEvent*) override {}

private:
    std::function<bool()> isSelected_;
};

}  // namespace

SpeedSelector::SpeedSelector(Binding<PlaybackRate> selected, ChangeHandler onChange, QWidget* parent)
    : QWidget(parent), selected_(std::move(selected)), onChange_(std::move(onChange)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (std::size_t i = 0; i < kAllPlaybackRates.size(); ++i) {
        const PlaybackRate rate = kAllPlaybackRates[i];
        auto* segment = new SpeedSegment(rate, [this, rate] { return selected_.get() == rate; }, this);
        connect(segment, &QAbstractButton::clicked, this, [this, rate] { select(rate); });
        row->addWidget(segment, 0, Qt::AlignVCenter);
        segments_[i] = segment;
    }
}

void SpeedSelector::select(PlaybackRate rate) {
    // The binding is written first, so both the repaint and the handler see the new rate.
    selected_.set(rate);
    update();
    if (onChange_) onChange_(rate);
}

QAbstractButton* SpeedSelector::segment(PlaybackRate rate) const {
    for (std::size_t i = 0; i < kAllPlaybackRates.size(); ++i) {
        if (kAllPlaybackRates[i] == rate) return segments_[i];
    }
    return nullptr;
}

void SpeedSelector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QPainterPath shape = ContinuousShape::roundedRect(bounds, 6);
    painter.fillPath(shape, Palette::fill().resolve(this));
    painter.save();
    // Keeps the square fill of a selected end segment inside the rounded corners.
    painter.setClipPath(shape);
    for (QAbstractButton* button : segments_) {
        // The cast holds because the constructor puts nothing but SpeedSegment objects in the
        // array.
        auto* segment = static_cast<SpeedSegment*>(button);
        const bool selected = segment->isSelected();
        const QRect area = segment->geometry();
        if (selected) painter.fillRect(area, Palette::textPrimary().resolve(this));
        painter.setFont(SpeedSegment::font(selected));
        painter.setPen((selected ? Palette::surface() : Palette::textSecondary()).resolve(this));
        painter.drawText(area, Qt::AlignCenter, segment->text());
    }
    painter.restore();
    painter.strokePath(ContinuousShape::roundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 5.5),
                       QPen(Palette::border().resolve(this), 1));
}

}  // namespace tandro
