/*
 * Shows the settings window's content: a sidebar of sections beside a scrolling page that holds a
 * header and one section's pane. A click on a row goes to setSelectedSection, which updates
 * selected_, repaints the rows and calls showSection to replace the pane. The page's size is
 * managed by hand in relayoutPage, which runs after a pane change, after a resize and when the
 * page's layout asks for it. Page views are reported on the first show and on each change of
 * section.
 */
#include "settings/settings_view.h"

#include "core/design/painted_button.h"
#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"
#include "core/design/tq_divider.h"
#include "settings/settings_content_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tandro {

namespace {

// A plain area filled with one palette colour.
class FilledArea : public QWidget {
public:
    explicit FilledArea(const DesignColor& color) : color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), color_.resolve(this));
    }

private:
    DesignColor color_;
};

// One section of the sidebar: symbol and title, highlighted when selected.
class SidebarRow : public QAbstractButton {
public:
    // The row keeps a pointer to the view's selected_ and reads it while painting, so a new
    // selection needs a repaint but no call to tell the row its state.
    SidebarRow(SettingsSection section, const SettingsSection* selected) : section_(section), selected_(selected) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_TranslucentBackground);
        setObjectName(QStringLiteral("sidebar-") + identifier(section));
        setAccessibleName(title(section));
        setText(title(section));
    }

    QSize sizeHint() const override {
        // Measured in the heavier font of the selected state, so the height does not change with
        // the selection. The width of 184 is the sidebar's 200 less its two margins of 8.
        const QFontMetrics metrics(DesignFonts::system(12.5, QFont::DemiBold));
        return {184, std::max(18, metrics.height()) + 14};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool isSelected = *selected_ == section_;
        const QRectF bounds = rect();
        if (isSelected) painter.fillPath(ContinuousShape::roundedRect(bounds, 6), Palette::accentSoft().resolve(this));
        const QColor ink = (isSelected ? Palette::accent() : Palette::textSecondary()).resolve(this);
        const QRectF symbolBox(10, 7, 18, bounds.height() - 14);
        SymbolPainter::paint(painter, symbolBox, symbolName(section_), 13, ink);
        painter.setFont(DesignFonts::system(12.5, isSelected ? QFont::DemiBold : QFont::Normal));
        painter.setPen(ink);
        // The symbol box ends at 28 and the text starts at 37. In a row 184 wide the text gets 184
        // - 28 - 19 = 137 and ends at 174, which leaves 10 free on the right.
        painter.drawText(QRectF(symbolBox.right() + 9, 0, bounds.width() - symbolBox.right() - 19, bounds.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    SettingsSection section_;
    const SettingsSection* selected_;
};

}  // namespace

// The order matters towards the end: showSection fills the title, the page and the scroll area, so
// these must exist before it is called.
SettingsView::SettingsView(std::function<void()> dismiss, SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)), env_(std::move(environment)) {
    setFixedSize(kSize);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    sidebar_ = new FilledArea(Palette::background());
    sidebar_->setFixedWidth(200);
    auto* rows = new QVBoxLayout(sidebar_);
    rows->setContentsMargins(8, 14, 8, 0);
    rows->setSpacing(1);
    for (SettingsSection section : listedSettingsSections()) {
        auto* button = new SidebarRow(section, &selected_);
        connect(button, &QAbstractButton::clicked, this, [this, section] { setSelectedSection(section); });
        rows->addWidget(button);
    }
    rows->addStretch(1);
    row->addWidget(sidebar_);

    auto* rule = new TQDivider;
    rule->setFixedWidth(1);
    rule->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    row->addWidget(rule);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // The page is sized here, not by the scroll area: as wide as the viewport and
    // as tall as its content needs at that width.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went could change the viewport's width, and with it the height the
    // wrapped texts need.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* page = new FilledArea(Palette::surface());
    page_ = new QVBoxLayout(page);
    page_->setContentsMargins(28, 24, 28, 24);
    page_->setSpacing(20);
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->setContentsMargins(0, 0, 0, 4);
    title_ = new DesignText(QString(), DesignFonts::system(18, QFont::DemiBold), Palette::textPrimary());
    title_->setObjectName(QStringLiteral("settings-title"));
    subtitle_ = new DesignText(QString(), DesignFonts::system(12), Palette::textSecondary());
    header->addWidget(title_);
    header->addWidget(subtitle_);
    page_->addLayout(header);
    // The stretch stays last and takes up spare height, so a short pane sits right under the
    // header.
    page_->addStretch(1);
    scroll_->setWidget(page);
    page->installEventFilter(this);
    row->addWidget(scroll_, 1);

    close_ = new PaintedButton(QSize(22, 22), [](QPainter& painter, const QRectF& bounds, const QWidget* button) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::fill().resolve(button));
        painter.drawEllipse(bounds);
        SymbolPainter::paint(painter, bounds, "xmark", 11, Palette::textSecondary().resolve(button), QFont::DemiBold);
    }, this);
    close_->setFixedSize(22, 22);
    close_->setToolTip(QStringLiteral("Close"));
    close_->setAccessibleName(QStringLiteral("Close"));
    close_->setObjectName(QStringLiteral("settings-close"));
    // The button is in no layout, so it is placed by hand, 14 from the top and right edges.
    // width() is already final because setFixedSize ran first. raise() then puts the button above
    // the scroll area, which covers the same corner.
    close_->move(width() - 14 - 22, 14);
    close_->raise();
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (dismiss_) dismiss_();
    });

    showSection();
}

// Rows are found by the object name SidebarRow gives itself. The result is null for a section
// without a row, such as speakers.
QAbstractButton* SettingsView::sidebarRow(SettingsSection section) const {
    return sidebar_->findChild<QAbstractButton*>(QStringLiteral("sidebar-") + identifier(section));
}

void SettingsView::setSelectedSection(SettingsSection section) {
    // Choosing the current section again neither rebuilds its pane nor reports another page view.
    if (section == selected_) return;
    selected_ = section;
    sidebar_->update();
    // Both the row that loses the highlight and the one that gains it have to be painted again.
    for (QWidget* child : sidebar_->findChildren<QWidget*>()) child->update();
    showSection();
    if (env_.trackPageView) env_.trackPageView(identifier(selected_).toStdString());
}

void SettingsView::showSection() {
    title_->setText(title(selected_));
    subtitle_->setText(subtitle(selected_));
    if (content_) {
        page_->removeWidget(content_);
        content_->hide();
        // Deletion waits for the event loop, so a handler of the old pane that may still be
        // running can finish. Hiding it first takes it off the screen at once.
        content_->deleteLater();
    }
    content_ = new SettingsContentView(selected_, env_);
    // Index 1 lies between the header at 0 and the closing stretch.
    page_->insertWidget(1, content_);
    // A layout skips hidden widgets, and a new child starts hidden, so the pane must be shown
    // before relayoutPage measures the page.
    content_->show();
    relayoutPage();
    scroll_->verticalScrollBar()->setValue(0);
}

// Gives the page the viewport's width and the larger of the needed height and the viewport's. With
// a viewport 600 high, a need of 900 gives 900 and scrolls, while a need of 300 gives 600, so the
// page's colour fills the view.
void SettingsView::relayoutPage() {
    QWidget* page = scroll_->widget();
    const int width = scroll_->viewport()->width();
    QLayout* layout = page->layout();
    layout->activate();
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    page->setFixedSize(width, std::max(needed, scroll_->viewport()->height()));
}

// A LayoutRequest reaches the page when something in it changes its size needs, for example a text
// that grows. The scroll area does not resize the page, so relayoutPage has to. The call is queued
// because a filter runs before the page handles the event itself, and the event is passed on so
// that the layout still gets it.
bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (scroll_ && watched == scroll_->widget() && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &SettingsView::relayoutPage, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// The viewport can change size along with the view, and the page does not follow by itself.
void SettingsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayoutPage();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Counts the opening page once: hiding the view and showing it again reports nothing more, and
    // a view that is built but not shown does not report it.
    if (shown_) return;
    shown_ = true;
    if (env_.trackPageView) env_.trackPageView(identifier(selected_).toStdString());
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Palette::surface().resolve(this));
}

}  // namespace tandro
