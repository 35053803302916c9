/*
 * Lays out and paints a strip whose buttons drive a recorder. A click is reported to the optional
 * `trackClick_` first and then passed on to the recorder; the handlers leave the view itself
 * alone. What the strip shows comes back through the recorder's `stateChanged` and the monitor's
 * `secondsChanged`, which both lead to `refresh`, so no copy of the recording's state is kept
 * here. The recorder and the monitor are held by reference and must outlive the view.
 */
#include "app/recording_banner_view.h"

#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/pulse_modifier.h"
#include "core/design/symbol_painter.h"
#include "core/duration_monitor.h"
#include "views/recording_controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdint>

namespace tandro {

namespace {

class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::red().resolve(this));
        p.drawEllipse(rect());
    }
};

QPushButton* flatButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

QString RecordingBannerView::elapsedText(double seconds) {
    // The cast drops the fraction, so a second counts once it is complete: 3725.9 becomes 3725,
    // which is 62 minutes and 5 seconds, "62:05".
    const auto t = static_cast<std::int64_t>(seconds);
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(t / 60), static_cast<long long>(t % 60));
}

RecordingBannerView::RecordingBannerView(RecordingControls& recorder, DurationMonitor& monitor,
                                         std::function<void(const std::string&, const std::string&)> trackClick,
                                         QWidget* parent)
    : QWidget(parent), recorder_(recorder), monitor_(monitor), trackClick_(std::move(trackClick)) {
    setFixedHeight(36);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    auto* dot = new Dot(this);
    PulseModifier::apply(dot);
    row->addWidget(dot);
    elapsed_ = new DesignText(elapsedText(monitor.seconds()), DesignFonts::monospaced(13, QFont::DemiBold),
                              Palette::red(), this);
    row->addWidget(elapsed_);
    row->addStretch(1);

    auto* pause = flatButton(this);
    // This colour and those in the style sheets below are resolved once, here; the dot and the
    // strip's background resolve theirs at each paint.
    pause->setIcon(SymbolPainter::icon("pause.fill", 11, Palette::textSecondary().resolve(this)));
    pause->setAccessibleName(QStringLiteral("Pause"));
    pause->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px; }"));
    pause_ = pause;
    auto* resume = flatButton(this);
    resume->setText(QStringLiteral("Resume"));
    resume->setFont(DesignFonts::system(12));
    resume->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                              .arg(Palette::accent().resolve(this).name()));
    resume_ = resume;
    auto* stop = flatButton(this);
    stop->setText(QStringLiteral("Stop"));
    stop->setFont(DesignFonts::system(12, QFont::DemiBold));
    stop->setStyleSheet(QStringLiteral("QPushButton { border: none; color: white; background: %1; border-radius: 6px;"
                                       " padding: 5px 10px; }")
                            .arg(Palette::red().resolve(this).name()));
    stop_ = stop;
    // Pause and resume share one place: `refresh` hides one of them, and a hidden widget takes no
    // room in the layout.
    row->addWidget(pause_);
    row->addWidget(resume_);
    row->addWidget(stop_);

    connect(pause_, &QAbstractButton::clicked, this, [this] {
        if (trackClick_) trackClick_(kPage, "btn-pause");
        recorder_.pause();
    });
    connect(resume_, &QAbstractButton::clicked, this, [this] {
        if (trackClick_) trackClick_(kPage, "btn-resume");
        recorder_.resume();
    });
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        if (trackClick_) trackClick_(kPage, "btn-stop");
        // The stop waits for the next turn of the event loop, so the button's click handler has
        // returned before the view sees any effect of it. The timer's context is the recorder and
        // the lambda captures nothing of the view, so the stop still runs if the strip is gone by
        // then.
        QPointer<RecordingControls> recorder(&recorder_);
        QTimer::singleShot(0, &recorder_, [recorder] {
            if (recorder) recorder->stop();
        });
    });
    connect(&recorder_, &RecordingControls::stateChanged, this, &RecordingBannerView::refresh);
    connect(&monitor_, &DurationMonitor::secondsChanged, this, &RecordingBannerView::refresh);
    // Comes last because it uses the label and both buttons; it sets the first state without
    // waiting for a signal.
    refresh();
}

void RecordingBannerView::refresh() {
    elapsed_->setText(elapsedText(monitor_.seconds()));
    const bool paused = recorder_.state() == RecordingState::paused;
    pause_->setVisible(!paused);
    resume_->setVisible(paused);
}

void RecordingBannerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor outline = Palette::red().resolve(this);
    outline.setAlphaF(0.25);
    p.setPen(QPen(outline, 1));
    p.setBrush(Palette::redSoft().resolve(this));
    // A 1-pixel pen straddles its path, so the half-pixel inset keeps the outline inside the
    // widget: at height 36 the path runs from 0.5 to 35.5 and the stroke from 0 to 36.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace tandro
