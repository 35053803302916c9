#include "app/settings_host.h"

#include "settings/settings_view.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tandro {

namespace {

void fill(QWidget* host, const SettingsEnvironment& environment) {
    host->setAttribute(Qt::WA_DeleteOnClose);
    host->setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsView([host] { host->close(); }, environment, host));
    host->setFixedSize(SettingsView::kSize);
}

}  // namespace

QDialog* SettingsHost::openSheet(QWidget* parent, const SettingsEnvironment& environment,
                                 const QList<QAction*>& actions) {
    auto* sheet = new QDialog(parent);
    fill(sheet, environment);
    // A window-modal dialog blocks its parent's shortcuts; the same actions here
    // keep them working while the sheet is in front.
    sheet->addActions(actions);
    place(sheet, parent);
    sheet->open();
    return sheet;
}

QWidget* SettingsHost::makeWindow(const SettingsEnvironment& environment, std::function<void()> quit) {
    auto* window = new QWidget(nullptr, Qt::Window);
    fill(window, environment);
    // Ctrl+Q quits from here too, also while the main window is closed.
    auto* quitAction = new QAction(QStringLiteral("Quit Tandro"), window);
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quitAction, &QAction::triggered, window, [quit = std::move(quit)] {
        if (quit) quit();
    });
    window->addAction(quitAction);
    place(window, nullptr);
    return window;
}

void SettingsHost::place(QWidget* window, const QWidget* over) {
    QScreen* screen = over ? over->screen() : window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    std::optional<QRect> overFrame;
    if (over && over->isVisible()) overFrame = over->window()->geometry();
    const QRect frame = placedFrame(window->size(), overFrame, screen->availableGeometry());
    window->setGeometry(frame);
}

QRect SettingsHost::placedFrame(QSize size, const std::optional<QRect>& over, const QRect& available) {
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(over ? over->center() : available.center());
    // The title bar sits above the content: the content starts that far below the free area's top.
    const int top = available.top() + kTitleBarAllowance;
    const int bottom = available.bottom();
    if (frame.bottom() > bottom) frame.moveBottom(bottom);
    if (frame.top() < top) frame.moveTop(top);
    if (frame.right() > available.right()) frame.moveRight(available.right());
    if (frame.left() < available.left()) frame.moveLeft(available.left());
    return frame;
}

}  // namespace tandro
