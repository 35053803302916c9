#include "dictation/dictation_bubble_view.h"

#include "core/design/palette.h"
#include "dictation/animated_tandro_glyph_view.h"
#include "dictation/error_tooltip.h"
#include "dictation/glyph_bar.h"
#include "dictation/pulse_ring.h"
#include "dictation/spinner_ring.h"
#include "pipeline/transcription_error.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/save_render.h"

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QToolTip>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using Case = DictationState::Case;

void saveRender(const QImage& image, const QString& name) {
    test::saveRenderIn(QStringLiteral("dictation-renders"), image, name);
}

// The view drawn over a window-coloured backdrop, at twice the resolution.
QImage render(DictationBubbleView& view) {
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(0xF5, 0xF4, 0xF1));
    QPainter painter(&image);
    view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

// The colour at a point of the square around the bubble.
QColor at(const QImage& image, const DictationBubbleView& view, QPointF square) {
    const QPointF p = (square - view.contentBounds().topLeft()) * 2;
    return image.pixelColor(p.toPoint());
}

// How close `actual` comes to `expected` over a plain backdrop: a fraction of
// the colour distance from the backdrop (1 = exactly the colour).
double coverage(const QColor& actual, const QColor& expected) {
    const QColor backdrop(0xF5, 0xF4, 0xF1);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const int full = distance(expected, backdrop);
    return full == 0 ? 1.0 : 1.0 - static_cast<double>(distance(actual, expected)) / full;
}

TEST(GlyphBar, BobsBetweenRestingAndRaisedHeightsAfterItsDelayOnlyWhileListening) {
    const double size = 0.68 * 48;
    const double raised[] = {0.527, 0.8, 0.8, 0.527};  // the two middle bars hit the cap
    const AnimatedTandroGlyphView glyph(size, true);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const GlyphBar bar = glyph.bar(i);
        const auto& spec = AnimatedTandroGlyphView::bubbleBars()[static_cast<std::size_t>(i)];
        EXPECT_NEAR(bar.restingHeight(), spec.ratio * size, 1e-9);
        EXPECT_NEAR(bar.raisedHeight(), raised[i] * size, 1e-3 * size);
        EXPECT_NEAR(bar.halfCycle(), 0.45 + spec.delay, 1e-12);
        EXPECT_EQ(bar.raiseAt(spec.delay - 0.01), 0.0);
        EXPECT_NEAR(bar.raiseAt(spec.delay + bar.halfCycle() / 2), 0.5, 1e-6);
        EXPECT_NEAR(bar.raiseAt(spec.delay + bar.halfCycle()), 1.0, 1e-6);
        EXPECT_NEAR(bar.raiseAt(spec.delay + 2 * bar.halfCycle()), 0.0, 1e-6);
        EXPECT_NEAR(bar.heightAt(spec.delay + 3 * bar.halfCycle()), bar.raisedHeight(), 1e-6);
    }
    const AnimatedTandroGlyphView resting(size, false);
    for (double t : {0.0, 0.3, 1.0, 7.5}) EXPECT_EQ(resting.bar(1).heightAt(t), resting.bar(1).restingHeight());
}

TEST(PulseRing, RipplesFromTheBubbleAfterItsDelayAndStaysInsideThePanel) {
    const PulseRing second(0.8, 48, Palette::accent());
    EXPECT_EQ(second.frameAt(0.5).scale, 1.0);
    EXPECT_EQ(second.frameAt(0.5).opacity, 0.55);
    const PulseRing first(0, 48, Palette::accent());
    EXPECT_EQ(first.side(), 60);
    EXPECT_NEAR(first.frameAt(0).opacity, 0.55, 1e-9);
    // Eased out: more than half grown half-way through the cycle.
    EXPECT_GT(first.frameAt(0.8).scale, 1.25);
    const auto full = first.frameAt(1.6 - 1e-9);
    EXPECT_NEAR(full.scale, 1.5, 1e-6);
    EXPECT_NEAR(full.opacity, 0.0, 1e-6);
    EXPECT_NEAR(first.frameAt(1.6).scale, 1.0, 1e-9);  // and again from the start
    // At full size (90 points) the ring still fits the 96-point panel.
    const QRectF square(0, 0, 96, 96);
    EXPECT_TRUE(square.contains(first.boundsAt(square.center(), 1.6 - 1e-9)));
}

TEST(SpinnerRing, TurnsOnceEvery85Hundredths) {
    const SpinnerRing spinner(40.32, Palette::accent());
    EXPECT_EQ(spinner.angleAt(0), 0);
    EXPECT_NEAR(spinner.angleAt(0.425), 180, 1e-9);
    EXPECT_NEAR(spinner.angleAt(0.85 + 0.2125), 90, 1e-9);
}

TEST(DictationBubbleRules, LookHelpAndTapPerState) {
    const struct {
        DictationState state;
        double borderWidth;
        double bubbleOpacity;
        double glyphOpacity;
        bool rings, spinner, tooltip;
        const char* help;
        BubbleTapAction tap;
    } cases[] = {
        {DictationState::idle(), 1.0, 0.78, 1, false, false, false, "", BubbleTapAction::start},
        {DictationState::listening(), 1.0, 1, 1, true, false, false, "Tap to stop dictation", BubbleTapAction::stop},
        {DictationState::processing(), 1.0, 1, 1, false, true, false, "", BubbleTapAction::stop},
        {DictationState::polishing(), 1.0, 1, 1, false, true, false, "", BubbleTapAction::stop},
        {DictationState::error("No input device"), 1.5, 1, 0.5, false, false, true, "", BubbleTapAction::start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.state));
        const auto look = DictationBubbleView::look(c.state.kind);
        EXPECT_EQ(look.borderWidth, c.borderWidth);
        EXPECT_EQ(look.bubbleOpacity, c.bubbleOpacity);
        EXPECT_EQ(look.glyphOpacity, c.glyphOpacity);
        EXPECT_EQ(look.rings, c.rings);
        EXPECT_EQ(look.spinner, c.spinner);
        EXPECT_EQ(look.tooltip, c.tooltip);
        EXPECT_EQ(DictationBubbleView::helpText(c.state.kind), c.help);
        EXPECT_EQ(DictationBubbleView::tapAction(c.state), c.tap);
    }
    EXPECT_EQ(DictationBubbleView::look(Case::error).border.resolve(nullptr), Palette::red().resolve(nullptr));
}

// The note over a failed bubble: a start that failed for want of the speech model
// follows the model; every other failure keeps its fixed note.
TEST(DictationBubbleRules, NoteForEachFailureAndWhereTheSpeechModelStands) {
    const std::string missing = TranscriptionError::description(TranscriptionError::Code::modelMissing).toStdString();
    const std::string downloading =
        TranscriptionError::description(TranscriptionError::Code::modelDownloading).toStdString();
    const QString failed = QStringLiteral("Download failed. Check your connection.");
    const DictationModelStatus nothing;
    const DictationModelStatus at42{true, 0.429, false, std::nullopt};
    const DictationModelStatus arrived{false, 0, true, std::nullopt};
    const DictationModelStatus broken{false, 0, false, failed};
    const struct {
        const char* name;
        DictationState state;
        DictationModelStatus model;
        const char* note;
    } cases[] = {
        {"listening", DictationState::listening(), at42, ""},
        {"idle", DictationState::idle(), at42, ""},
        {"another failure", DictationState::error("Speech recognizer is not available on this device."), at42,
         "Speech recognizer is not available on this device."},
        {"a failure without words", DictationState::error(""), nothing, "Microphone unavailable"},
        {"downloading, download running", DictationState::error(downloading), at42,
         "Downloading the speech model\u2026 42 %"},
        {"missing, download running", DictationState::error(missing), at42,
         "Downloading the speech model\u2026 42 %"},
        {"downloading, not started yet", DictationState::error(downloading), nothing,
         "No speech model is on this computer yet."},
        {"missing, nothing downloading", DictationState::error(missing), nothing,
         "No speech model is on this computer yet."},
        {"the download failed", DictationState::error(downloading), broken, "Download failed. Check your connection."},
        {"the model arrived", DictationState::error(downloading), arrived, "The speech model is ready. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bubbleNote(c.state, c.model).toStdString(), c.note);
    }
}

class DictationBubbleViewTest : public ::testing::Test {
protected:
    DictationBubbleViewTest() { view.setClock([this] { return now; }); }

    void enter(const DictationState& state, std::chrono::milliseconds after = 0ms) {
        view.setState(state);
        now += after;
        view.refresh();
        view.resize(view.sizeHint());
    }

    QApplication& app = test::qtApp();  // before any widget
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000s;
    DictationBubbleView view;
};

TEST_F(DictationBubbleViewTest, EachStateIsDrawnWithItsParts) {
    const QColor accent = Palette::accent().resolve(&view);
    const QColor red = Palette::red().resolve(&view);
    const QPointF centre(48, 48);

    saveRender(render(view), "bubble-idle");

    enter(DictationState::listening(), 300ms);
    QImage image = render(view);
    saveRender(image, "bubble-listening");
    // The first ring has started to grow beyond 60 points; the second still rests at 60.
    EXPECT_GT(coverage(at(image, view, centre + QPointF(29, 0)), accent), 0.25);
    now += 400ms;
    saveRender(render(view), "bubble-listening-later");

    enter(DictationState::processing(), 400ms);
    image = render(view);
    saveRender(image, "bubble-processing");
    // The rings are gone; the arc runs clockwise from three o'clock over three
    // quarters, so after 0.4 s (170 degrees of turn) it covers the top but not
    // the bottom right.
    EXPECT_LT(coverage(at(image, view, centre + QPointF(29, 0)), accent), 0.05);
    const double r = 0.84 * 48 / 2;
    const auto onArc = [&](double degreesClockwise) {
        const double a = degreesClockwise * M_PI / 180;
        return at(image, view, centre + QPointF(r * std::cos(a), r * std::sin(a)));
    };
    const double turned = 360.0 * 0.4 / 0.85;
    EXPECT_GT(coverage(onArc(turned + 135), accent), 0.5);
    EXPECT_LT(coverage(onArc(turned + 315), accent), 0.2);

    enter(DictationState::polishing(), 300ms);
    saveRender(render(view), "bubble-polishing");

    enter(DictationState::error("No microphone"), 300ms);
    image = render(view);
    saveRender(image, "bubble-error");
    EXPECT_GT(coverage(at(image, view, centre + QPointF(23.3, 0)), red), 0.6);
}

TEST_F(DictationBubbleViewTest, FromListeningToProcessingTheRingsFadeAsTheSpinnerFadesIn) {
    const QColor accent = Palette::accent().resolve(&view);
    // The strongest ring colour anywhere in the band the rings sweep.
    const auto ringCoverage = [&](const QImage& image) {
        double strongest = 0;
        for (double radius = 31; radius <= 46; radius += 0.5) {
            for (int degrees = 0; degrees < 360; degrees += 15) {
                const double a = degrees * M_PI / 180;
                const QPointF p(48 + radius * std::cos(a), 48 + radius * std::sin(a));
                // The accent's blue cast: the backdrop and the grey shadow have none.
                const QColor c = at(image, view, p);
                const double tint = (c.blue() - c.red() + 4) / double(accent.blue() - accent.red() + 4);
                strongest = std::max(strongest, tint);
            }
        }
        return strongest;
    };
    // A point a quarter of the way along the arc after `turned` seconds of turning.
    const auto arcCoverage = [&](const QImage& image, double turned) {
        const double a = (360.0 * turned / 0.85 + 67.5) * M_PI / 180;
        return coverage(at(image, view, QPointF(48 + 20.16 * std::cos(a), 48 + 20.16 * std::sin(a))), accent);
    };

    enter(DictationState::listening(), 1000ms);
    const double ringsListening = ringCoverage(render(view));
    EXPECT_GT(ringsListening, 0.3);

    enter(DictationState::processing(), 100ms);
    QImage image = render(view);
    saveRender(image, "bubble-listening-to-processing-half-way");
    EXPECT_GT(ringCoverage(image), 0.05);
    EXPECT_LT(ringCoverage(image), ringsListening);
    EXPECT_GT(arcCoverage(image, 0.1), 0.25);
    EXPECT_LT(arcCoverage(image, 0.1), 0.8);

    now += 150ms;
    view.refresh();
    image = render(view);
    EXPECT_LT(ringCoverage(image), 0.02);
    EXPECT_GT(arcCoverage(image, 0.25), 0.8);
    EXPECT_TRUE(view.isAnimating());  // the arc keeps turning

    enter(DictationState::idle(), 200ms);
    EXPECT_FALSE(view.isAnimating());
}

TEST_F(DictationBubbleViewTest, TheErrorNoteLiesInsideTheDrawnAreaAndKeepsWithinItsLimits) {
    EXPECT_EQ(view.contentBounds(), QRectF(0, 0, 96, 96));
    enter(DictationState::error(""), 300ms);  // the note without words: "Microphone unavailable"
    const QRectF note = view.tooltipRect();
    EXPECT_GT(note.width(), 96);  // wider than the panel's square
    EXPECT_LT(note.top(), 0);     // and reaching above it
    EXPECT_TRUE(view.contentBounds().contains(note));
    EXPECT_NEAR(note.center().y(), 48 - 52, 1e-9);
    // The note's text shows in the drawing.
    const QImage image = render(view);
    EXPECT_GT(coverage(at(image, view, note.topLeft() + QPointF(8, note.height() / 2)),
                       Palette::textPrimary().resolve(&view)),
              0.9);

    // At the right edge of the screen the note moves left to stay on it.
    view.setTooltipLimits(QRectF(-500, -500, 500 + 96 + 24, 1000));
    EXPECT_LE(view.tooltipRect().right(), 96 + 24);
    EXPECT_TRUE(view.contentBounds().contains(view.tooltipRect()));
    view.resize(view.sizeHint());
    saveRender(render(view), "bubble-error-at-screen-edge");

    // Once the state moves on and the fade is over, the drawing is the square again.
    enter(DictationState::listening(), 250ms);
    EXPECT_EQ(view.contentBounds(), QRectF(0, 0, 96, 96));
}

// The note's box fits its text and is drawn with it; the note of the failure
// stays as it was while it fades out.
TEST_F(DictationBubbleViewTest, TheNoteFollowsTheSpeechModelAndFitsItsText) {
    const std::string downloading =
        TranscriptionError::description(TranscriptionError::Code::modelDownloading).toStdString();
    enter(DictationState::error(""), 300ms);
    EXPECT_EQ(view.noteText(), "Microphone unavailable");
    const double plainWidth = view.tooltipRect().width();

    view.setModelStatus({true, 0.42, false, std::nullopt});
    EXPECT_EQ(view.noteText(), "Microphone unavailable");  // this failure has nothing to do with the model
    enter(DictationState::error(downloading), 300ms);
    EXPECT_EQ(view.noteText(), "Downloading the speech model\u2026 42 %");
    EXPECT_GT(view.tooltipRect().width(), plainWidth);
    EXPECT_TRUE(view.contentBounds().contains(view.tooltipRect()));
    EXPECT_EQ(view.tooltipRect().width(), ErrorTooltip::boxSize(view.noteText()).width());
    const QImage image = render(view);
    saveRender(image, "bubble-model-downloading");
    const QRectF note = view.tooltipRect();
    EXPECT_GT(coverage(at(image, view, QPointF(note.right() - 4, note.center().y())),
                       Palette::textPrimary().resolve(&view)),
              0.9);

    view.setModelStatus({true, 0.87, false, std::nullopt});
    EXPECT_EQ(view.noteText(), "Downloading the speech model\u2026 87 %");
    view.setModelStatus({false, 0, true, std::nullopt});
    EXPECT_EQ(view.noteText(), "The speech model is ready. Try again.");

    // The next session starts: the note fades out as it was.
    enter(DictationState::listening(), 50ms);
    view.setModelStatus({true, 0.1, false, std::nullopt});
    EXPECT_EQ(view.noteText(), "The speech model is ready. Try again.");
}

TEST_F(DictationBubbleViewTest, TheHelpShowsOverTheListeningBubbleOnly) {
    view.resize(view.sizeHint());
    view.show();
    const auto askForHelp = [&](QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, view.mapToGlobal(at));
        QApplication::sendEvent(&view, &help);
    };
    const QPoint centre = view.bubbleRect().center().toPoint();

    askForHelp(centre);
    EXPECT_FALSE(QToolTip::isVisible());  // idle: no help

    enter(DictationState::listening());
    askForHelp(QPoint(2, 2));  // beside the bubble
    EXPECT_FALSE(QToolTip::isVisible());
    askForHelp(centre);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Tap to stop dictation");
    QToolTip::hideText();
    view.hide();
}

}  // namespace
}  // namespace tandro
