/*
 * Lays out a check box, an owner and a task on one line, with a due text beneath when there is
 * one. The state lives in the bound value, which the row and the box read instead of keeping a
 * copy. A click flips it through the binding and then calls `refresh`, which restyles the task and
 * repaints the box. The task's look is set only there, so a change to the value from elsewhere
 * needs that call too.
 */
#include "core/design/tq_action_item_row.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace tandro {

namespace {

// The check box: an outlined rounded square, filled with a white check mark when
// the bound value is true.
class ActionCheckBox : public QAbstractButton {
public:
    // Takes a function rather than a state, so each paint asks for the current value;
    // QAbstractButton's own checked state is not used.
    ActionCheckBox(std::function<bool()> checked, QWidget* parent)
        : QAbstractButton(parent), checked_(std::move(checked)) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(TQActionItemRow::kBoxSize, TQActionItemRow::kBoxSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool on = checked_();
        const QRectF box(0, 0, TQActionItemRow::kBoxSize, TQActionItemRow::kBoxSize);
        const QColor accent = Palette::accent().resolve(this);
        const QPainterPath shape = ContinuousShape::roundedRect(box, TQActionItemRow::kBoxRadius);
        // The outline is stroked inside the edge: a 1.5 line centred 0.75 in.
        constexpr qreal line = 1.5;
        // The radius shrinks by the same 0.75 as the box, to keep the line in step with the filled
        // shape's corners.
        const QPainterPath outline =
            ContinuousShape::roundedRect(box.adjusted(line / 2, line / 2, -line / 2, -line / 2),
                                         TQActionItemRow::kBoxRadius - line / 2);
        painter.strokePath(outline, QPen(on ? accent : Palette::borderStrong().resolve(this), line));
        // The fill covers the whole box, outline included, so the check mark has to come last.
        if (on) {
            painter.fillPath(shape, accent);
            SymbolPainter::paint(painter, box, "checkmark", 9, Qt::white, QFont::Bold);
        }
    }

private:
    std::function<bool()> checked_;
};

}  // namespace

TQActionItemRow::TQActionItemRow(QString owner, QString task, std::optional<QString> due,
                                 Binding<bool> checked, QWidget* parent)
    : QWidget(parent), checked_(std::move(checked)) {
    setAttribute(Qt::WA_TranslucentBackground);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    // The box sits 1 lower than the top of the text column.
    auto* boxColumn = new QVBoxLayout();
    boxColumn->setContentsMargins(0, 1, 0, 0);
    boxColumn->setSpacing(0);
    // The function reads the row's member through `this`; the box is the row's child and is
    // deleted with it.
    checkBox_ = new ActionCheckBox([this] { return checked_.get(); }, this);
    boxColumn->addWidget(checkBox_);
    boxColumn->addStretch();
    row->addLayout(boxColumn);

    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* line = new QHBoxLayout();
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    // The owner keeps the default label colour in both states.
    static const DesignColor label(QColor(255, 255, 255, 217), QColor(0, 0, 0, 217));
    owner_ = new DesignText(std::move(owner), DesignFonts::system(13, QFont::DemiBold), label, this);
    task_ = new DesignText(std::move(task), DesignFonts::system(13), Palette::textPrimary(), this);
    task_->setWordWrap(true);
    // The owner keeps its own width, while the task takes the rest of the line and wraps within
    // it.
    owner_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Read back from the label because the parameter has been moved from. A hidden label takes no
    // room in the layout.
    owner_->setVisible(!owner_->text().isEmpty());  // an item of nobody in particular
    line->addWidget(owner_, 0, Qt::AlignVCenter);
    line->addWidget(task_, 1, Qt::AlignVCenter);
    column->addLayout(line);
    // Without a value no label is made; an empty string would still add one.
    if (due) {
        due_ = new DesignText(*due, DesignFonts::monospaced(11), Palette::textSecondary(), this);
        column->addWidget(due_);
    }
    column->addStretch();  // keeps the lines at the top when the row is taller
    row->addLayout(column, 1);

    connect(checkBox_, &QAbstractButton::clicked, this, [this] {
        // Set before `refresh`, which reads the binding again, so the row shows what the binding
        // holds and not what the click asked for.
        checked_.set(!checked_.get());
        refresh();
    });
    // Brings the new labels in line with a value that is already true at the start.
    refresh();
}

// Works out the look from the bound value alone, so repeated calls do no harm. The box reads the
// value as it paints and needs only an update, but the task's colour and strike-out must be set.
void TQActionItemRow::refresh() {
    const bool on = checked_.get();
    task_->setColor(on ? Palette::textSecondary() : Palette::textPrimary());
    task_->setStrikeOut(on);
    checkBox_->update();
    update();
}

void TQActionItemRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Child widgets paint after their parent, so this background lies beneath the box and the
    // texts.
    painter.fillPath(ContinuousShape::roundedRect(rect(), kCornerRadius), Palette::fill().resolve(this));
}

}  // namespace tandro
