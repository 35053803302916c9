/*
 * Shows the history as a scrolling list grouped by day, or a hint when there is nothing to show.
 * The view keeps no list of its own to edit: deletions go to the history service, whose
 * entriesChanged signal leads back to rebuild, which makes the widgets anew. Rows are built in
 * batches as the user scrolls, with nextGroup_ and nextEntry_ marking where the next batch goes
 * on. A separate header lies over the list and is moved and relabelled on scrolling, resizing and
 * rebuilding to show the day at the top.
 */
#include "dictation/dictation_history_view.h"

#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/symbol_view.h"
#include "core/design/tq_divider.h"
#include "dictation/dictation_entry_row.h"
#include "dictation/dictation_history_service.h"
#include "dictation/trigger_key_text.h"
#include "platform/defaults/user_defaults.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tandro {

namespace {

// A widget with a hairline laid over its bottom edge (it takes no room).
class BottomRuled : public QWidget {
public:
    explicit BottomRuled(QWidget* parent = nullptr) : QWidget(parent), divider_(new TQDivider(this)) {}

    void setFill(std::optional<DesignColor> fill) { fill_ = std::move(fill); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The divider is in no layout, so it is placed by hand at each resize, and raised above
        // children added after it.
        divider_->setGeometry(0, height() - divider_->height(), width(), divider_->height());
        divider_->raise();
    }
    void paintEvent(QPaintEvent*) override {
        if (!fill_) return;
        QPainter painter(this);
        painter.fillRect(rect(), fill_->resolve(this));
    }

private:
    TQDivider* divider_;
    std::optional<DesignColor> fill_;
};

// A plain text button: just its label.
class TextButton : public QAbstractButton {
public:
    TextButton(const QString& text, QFont font, DesignColor color, QWidget* parent = nullptr)
        : QAbstractButton(parent), font_(std::move(font)), color_(std::move(color)) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(font_);
        // toSize rounds to the nearest pixel and may round down; the two extra pixels make up for
        // it. An advance of 50.4 becomes 50, then 52.
        return QSizeF(metrics.horizontalAdvance(text()), metrics.height()).toSize() + QSize(2, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font_);
        QColor color = color_.resolve(this);
        // While pressed, the label is drawn at 60 percent of its colour's own opacity.
        if (isDown()) color.setAlphaF(color.alphaF() * 0.6f);
        painter.setPen(color);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QFont font_;
    DesignColor color_;
};

// A day's header: the day in upper case on the pane's colour, ruled below.
BottomRuled* makeSectionHeader(const QString& day, DesignText** textOut = nullptr) {
    // Made without a parent: the caller must put it in a layout or give it a parent, which then
    // owns it.
    auto* header = new BottomRuled;
    header->setFill(Palette::surface());
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(28, 8, 28, 8);
    auto* text = new DesignText(day.toUpper(), DesignFonts::system(10.5, QFont::Bold), Palette::textSecondary());
    text->setTracking(0.4);
    layout->addWidget(text, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addStretch(1);
    if (textOut) *textOut = text;
    return header;
}

// A hairline with 28 points of room before it.
QWidget* makeRowDivider() {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(28, 0, 0, 0);
    layout->addWidget(new TQDivider);
    return holder;
}

}  // namespace

// Null for the history or the formatters selects the application's shared one. Objects passed in
// are used for as long as the view lives, by its signal handlers and by rows built later, so they
// must outlive it.
DictationHistoryView::DictationHistoryView(DictationHistoryService* history, const DictationDateFormatters* formatters,
                                           QWidget* parent)
    : QWidget(parent),
      history_(history ? history : &DictationHistoryService::shared()),
      formatters_(formatters ? formatters : &DictationDateFormatters::shared()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: title and count, then "Clear All" while there is something to clear.
    auto* header = new BottomRuled;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(28, 16, 28, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new DesignText(QStringLiteral("Dictation History"), DesignFonts::system(14, QFont::DemiBold),
                                     Palette::textPrimary()));
    // Left empty here; rebuild fills in the count.
    count_ = new DesignText(QString(), DesignFonts::system(11), Palette::textSecondary());
    titles->addWidget(count_);
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    clearAll_ = new TextButton(QStringLiteral("Clear All"), DesignFonts::system(12), Palette::textSecondary());
    connect(clearAll_, &QAbstractButton::clicked, this, &DictationHistoryView::requestClearAll);
    headerRow->addWidget(clearAll_, 0, Qt::AlignVCenter);
    column->addWidget(header);

    auto* bodyHolder = new QWidget;
    body_ = new QStackedLayout(bodyHolder);
    column->addWidget(bodyHolder, 1);

    // Empty state.
    emptyState_ = new QWidget;
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(10);
    empty->addStretch(1);
    empty->addWidget(new SymbolView("keyboard", 32, Palette::textTertiary()), 0, Qt::AlignHCenter);
    empty->addWidget(new DesignText(QStringLiteral("No dictations yet"), DesignFonts::system(14, QFont::Medium),
                                    Palette::textSecondary()),
                     0, Qt::AlignHCenter);
    empty->addWidget(new DesignText(withTriggerKey(QStringLiteral("Double-tap %1 to start dictating in any app"),
                                                   UserDefaults::standard()),
                                    DesignFonts::system(12), Palette::textTertiary()),
                     0, Qt::AlignHCenter);
    empty->addStretch(1);
    body_->addWidget(emptyState_);

    // The list.
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    // The viewport can change width without the view getting an event of its own, for instance
    // when the vertical scroll bar appears, so its resizes are watched.
    scroll_->viewport()->installEventFilter(this);
    body_->addWidget(scroll_);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &DictationHistoryView::scrolled);

    // The header of the day at the top of the list, kept in place over the rows.
    pinned_ = makeSectionHeader(QString(), &pinnedText_);
    // As a child of the viewport and not of the list, the header stays put while the rows scroll,
    // and it survives the replacement of the list in rebuild.
    pinned_->setParent(scroll_->viewport());
    pinned_->hide();

    connect(history_, &DictationHistoryService::entriesChanged, this, &DictationHistoryView::rebuild);
    // The signal only reports later changes, so the first list is built by a direct call.
    rebuild();
}

void DictationHistoryView::rebuild() {
    const std::vector<DictationEntry>& entries = history_->entries();
    count_->setText(countText());
    clearAll_->setVisible(!entries.empty());

    // Read before the vector is cleared; it sets how many rows are built again below.
    const std::size_t previousRows = rows_.size();
    // These hold pointers into the old list and are emptied before that list is taken out. Should
    // taking it out move the scroll bar, scrolled finds no group left to build and no section to
    // pin.
    sections_.clear();
    rows_.clear();
    groups_.clear();
    // Saved now, because the bar's range goes with the old list.
    const int scrollValue = scroll_->verticalScrollBar()->value();
    // The old rows go later: this may run inside one of their own button clicks.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    list_ = nullptr;
    listLayout_ = nullptr;

    if (entries.empty()) {
        // list_ stays null on this path, so hasMoreRows answers false whatever the batch position
        // still says.
        body_->setCurrentWidget(emptyState_);
        pinned_->hide();
        return;
    }

    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 20);
    listLayout_->setSpacing(0);
    // The stretch stays the last item. It takes up the spare height when the rows do not fill the
    // pane, so they keep to the top.
    listLayout_->addStretch(1);
    // The groups hold their own copies of the entries, from which later batches are built without
    // asking the service again.
    groups_ = groupDictationsByDay(entries, [this](const QDateTime& date) { return formatters_->dayText(date); });
    nextGroup_ = 0;
    nextEntry_ = 0;
    // As many rows as were there before, so the place in the list is kept.
    appendRows(std::max(kRowBatch, previousRows));
    // The scroll area takes ownership of the list here, after the layout and the first rows are in
    // it.
    scroll_->setWidget(list_);
    list_->setAutoFillBackground(false);  // the pane's colour shows below the last day
    body_->setCurrentWidget(scroll_);
    // The bar holds the value to its range, so a list that has become shorter ends up at its new
    // end at most.
    scroll_->verticalScrollBar()->setValue(scrollValue);
    pinned_->show();
    pinned_->raise();
    updatePinnedHeader();
}

// Goes on from where the last call stopped, and counts entries only, not headers or dividers. With
// days of 3 and 5 entries and a count of 4, it builds the first header and its 3 rows, then the
// second header and 1 row, and stops at nextGroup_ 1, nextEntry_ 1. The next call starts with the
// second entry of that day and adds no header, because nextEntry_ is not 0. Each group must hold
// at least one entry, since the first is read without a check.
void DictationHistoryView::appendRows(std::size_t count) {
    std::size_t added = 0;
    while (added < count && nextGroup_ < groups_.size()) {
        const DictationDayGroup& group = groups_[nextGroup_];
        const int at = listLayout_->count() - 1;  // before the closing stretch
        if (nextEntry_ == 0) {
            QWidget* header = makeSectionHeader(group.day);
            listLayout_->insertWidget(at, header);
            sections_.emplace_back(header, group.day);
        }
        const DictationEntry& entry = group.entries[nextEntry_];
        // The callback keeps the id by value. A position would go stale once other entries are
        // added or removed.
        const QUuid id = entry.id;
        auto* row = new DictationEntryRow(entry, [this, id] { deleteEntry(id); }, *formatters_);
        // The position is worked out afresh, because a header may just have moved the stretch one
        // place down.
        listLayout_->insertWidget(listLayout_->count() - 1, row);
        listLayout_->insertWidget(listLayout_->count() - 1, makeRowDivider());
        rows_.push_back(row);
        ++added;
        if (++nextEntry_ == group.entries.size()) {
            ++nextGroup_;
            nextEntry_ = 0;
        }
    }
}

bool DictationHistoryView::hasMoreRows() const {
    return list_ && nextGroup_ < groups_.size();
}

void DictationHistoryView::scrolled(int value) {
    // Near the end of what is built: build the next rows.
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Building starts one viewport height before the end: with a maximum of 2000 and a viewport of
    // 600, from a value of 1400 on. The added rows lengthen the list, so the limit moves further
    // down with each batch.
    if (hasMoreRows() && value >= bar->maximum() - scroll_->viewport()->height()) appendRows(kRowBatch);
    updatePinnedHeader();
}

void DictationHistoryView::updatePinnedHeader() {
    // Besides an empty history, this covers a viewport resize while the constructor is still
    // running, before pinned_ exists.
    if (sections_.empty()) return;
    const int top = scroll_->verticalScrollBar()->value();
    // The last section whose header has reached the top.
    std::size_t current = 0;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        // Sections are stored from top to bottom, so the last match wins. If no header has reached
        // the top yet, the first day stays chosen.
        if (sections_[i].first->y() <= top) current = i;
    }
    pinnedText_->setText(sections_[current].second.toUpper());
    pinned_->adjustSize();
    const int height = pinned_->sizeHint().height();
    int y = 0;
    // The next day's header pushes the pinned one up as it arrives.
    if (current + 1 < sections_.size()) {
        const int nextTop = sections_[current + 1].first->y() - top;
        // With a pinned height of 29 and the next header 20 below the top, y is 20 - 29 = -9, so
        // the two just touch. While the next header is 29 or more away, y stays 0. Once it reaches
        // the top it is the current section itself and y returns to 0.
        y = std::min(0, nextTop - height);
    }
    pinned_->setGeometry(0, y, scroll_->viewport()->width(), height);
    // The label shows the day in upper case; the property keeps it as the formatter wrote it, for
    // pinnedDay.
    pinned_->setProperty("day", sections_[current].second);
}

bool DictationHistoryView::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: it goes on to the base class, and the viewport still handles it.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) updatePinnedHeader();
    return QWidget::eventFilter(watched, event);
}

QString DictationHistoryView::pinnedDay() const {
    // isVisibleTo asks whether the header would show if this view did, so the answer does not
    // depend on the window being open. The cast is there because the function takes a non-const
    // pointer.
    return pinned_->isVisibleTo(const_cast<DictationHistoryView*>(this)) ? pinned_->property("day").toString()
                                                                          : QString();
}

void DictationHistoryView::deleteEntry(const QUuid& id) {
    // The service hands out a const reference, so the deletion works on a copy. setEntries then
    // runs rebuild through the signal before save is reached; the row whose button was clicked
    // lives on until control returns to the event loop.
    std::vector<DictationEntry> entries = history_->entries();
    std::erase_if(entries, [&id](const DictationEntry& entry) { return entry.id == id; });
    history_->setEntries(std::move(entries));
    history_->save();
}

void DictationHistoryView::clearAll() {
    // The view turns to the empty state through the signal, before the empty list is written.
    history_->setEntries({});
    history_->save();
}

void DictationHistoryView::requestClearAll() {
    // open below does not block, so a second click could arrive while the question is still up;
    // one box at a time is kept.
    if (confirm_) return;
    confirm_ = new QMessageBox(this);
    confirm_->setWindowTitle(QStringLiteral("Clear all dictation history?"));
    confirm_->setText(QStringLiteral("Clear all dictation history?"));
    confirm_->setInformativeText(QStringLiteral("This cannot be undone."));
    confirm_->setIcon(QMessageBox::NoIcon);
    QPushButton* clear = confirm_->addButton(QStringLiteral("Clear All"), QMessageBox::DestructiveRole);
    QPushButton* cancel = confirm_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel answers both Return and Escape, so clearing takes a deliberate choice of the other
    // button.
    confirm_->setDefaultButton(cancel);
    confirm_->setEscapeButton(cancel);
    confirm_->setWindowModality(Qt::WindowModal);
    connect(confirm_, &QMessageBox::finished, this, [this, clear] {
        QMessageBox* box = confirm_;
        // Reset first, so the question can be asked again whatever the clearing sets off.
        confirm_ = nullptr;
        // Closing the box in another way than by this button leaves the history as it is.
        if (box->clickedButton() == clear) clearAll();
        // The box is still emitting its own signal here, so it must not be deleted at once.
        box->deleteLater();
    });
    confirm_->open();
}

QString DictationHistoryView::countText() const {
    return dictationCountText(static_cast<std::int64_t>(history_->entries().size()));
}

bool DictationHistoryView::showsEmptyState() const {
    return body_->currentWidget() == emptyState_;
}

QStringList DictationHistoryView::sectionDays() const {
    QStringList days;
    // Holds the days built so far; days further down join as scrolling builds their rows.
    for (const auto& [header, day] : sections_) days << day;
    return days;
}

std::vector<DictationEntryRow*> DictationHistoryView::rows() const {
    // Likewise only the rows built so far, as pointers that are valid until the next rebuild hands
    // their list over for deletion.
    return rows_;
}

void DictationHistoryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Paints the background for the whole pane; the list and the viewport have their own fill
    // turned off, so this colour shows through them.
    painter.fillRect(rect(), Palette::surface().resolve(this));
}

}  // namespace tandro
