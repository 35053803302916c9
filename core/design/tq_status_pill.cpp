/*
 * Builds the pill from a dot and a word in a horizontal layout and paints the capsule behind them.
 * The word, the dot's presence and both colours come from one lookup by status: applying a status
 * pushes the foreground into the children, while painting looks up the background again. The dot
 * is held as a plain widget pointer, so the casts back to its class rely on the constructor being
 * the one place that sets it.
 */
#include "core/design/tq_status_pill.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/pulse_modifier.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tandro {

namespace {

constexpr int kDotSize = 6;

// The filled circle of the pill, coloured by the pill's status.
class PillDot : public QWidget {
public:
    explicit PillDot(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(kDotSize, kDotSize);
    }
    void setColor(const DesignColor& color) {
        color_ = color;
        update();
    }
    void setOpacity(qreal opacity) {
        if (opacity == opacity_) return;
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_.resolve(this));
        painter.drawEllipse(QRectF(0, 0, kDotSize, kDotSize));
    }

private:
    // Draws nothing visible until the pill applies its first status.
    DesignColor color_{QColor(Qt::transparent)};
    qreal opacity_ = 1.0;
};

}  // namespace

const DesignColor& TQStatusPill::standardRed() {
    static const DesignColor red(QColor(0xFF, 0x45, 0x3A), QColor(0xFF, 0x3B, 0x30));
    return red;
}

TQStatusPill::Look TQStatusPill::lookFor(MeetingStatus status) {
    switch (status) {
    case MeetingStatus::recording:
        return {QStringLiteral("Recording"), true, Palette::red(), Palette::redSoft()};
    case MeetingStatus::transcribing:
        return {QStringLiteral("Transcribing"), true, Palette::amber(), Palette::amberSoft()};
    case MeetingStatus::summarizing:
        return {QStringLiteral("Summarizing"), true, Palette::amber(), Palette::amberSoft()};
    case MeetingStatus::ready:
        return {QStringLiteral("Ready"), false, Palette::green(), Palette::greenSoft()};
    case MeetingStatus::failed:
        // Leaves the switch for the shared return below, which also catches a value outside the
        // enumeration.
        break;
    }
    return {QStringLiteral("Failed"), false, standardRed(), standardRed().withOpacity(0.12)};
}

TQStatusPill::TQStatusPill(MeetingStatus status, QWidget* parent) : QWidget(parent), status_(status) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->setSpacing(5);
    auto* dot = new PillDot(this);
    dot_ = dot;
    pulse_ = PulseModifier::apply(dot);
    word_ = new DesignText(QString(), DesignFonts::system(11, QFont::DemiBold), Palette::textPrimary(), this);
    layout->addWidget(dot_, 0, Qt::AlignVCenter);
    layout->addWidget(word_, 0, Qt::AlignVCenter);
    // Ties the pill's size to the layout's hint, so it resizes itself when the word changes or the
    // dot is hidden or shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Must come after both children exist, since it writes to them. Calling setStatus here would
    // do nothing, because status_ already holds this value.
    applyStatus();
}

void TQStatusPill::showStatus(TQStatusPill*& pill, std::optional<MeetingStatus> status, QWidget* parent,
                              const std::function<void(TQStatusPill*)>& place) {
    if (!status) {
        // Deleting null does nothing, so having neither a pill nor a status is fine. The pointer
        // is the caller's own, passed by reference, and is cleared so it does not dangle.
        delete pill;
        pill = nullptr;
    } else if (pill) {
        pill->setStatus(*status);
    } else {
        pill = new TQStatusPill(*status, parent);
        // Runs for a new pill only; later updates keep the place it was given.
        place(pill);
    }
}

void TQStatusPill::setStatus(MeetingStatus status) {
    if (status == status_) return;
    status_ = status;
    applyStatus();
}

void TQStatusPill::applyStatus() {
    const Look look = lookFor(status_);
    word_->setText(look.word);
    word_->setColor(look.foreground);
    static_cast<PillDot*>(dot_)->setColor(look.foreground);
    // A hidden widget takes no room or spacing in the layout, so the word moves to the left
    // padding.
    dot_->setVisible(look.hasDot);
    // The background belongs to the pill itself, so updating the children is not enough.
    update();
}

void TQStatusPill::setDotOpacity(qreal opacity) {
    static_cast<PillDot*>(dot_)->setOpacity(opacity);
}

QSize TQStatusPill::sizeHint() const {
    return layout()->sizeHint();
}

void TQStatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ContinuousShape::capsule(rect()), lookFor(status_).background.resolve(this));
}

}  // namespace tandro
