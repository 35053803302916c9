#pragma once

#include "core/design/binding.h"

#include <QObject>
#include <QString>
#include <QWidget>

namespace tandro {

class FocusStealingTextField;

// A single-line text input bound two-way to a caller's text: every edit by the
// user is written through the binding at once; `refresh()` brings a text set
// from outside into the field (leaving the caret alone when nothing differs).
// System font at 13 points in `Palette::textPrimary`, the placeholder in the
// tertiary colour, no frame, no background, no focus ring, text inset 12 from
// both sides.
class NativeTextField : public QWidget {
    Q_OBJECT

public:
    // Writes the field's text into the binding after each edit by the user;
    // programmatic changes of the field are not reported.
    class Coordinator : public QObject {
    public:
        Coordinator(Binding<QString> text, QObject* parent);
        void controlTextDidChange(QObject* sender);
        const Binding<QString>& text() const { return text_; }

    private:
        Binding<QString> text_;
    };

    NativeTextField(QString placeholder, Binding<QString> text, QWidget* parent = nullptr);

    const QString& placeholder() const { return placeholder_; }
    void setPlaceholder(const QString& placeholder);

    // Re-reads the binding and the colours: sets the field's text when it differs
    // from the bound value, then re-applies text colour and placeholder.
    void refresh();

    FocusStealingTextField* field() const { return field_; }

    QSize sizeHint() const override;

private:
    void applyLook();

    QString placeholder_;
    Coordinator* coordinator_;
    FocusStealingTextField* field_;
};

}  // namespace tandro
