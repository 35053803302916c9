/*
 * Builds a tray icon and its menu, and passes each chosen entry to the matching callback in
 * `actions_`, where an empty one makes the entry do nothing.
 */
#include "app/status_item.h"

#include "core/design/symbol_painter.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tandro {

StatusItem::StatusItem(Actions actions, QObject* parent) : QObject(parent), actions_(std::move(actions)) {
    // Has no parent, since a QMenu accepts only a widget as one and this is a plain QObject;
    // `setContextMenu` does not take ownership either, so the destructor deletes it.
    menu_ = new QMenu;
    QAction* open = menu_->addAction(QStringLiteral("Open Tandro"));
    menu_->addSeparator();
    QAction* share = menu_->addAction(QStringLiteral("Share Tandro\u2026"));
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Tandro"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(open, &QAction::triggered, this, [this] {
        if (actions_.openMainWindow) actions_.openMainWindow();
    });
    connect(share, &QAction::triggered, this, [this] {
        if (actions_.shareTandro) actions_.shareTandro();
    });
    connect(quit, &QAction::triggered, this, [this] {
        if (actions_.quit) actions_.quit();
    });

    tray_ = new QSystemTrayIcon(this);
    tray_->setIcon(SymbolPainter::icon("mic.circle", 22, QColor(48, 48, 52)));
    tray_->setToolTip(QStringLiteral("Tandro"));
    tray_->setContextMenu(menu_);
    // A click opens the menu as well, like the status items of other desktops.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click is handled here; the context-menu request is served by
        // `setContextMenu`.
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    // Checked once, at construction.
    if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

StatusItem::~StatusItem() { delete menu_; }

}  // namespace tandro
