#pragma once

#include "dictation/glyph_bar.h"

#include <QPointF>

#include <array>

class QPainter;
class QWidget;

namespace tandro {

// The product glyph with live bars: the dark rounded tile, then bar 1, bar 2,
// the red dot, bar 3 and bar 4 in a centred row. While listening, the bars bob
// (each after its own delay); otherwise they rest.
class AnimatedTandroGlyphView {
public:
    // One bar's resting height (a fraction of the glyph's size) and lag.
    struct Bar {
        double ratio;
        double delay;
    };
    using Bars = std::array<Bar, 4>;

    // The bars the dictation bubble uses.
    static const Bars& bubbleBars();

    AnimatedTandroGlyphView(double size, bool isListening, Bars bars = bubbleBars());

    double size() const { return size_; }
    bool isListening() const { return isListening_; }
    GlyphBar bar(int index) const;
    // The centres of the four bars and of the dot, left to right, relative to
    // the tile's top-left corner.
    std::array<QPointF, 4> barCentres() const;
    QPointF dotCentre() const;

    // Draws the glyph with its tile's top-left corner at `origin`; the bars as
    // they stand `sinceListeningBegan` seconds into listening. `widget` gives the
    // appearance for the dot's red.
    void paint(QPainter& painter, const QPointF& origin, double sinceListeningBegan, const QWidget* widget) const;

private:
    double size_;
    bool isListening_;
    Bars bars_;
};

}  // namespace tandro
