#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tandro {

// The recording drawn as a row of bars whose played part is coloured, with a
// thumb at the playback position and the time under the pointer while it hovers
// or drags. A click or a drag anywhere seeks: `onSeek` gets the fraction 0...1
// on every change of the drag. It draws what it is given and owns no playback.
class WaveformScrubber : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 96;
    static constexpr qreal kBarSpacing = 2;
    static constexpr qreal kMinimumBarHeight = 4;
    static constexpr qreal kThumbSize = 14;
    static constexpr qreal kLabelInset = 20;
    // The widget reaches this far beyond the control left, right and below, so
    // the thumb at either end and at the bottom is drawn whole.
    static constexpr int kOverhang = 8;

    using SeekHandler = std::function<void(double fraction)>;

    WaveformScrubber(double progress, double duration, std::vector<double> heights, SeekHandler onSeek,
                     int barCount = 120, QWidget* parent = nullptr);

    void setProgress(double progress);
    double progress() const { return progress_; }
    void setDuration(double duration);
    double duration() const { return duration_; }
    void setHeights(std::vector<double> heights);
    const std::vector<double>& heights() const { return heights_; }
    int barCount() const { return barCount_; }
    std::optional<double> hoverProgress() const { return hoverProgress_; }

    // "mm:ss" of `fraction` × `duration`, truncated to whole seconds; minutes go past 59.
    static QString hoverLabel(double fraction, double duration);
    // Bar k counts as played once the progress has passed its start.
    static bool isBarPlayed(int k, double progress, int barCount);
    // Bar k's rectangle in a control of `size`: equal widths and 2-point gaps
    // fill the width; the height is 0.85 × the control's times the bar's height
    // (at least 4), centred vertically. A bar without a height draws at 4.
    static QRectF barRect(int k, QSizeF size, const std::vector<double>& heights, int barCount);
    // The fraction under horizontal position `x` of a control `width` wide, clamped to 0...1.
    static double fractionAt(qreal x, qreal width);
    // Where the hover label's centre sits: never closer than 20 to either end.
    static qreal hoverLabelCenterX(double fraction, qreal width);

    // The control's own size: the widget without its overhang.
    QSizeF controlSize() const;
    // A widget position in the control's own coordinates.
    QPointF toControl(QPointF widgetPoint) const;

    // The pointer handlers, in the control's own coordinates.
    void handleDrag(QPointF location);
    void endDrag();
    void handleHover(std::optional<QPointF> location);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    double progress_;
    double duration_;
    std::vector<double> heights_;
    SeekHandler onSeek_;
    int barCount_;
    std::optional<double> hoverProgress_;
    bool dragging_ = false;
};

}  // namespace tandro
