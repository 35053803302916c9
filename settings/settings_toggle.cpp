/*
 * Keeps a switch and one stored Boolean in step, and paints the switch. A click flips the checked
 * state, and the toggled signal writes it to the defaults; a change reported by the defaults for
 * the same key goes through reload back into the checked state. The loading_ flag separates the
 * two directions.
 */
#include "settings/settings_toggle.h"

#include "core/design/continuous_shape.h"
#include "core/design/palette.h"
#include "platform/defaults/user_defaults.h"

#include <QPainter>

namespace tandro {

SettingsToggle::SettingsToggle(UserDefaults& defaults, std::string key, bool fallback, const QString& identifier,
                               QWidget* parent)
    : QAbstractButton(parent), defaults_(defaults), key_(std::move(key)), fallback_(fallback) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(32, 18);
    if (!identifier.isEmpty()) {
        setObjectName(identifier);
        setAccessibleName(identifier);
    }
    reload();
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        // setChecked emits toggled as well. Without this test, a reload that falls back because no
        // value is stored would store the fallback.
        if (!loading_) defaults_.setBool(key_, on);
    });
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key.toStdString() == key_) reload();
    });
}

void SettingsToggle::reload() {
    loading_ = true;
    setChecked(defaults_.boolValue(key_).value_or(fallback_));
    loading_ = false;
}

void SettingsToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.fillPath(ContinuousShape::capsule(track), (isChecked() ? Palette::accent() : Palette::fill()).resolve(this));
    if (!isChecked()) {
        painter.setPen(QPen(Palette::border().resolve(this), 1));
        painter.drawPath(ContinuousShape::capsule(track));
    }
    const qreal knob = track.height() - 4;
    // The track is 31 by 17 inside the 32 by 18 widget, so the knob is 13 across. Its left edge is
    // at 2.5 when off and at 31.5 - 2 - 13 = 16.5 when on, which leaves a gap of 2 at either end.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace tandro
