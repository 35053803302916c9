#pragma once

#include "core/design/binding.h"

#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace tandro {

class DesignText;

// One action item: a 16 × 16 check box (accent when checked, strong border when
// not) beside a column of the owner (13 semibold), the task (13, struck through
// in the secondary colour when checked) and the optional due date (11,
// monospaced), on `Palette::fill` in a rounded rectangle of radius 6. Clicking
// the box flips the caller's `checked` value.
class TQActionItemRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBoxSize = 16;
    static constexpr qreal kBoxRadius = 4;
    static constexpr qreal kCornerRadius = 6;

    TQActionItemRow(QString owner, QString task, std::optional<QString> due, Binding<bool> checked,
                    QWidget* parent = nullptr);

    bool isChecked() const { return checked_.get(); }
    // Redraws from the caller's value (call after changing it from outside).
    void refresh();

    QAbstractButton* checkBox() const { return checkBox_; }
    DesignText* ownerText() const { return owner_; }
    DesignText* taskText() const { return task_; }
    DesignText* dueText() const { return due_; }  // null without a due date

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Binding<bool> checked_;
    QAbstractButton* checkBox_;
    DesignText* owner_;
    DesignText* task_;
    DesignText* due_ = nullptr;
};

}  // namespace tandro
