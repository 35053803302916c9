/*
 * Builds and paints a small fixed-width card with three answers, and counts down while it is on
 * screen. The constructor lays out the texts and buttons and connects the clicks; each answer is
 * passed on to the ShareService, so the card keeps no answer of its own. Showing the card
 * schedules one automatic snooze, and hiding or destroying the card cancels it. These steps are
 * linked by cancelAutoDismiss_, which holds the cancel function while a countdown is pending.
 */
#include "account/share_toast_view.h"

#include "core/design/button_style.h"
#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_text.h"
#include "core/design/painted_button.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"
#include "core/design/symbol_view.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace tandro {

namespace {

// The returned function can still be called after the task has run, because the QPointer turns
// null once the timer is deleted.
std::function<void()> scheduleWithTimer(std::chrono::milliseconds delay, std::function<void()> task) {
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    QPointer<QTimer> guard(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, task = std::move(task)] {
        // Deletion is deferred to the event loop, so this lambda, which belongs to the timer's
        // connection, stays alive while the task runs.
        timer->deleteLater();
        task();
    });
    timer->start(delay);
    return [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
}

}  // namespace

// A null service means the shared one, and an empty schedule means scheduleWithTimer. The service
// is kept by reference, so it must outlive the card.
ShareToastView::ShareToastView(ShareService* service, Schedule schedule, QWidget* parent)
    : QWidget(parent),
      service_(service ? *service : ShareService::shared()),
      schedule_(schedule ? std::move(schedule) : Schedule(scheduleWithTimer)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(kWidth);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(0.12 * 255)));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* sparkles = new SymbolView("sparkles", 12, Palette::accent());
    sparkles->setTopPadding(1);
    top->addWidget(sparkles, 0, Qt::AlignTop);
    top->addWidget(new DesignText(QStringLiteral("Loved this summary?"), DesignFonts::system(12, QFont::DemiBold),
                                  Palette::textPrimary()),
                   0, Qt::AlignTop);
    top->addStretch(1);
    auto* dismiss = new PaintedButton(QSize(16, 16), [](QPainter& painter, const QRectF& bounds, const QWidget* b) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::fill().resolve(b));
        painter.drawEllipse(bounds);
        SymbolPainter::paint(painter, bounds, "xmark", 9, Palette::textSecondary().resolve(b), QFont::Bold);
    });
    dismiss->setObjectName(QStringLiteral("toast-dismiss"));
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    connect(dismiss, &QAbstractButton::clicked, this, &ShareToastView::snooze);
    top->addWidget(dismiss, 0, Qt::AlignTop);
    stack->addLayout(top);

    stack->addWidget(makeDesignLabel(QStringLiteral("Share tandro with a friend — anywhere you'd send a link."),
                                     DesignFonts::system(12), Palette::textSecondary()));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    const QFont notNowFont = DesignFonts::system(12, QFont::Medium);
    const QString notNowText = QStringLiteral("Not now");
    // The button is sized from the text's own metrics, rounded up to whole pixels so that the text
    // fits: an advance of 40.3 plus 2 gives a width of 43.
    auto* notNowButton = new PaintedButton(
        QSize(static_cast<int>(std::ceil(QFontMetricsF(notNowFont).horizontalAdvance(notNowText) + 2)),
              static_cast<int>(std::ceil(QFontMetricsF(notNowFont).height()))),
        [notNowFont, notNowText](QPainter& painter, const QRectF& bounds, const QWidget* b) {
            painter.setFont(notNowFont);
            painter.setPen(Palette::textSecondary().resolve(b));
            painter.drawText(bounds, Qt::AlignCenter, notNowText);
        });
    notNowButton->setObjectName(QStringLiteral("toast-not-now"));
    connect(notNowButton, &QAbstractButton::clicked, this, &ShareToastView::notNow);
    actions->addWidget(notNowButton);
    actions->addStretch(1);
    auto* shareButton = new QPushButton(QStringLiteral("Share"));
    shareButton->setObjectName(QStringLiteral("toast-share"));
    ButtonStyle::apply(shareButton, ButtonStyle::Variant::primary);
    connect(shareButton, &QPushButton::clicked, this, &ShareToastView::share);
    actions->addWidget(shareButton);
    stack->addLayout(actions);
}

ShareToastView::~ShareToastView() { stopTimer(); }

void ShareToastView::share() { service_.openSharePopover(); }

void ShareToastView::notNow() {
    // The lasting answer is stored before hiding, so it is already recorded when anything reacts
    // to the card going away.
    service_.defaults().setBool(ShareService::kToastSeenKey, true);
    service_.hideToast();
}

void ShareToastView::snooze() { service_.snoozeToast(); }

void ShareToastView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show event restarts the countdown at its full length instead of leaving two
    // running.
    stopTimer();
    // The guard turns a late call into a no-op if the card is already gone.
    QPointer<ShareToastView> self(this);
    cancelAutoDismiss_ = schedule_(kAutoDismiss, [self] {
        if (!self) return;
        // Cleared first because this countdown is used up: if snoozing hides the card, hideEvent
        // then finds nothing to cancel.
        self->cancelAutoDismiss_ = nullptr;
        self->service_.snoozeToast();
    });
}

void ShareToastView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopTimer();
}

void ShareToastView::stopTimer() {
    if (cancelAutoDismiss_) {
        // Moved out and cleared before the call, so a re-entrant stopTimer cannot cancel twice.
        auto cancel = std::move(cancelAutoDismiss_);
        cancelAutoDismiss_ = nullptr;
        cancel();
    }
}

void ShareToastView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    painter.fillPath(ContinuousShape::roundedRect(bounds, 12), Palette::surfaceRaised().resolve(this));
    painter.setPen(QPen(Palette::border().resolve(this), 0.5));
    // The pen is 0.5 wide and centred on its path, so an inset of half that, 0.25, keeps the whole
    // line inside the widget.
    painter.drawPath(ContinuousShape::roundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), 12));
}

}  // namespace tandro
