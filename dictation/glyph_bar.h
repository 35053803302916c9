#pragma once

#include <QPointF>

class QPainter;

namespace tandro {

// One white bar of the animated glyph. At rest it stands `heightRatio` × size
// tall; while the glyph listens it bobs between that and the raised height
// (1.55 times as tall, at most 0.8 × size), starting `delay` seconds after it
// appeared, each half cycle lasting 0.45 s + `delay` (eased in and out).
class GlyphBar {
public:
    static constexpr double kWidthRatio = 0.07;
    static constexpr double kRaiseFactor = 1.55;
    static constexpr double kMaxRatio = 0.8;
    static constexpr double kBaseHalfCycle = 0.45;

    GlyphBar(double size, double heightRatio, bool isListening, double delay);

    double width() const { return kWidthRatio * size_; }
    double restingHeight() const { return heightRatio_ * size_; }
    double raisedHeight() const;
    double halfCycle() const { return kBaseHalfCycle + delay_; }

    // Whether the bar has begun to bob `sinceAppeared` seconds after it appeared.
    bool isUp(double sinceAppeared) const { return isListening_ && sinceAppeared >= delay_; }
    // How far up it stands then: 0 resting, 1 raised.
    double raiseAt(double sinceAppeared) const;
    double heightAt(double sinceAppeared) const;

    // A white capsule centred on `centre`.
    void paint(QPainter& painter, const QPointF& centre, double sinceAppeared) const;

private:
    double size_;
    double heightRatio_;
    bool isListening_;
    double delay_;
};

}  // namespace tandro
