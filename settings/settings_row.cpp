/*
 * Lays out one settings card and paints its background. The constructor puts the texts in a column
 * that takes the spare width, with the control to its right; paintEvent draws the card, and Qt
 * then paints these children over it.
 */
#include "settings/settings_row.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tandro {

SettingsRow::SettingsRow(const QString& label, const std::optional<QString>& description, QWidget* control,
                         QWidget* parent)
    : QWidget(parent), control_(control) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    label_ = new DesignText(label, DesignFonts::system(13, QFont::DemiBold), Palette::textPrimary());
    texts->addWidget(label_);
    if (description) {
        QLabel* detail = makeDesignLabel(*description, DesignFonts::system(11), Palette::textSecondary());
        detail->setObjectName(QStringLiteral("settings-row-description"));
        texts->addWidget(detail);
    }
    row->addLayout(texts, 1);
    // A null control gives a row of text alone. AlignTop keeps the control level with the label
    // when a long description makes the row taller.
    if (control_) row->addWidget(control_, 0, Qt::AlignTop);
}

QString SettingsRow::label() const { return label_->text(); }

void SettingsRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    painter.fillPath(ContinuousShape::roundedRect(bounds, 8), Palette::surfaceRaised().resolve(this));
    painter.setPen(QPen(Palette::border().resolve(this), 0.5));
    // The inset is half the pen's width, so the stroke is not cut off at the widget's edge: in a
    // row 200 wide the path runs from 0.25 to 199.75 and the ink from 0 to 200.
    painter.drawPath(ContinuousShape::roundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), 8));
}

}  // namespace tandro
