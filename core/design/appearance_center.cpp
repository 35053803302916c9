/*
 * Keeps one appearance for the process and stores a window's override as a property on the window
 * itself, so the override goes away with the window. Both setters schedule repaints and then emit
 * the change signal; painting code asks for the result through appearanceOf.
 */
#include "core/design/appearance_center.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace tandro {

namespace {
// Dynamic property on a top-level widget holding its override (an int of Appearance).
constexpr const char* kWindowAppearanceProperty = "tandroAppearance";

void repaintAll() {
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
}
}  // namespace

AppearanceCenter& AppearanceCenter::shared() {
    static auto* center = new AppearanceCenter();  // lives for the process
    return *center;
}

AppearanceCenter::AppearanceCenter(QObject* parent) : QObject(parent) {}

void AppearanceCenter::setAppearance(Appearance appearance) {
    if (appearance_ == appearance) return;
    appearance_ = appearance;
    repaintAll();
    emit changed();
}

void AppearanceCenter::setWindowAppearance(QWidget* window, std::optional<Appearance> appearance) {
    if (!window) return;
    // Moves from a child to its top-level widget, the same place appearanceOf looks.
    window = window->window();
    // Setting an invalid QVariant removes a dynamic property, so an empty appearance makes the
    // window follow the process again.
    window->setProperty(kWindowAppearanceProperty,
                        appearance ? QVariant(static_cast<int>(*appearance)) : QVariant());
    window->update();
    for (QWidget* child : window->findChildren<QWidget*>()) child->update();
    emit changed();
}

Appearance AppearanceCenter::appearanceOf(const QWidget* widget) const {
    if (!widget) return appearance_;
    const QVariant value = widget->window()->property(kWindowAppearanceProperty);
    if (value.isValid()) return static_cast<Appearance>(value.toInt());
    return appearance_;
}

}  // namespace tandro
