#pragma once

#include <QObject>

#include <optional>

class QWidget;

namespace tandro {

// The two looks every colour of the design system has a value for.
enum class Appearance { light, dark };

// Which appearance each window draws in. The process has one appearance (the
// application forces light at launch); a window may override it for itself.
// Design views resolve their colours at paint time from the appearance of the
// window that draws them and repaint on `changed`, so switching appearance
// updates everything on screen without rebuilding any view.
//
// Main thread only.
class AppearanceCenter : public QObject {
    Q_OBJECT

public:
    static AppearanceCenter& shared();

    explicit AppearanceCenter(QObject* parent = nullptr);

    Appearance appearance() const { return appearance_; }
    // Sets the process's appearance (every window without an override follows).
    void setAppearance(Appearance appearance);

    // Overrides the appearance of `window` (a top-level widget); nothing removes
    // the override so the window follows the process again.
    void setWindowAppearance(QWidget* window, std::optional<Appearance> appearance);

    // The appearance `widget` draws in: its window's override, else the process's.
    // A null widget answers the process's appearance.
    Appearance appearanceOf(const QWidget* widget) const;

signals:
    // Emitted after the process's appearance or a window's override changed.
    void changed();

private:
    Appearance appearance_ = Appearance::light;
};

}  // namespace tandro
