/*
 * Builds the sidebar and keeps it in step with the meeting library and the recorder. The library
 * holds the search text, the selection and the meetings: user actions write to it, and its signals
 * bring the result back through refreshSearch(), rebuildList() and syncSelection(). Because
 * widgets are written in answer to signals and also emit their own, the syncing_ flag and
 * comparisons of the search text stop a change from going round in circles. The recorder's state
 * decides between the record button and the banner. The environment's callbacks may be unset and
 * are tested before a call, but the library must exist.
 */
#include "app/library_view.h"

#include "app/library_empty_view.h"
#include "app/meeting_list_delegate.h"
#include "app/meeting_list_model.h"
#include "app/meeting_list_view.h"
#include "app/recording_banner_view.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"
#include "core/design/tandro_lockup_view.h"
#include "core/design/tq_divider.h"
#include "core/design/tq_section_header.h"
#include "core/design/user_initials_view.h"
#include "core/duration_monitor.h"
#include "core/meeting_library.h"
#include "account/feedback_manager.h"
#include "views/recording_controls.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QMessageBox>
#include <QPainter>
#include <QShowEvent>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tandro {

namespace {

// A button whose label is a child widget (the lockup, the initials badge).
class WrapperButton : public QAbstractButton {
public:
    // The button takes over `content` as its child through the layout. The content ignores the
    // mouse, so that a press on it reaches the button behind it and becomes a click.
    WrapperButton(QWidget* content, QWidget* parent) : QAbstractButton(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // QAbstractButton leaves painting to its subclasses; nothing is drawn here because the child
    // widget paints itself.
    void paintEvent(QPaintEvent*) override {}
};

// The red "Record" button of the sidebar.
class RecordButton : public QAbstractButton {
public:
    explicit RecordButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Record"));
        setFixedHeight(32);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {200, 32}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::red().resolve(this));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        const QFont font = DesignFonts::system(13, QFont::DemiBold);
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
        // Dot (8), gap (6) and text are centred as one group. With a width of 200 and a text 46
        // wide, total is 60, the dot starts at x = 70 and the text at 84.
        const qreal total = 8 + 6 + textWidth;
        const qreal x = (width() - total) / 2;
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, height() / 2.0 - 4, 8, 8));
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(QRectF(x + 14, 0, textWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// A square footer button: a symbol on a filled, outlined rounded square.
class SquareButton : public QAbstractButton {
public:
    // `symbol` is kept as a bare pointer, so the string must outlive the button; the callers here
    // pass literals.
    SquareButton(const char* symbol, qreal symbolSize, DesignColor symbolColor, DesignColor background,
                 DesignColor outline, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol), symbolSize_(symbolSize), symbolColor_(std::move(symbolColor)),
          background_(std::move(background)), outline_(std::move(outline)) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(background_.resolve(this));
        p.setPen(QPen(outline_.resolve(this), 1));
        // A pen 1 wide is centred on its path. Moving the path in by half a pixel lets the line
        // fill the outermost pixels: in the 28 x 28 button it runs from 0.5 to 27.5.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        SymbolPainter::paint(p, QRectF(rect()), symbol_, symbolSize_, symbolColor_.resolve(this));
    }

private:
    const char* symbol_;
    qreal symbolSize_;
    DesignColor symbolColor_;
    DesignColor background_;
    DesignColor outline_;
};

// The search field's rounded, outlined box.
class SearchBox : public QWidget {
public:
    // The colour is asked for anew at each paint, so a change of outline needs only an update() of
    // the box.
    SearchBox(std::function<QColor()> outline, QWidget* parent) : QWidget(parent), outline_(std::move(outline)) {
        setFixedHeight(30);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Palette::surfaceRaised().resolve(this));
        p.setPen(QPen(outline_(), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }

private:
    std::function<QColor()> outline_;
};

}  // namespace

LibraryView::LibraryView(AppEnvironment env, std::function<void()> clearDictationHistory, QWidget* parent)
    : QWidget(parent), env_(std::move(env)), clearDictationHistory_(std::move(clearDictationHistory)) {
    // Taken from env_, since the `env` parameter has been moved from by now.
    MeetingLibrary& library = *env_.library;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    header_ = new QVBoxLayout;
    header_->setContentsMargins(14, 14, 14, 8);
    header_->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    lockupButton_ = new WrapperButton(new TandroLockupView(26, 17), this);
    lockupButton_->setAccessibleName(QStringLiteral("Tandro"));
    titleRow->addWidget(lockupButton_);
    titleRow->addStretch(1);
    initials_ = new UserInitialsView(28, env_.defaults);
    accountButton_ = new WrapperButton(initials_, this);
    accountButton_->setToolTip(QStringLiteral("Account & Settings"));
    titleRow->addWidget(accountButton_);
    header_->addLayout(titleRow);

    searchBox_ = new SearchBox([this] { return searchOutline(); }, this);
    auto* searchRow = new QHBoxLayout(searchBox_);
    searchRow->setContentsMargins(10, 0, 10, 0);
    searchRow->setSpacing(7);
    auto* glass = new QLabel(searchBox_);
    glass->setPixmap(SymbolPainter::pixmap("magnifyingglass", 12, Palette::textSecondary().resolve(this)));
    searchRow->addWidget(glass);
    search_ = new QLineEdit(searchBox_);
    search_->setFrame(false);
    search_->setPlaceholderText(QStringLiteral("Search meetings, transcripts\u2026"));
    search_->setFont(DesignFonts::system(12.5));
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // Set before textChanged is connected below, so taking over the library's current text does
    // not write it back.
    search_->setText(library.searchText());
    searchRow->addWidget(search_, 1);
    auto* clear = new QToolButton(searchBox_);
    clear->setIcon(SymbolPainter::icon("xmark.circle.fill", 12, Palette::textSecondary().resolve(this)));
    clear->setAutoRaise(true);
    clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    clear->setAccessibleName(QStringLiteral("Clear search"));
    clearSearch_ = clear;
    searchRow->addWidget(clearSearch_);
    header_->addWidget(searchBox_);

    recordButton_ = new RecordButton(this);
    header_->addWidget(recordButton_);
    column->addLayout(header_);
    column->addWidget(new TQDivider(this));

    // The list, or the placeholder while the library is empty.
    auto* listHost = new QWidget(this);
    listStack_ = new QStackedLayout(listHost);
    // The list lays out and paints only the rows on screen, so a library of
    // any size stays quick to show and to filter.
    model_ = new MeetingListModel(this);
    delegate_ = new MeetingListDelegate(env_.makeMeetingRow, this);
    list_ = new MeetingListView(model_, delegate_, listHost);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows draw their own selection highlight.
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; outline: none; }"));
    emptyView_ = new LibraryEmptyView(listHost);
    listStack_->addWidget(list_);
    listStack_->addWidget(emptyView_);
    column->addWidget(listHost, 1);
    column->addWidget(new TQDivider(this));

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 10, 14, 10);
    footer->setSpacing(4);
    settingsButton_ = new SquareButton("gear", 13, Palette::textSecondary(), Palette::fill(), Palette::border(), this);
    settingsButton_->setToolTip(QStringLiteral("Settings"));
    feedbackButton_ = new SquareButton("bubble.left.and.bubble.right", 11, Palette::accent(), Palette::accentSoft(),
                                       Palette::accent(), this);
    feedbackButton_->setToolTip(QStringLiteral("Send feedback (Ctrl+Alt+F)"));
    footer->addWidget(settingsButton_);
    footer->addWidget(feedbackButton_);
    footer->addStretch(1);
    column->addLayout(footer);

    // Actions.
    connect(lockupButton_, &QAbstractButton::clicked, this, [this] {
        // Clicking the lockup leaves no meeting selected; the history flag is cleared as well
        // where a callback was given.
        env_.library->setSelectedMeeting(std::nullopt);
        if (clearDictationHistory_) clearDictationHistory_();
    });
    connect(accountButton_, &QAbstractButton::clicked, this, [this] {
        track("btn-account");
        if (env_.openSettings) env_.openSettings(window());
    });
    connect(settingsButton_, &QAbstractButton::clicked, this, [this] {
        track("btn-settings");
        if (env_.openSettings) env_.openSettings(window());
    });
    connect(feedbackButton_, &QAbstractButton::clicked, this, [this] {
        track("btn-feedback");
        if (env_.feedback) env_.feedback->setShowing(true);
    });
    connect(recordButton_, &QAbstractButton::clicked, this, [this] {
        // Tracked before the recording starts, so that page() names the page as it was at the
        // click.
        track("btn-sidebar-record");
        if (env_.startRecording) env_.startRecording();
    });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // When refreshSearch() has just put the library's text into the field, both are equal and
        // the round ends here.
        if (env_.library->searchText() != text) env_.library->setSearchText(text);
    });
    // Goes through the library instead of the field; searchTextChanged then empties the field and
    // hides this button.
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] { env_.library->setSearchText(QString()); });
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // Only a move made by the user selects a meeting. While syncing_ is set the list is
        // following the library, and an invalid index means that no row is current, which must not
        // clear the library's selection.
        if (syncing_ || !current.isValid()) return;
        const Meeting* row = model_->meetingAt(current.row());
        if (!row) return;
        const QUuid id = row->id;
        // The row is only used for its id; the meeting handed on is the library's own entry. The
        // loop ends right after the call, so it does not go on over a list that the call may have
        // changed.
        for (const Meeting& meeting : env_.library->meetings()) {
            if (meeting.id == id) {
                env_.library->setSelectedMeeting(meeting);
                return;
            }
        }
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Between or below the rows indexAt() gives an invalid index, whose row is -1. Without a
        // meeting for the row no menu opens.
        const Meeting* row = model_->meetingAt(list_->indexAt(pos).row());
        if (!row) return;
        // The id is copied because menu.exec() runs an event loop of its own: the library can
        // change and the list be rebuilt while the menu is open, so `row` must not be used
        // afterwards. The meeting is looked up again by id, and nothing happens if it is gone.
        const QUuid id = row->id;
        QMenu menu(this);
        QAction* remove = menu.addAction(QStringLiteral("Delete"));
        // `pos` is in the viewport's coordinates, hence the mapping through it. A menu closed
        // without a choice returns null, which differs from `remove` and ends here too.
        if (menu.exec(list_->viewport()->mapToGlobal(pos)) != remove) return;
        for (const Meeting& meeting : env_.library->meetings()) {
            if (meeting.id == id) {
                requestDelete(meeting);
                return;
            }
        }
    });
    // Rows show their meeting's own values: a changed meeting needs a new row.
    connect(&library, &MeetingLibrary::meetingsChanged, delegate_, &MeetingListDelegate::forgetRows);
    // Connected after forgetRows: slots run in the order of their connection, so the delegate
    // forgets its rows before the list is rebuilt.
    connect(&library, &MeetingLibrary::meetingsChanged, this, &LibraryView::rebuildList);
    // Transcript matches arrive from the background search and replace the list.
    connect(&library, &MeetingLibrary::searchResultsChanged, this, &LibraryView::rebuildList);
    // The field comes first, then the list, which is regrouped for the new text.
    connect(&library, &MeetingLibrary::searchTextChanged, this, [this] {
        refreshSearch();
        rebuildList();
    });
    connect(&library, &MeetingLibrary::selectedMeetingChanged, this, &LibraryView::syncSelection);
    // Without a recorder the view stays in its idle form.
    if (env_.recorder) connect(env_.recorder, &RecordingControls::stateChanged, this, &LibraryView::refreshRecorder);

    // The signals report only later changes, so the starting state is applied by hand.
    refreshSearch();
    refreshRecorder();
    rebuildList();
}

std::string LibraryView::page() const {
    // Goes by the library's meetings, not by the rows shown: a search without a match still counts
    // as "homepage_with_recording".
    return env_.library->meetings().isEmpty() ? "homepage_empty" : "homepage_with_recording";
}

void LibraryView::track(const char* element) {
    if (env_.trackClick) env_.trackClick(page(), element);
}

void LibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimised window is
    // restored, and are not counted as a page view.
    if (!event->spontaneous() && env_.trackPageView) env_.trackPageView(page());
}

void LibraryView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::background().resolve(this));
}

QColor LibraryView::searchOutline() const {
    return env_.library->searchText().isEmpty() ? Palette::border().resolve(this) : Palette::accent().resolve(this);
}

void LibraryView::refreshSearch() {
    const QString& text = env_.library->searchText();
    // setText() would move the cursor to the end, so it is skipped while the user's own typing is
    // what changed the text.
    if (search_->text() != text) search_->setText(text);
    clearSearch_->setVisible(!text.isEmpty());
    // The outline's colour depends on whether there is a search text and is read while painting.
    searchBox_->update();
}

void LibraryView::refreshRecorder() {
    // Any state but idle counts as a running recording, so a change between two such states keeps
    // the existing banner.
    const bool idle = !env_.recorder || env_.recorder->state() == RecordingState::idle;
    recordButton_->setVisible(idle);
    emptyView_->setRecording(!idle);
    if (idle && banner_) {
        // deleteLater() keeps the banner alive until control is back in the event loop, so a state
        // change raised from one of its own handlers does not destroy it in the middle of a call.
        // hide() takes it off the screen at once, and the null pointer lets the next recording
        // create a new one.
        banner_->deleteLater();
        banner_->hide();
        banner_ = nullptr;
    } else if (!idle && !banner_) {
        // The recorder cannot be null here, since a missing one counts as idle. The shared
        // duration monitor stands in when the environment brings none.
        banner_ = new RecordingBannerView(*env_.recorder,
                                          env_.durationMonitor ? *env_.durationMonitor : DurationMonitor::shared(),
                                          env_.trackClick, this);
        header_->addWidget(banner_);
    }
}

void LibraryView::rebuildList() {
    // Only a library without meetings shows the placeholder; a search that finds nothing leaves
    // the list in place without rows.
    const bool empty = env_.library->meetings().isEmpty();
    listStack_->setCurrentWidget(empty ? static_cast<QWidget*>(emptyView_) : list_);
    // Replacing the rows can move the list's current index. The flag keeps such a move from being
    // taken for a choice by the user and written to the library.
    syncing_ = true;
    model_->setGroups(env_.library->meetings(),
                      empty ? QList<DayGroupPositions>() : env_.library->groupedPositions());
    syncing_ = false;
    // Runs after the flag is reset because syncSelection() sets and clears the same plain flag;
    // called earlier, it would end the protection too soon.
    syncSelection();
}

void LibraryView::syncSelection() {
    syncing_ = true;
    const auto& selected = env_.library->selectedMeeting();
    // A selected meeting that the search has filtered out has no row: the highlight goes, but the
    // library's selection stays. Once the search is cleared, rebuildList() comes through here
    // again and the row is highlighted once more.
    const QModelIndex index = selected ? indexFor(selected->id) : QModelIndex();
    if (index.isValid()) {
        list_->setCurrentIndex(index);
    } else {
        list_->setCurrentIndex(QModelIndex());
        // Qt keeps the current index and the selection apart, so both are cleared.
        list_->clearSelection();
    }
    syncing_ = false;
}

QModelIndex LibraryView::indexFor(const QUuid& id) const {
    const int row = model_->rowOf(id);
    return row < 0 ? QModelIndex() : model_->index(row);
}

QStringList LibraryView::sectionNames() const { return model_->sectionNames(); }

QString LibraryView::deleteMessage(const QString& title) {
    // The title is joined on, not filled in with arg(), so a "%1" within it stays as typed.
    return QStringLiteral("\"") + title + QStringLiteral("\" and all its files will be permanently removed.");
}

void LibraryView::requestDelete(const Meeting& meeting) {
    meetingToDelete_ = meeting;
    // At most one confirmation is kept: a new request discards the box still open for an earlier
    // one.
    if (deleteAlert_) deleteAlert_->deleteLater();
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete recording?"), deleteMessage(meeting.title),
                                  QMessageBox::NoButton, window());
    // Otherwise Qt guesses the format, and a title containing tags such as <b> could be rendered
    // instead of shown as typed.
    alert->setTextFormat(Qt::PlainText);
    QPushButton* remove = alert->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter and Escape both lead to Cancel; deleting takes a deliberate choice of the other
    // button.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The box deletes itself on closing, and deleteAlert_, a QPointer, then turns null by itself,
    // so deleteConfirmation() reports none open.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    deleteAlert_ = alert;
    // A copy, because open() returns at once and the answer comes later, when the caller's
    // reference may no longer be valid.
    const Meeting target = meeting;
    connect(alert, &QMessageBox::buttonClicked, this, [this, remove, target](QAbstractButton* button) {
        if (button == remove) env_.library->deleteMeeting(target);
    });
    // Shows the box modal to its window without blocking; the handler above receives the answer.
    alert->open();
}

}  // namespace tandro
