/*
 * Keeps the view of one meeting's notes in step with a file and with the meeting's live status.
 * While the tab is shown, a ticker calls loadSummary, which compares the file's stamp and path,
 * reads and parses only on a difference, and rebuilds the section widgets only when the parsed
 * sections differ. It ends in updateState, which picks the state to show. Ticks are kept here,
 * outside the section widgets, so they outlast a rebuild. Showing the tab starts the ticker and
 * hiding it stops it.
 */
#include "views/summary_tab_view.h"

#include "core/design/copy_button.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_view.h"
#include "core/meeting_library.h"
#include "views/notes_reader.h"
#include "views/processing_view.h"
#include "views/quick_notes_summary_section.h"
#include "views/ruled_bar.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <system_error>

namespace tandro {

namespace {

// Equal headings and contents, whatever the section ids.
bool sameSections(const QList<SummarySection>& a, const QList<SummarySection>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Ids are left out because each parse makes new ones; comparing them would make every read
        // look like a change.
        if (a.at(i).heading != b.at(i).heading || !(a.at(i).content == b.at(i).content)) return false;
    }
    return true;
}

}  // namespace

SummaryTabView::SummaryTabView(Meeting meeting, MeetingLibrary* library, ViewTicker::Factory tickers,
                               QWidget* parent)
    : QWidget(parent), meeting_(std::move(meeting)), library_(library), tickers_(std::move(tickers)) {
    lastStatus_ = currentMeeting().status;

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    root->addWidget(scroll_);

    auto* content = new RoundedPanel(Palette::surface());
    contentLayout_ = new QVBoxLayout(content);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);

    // The empty state.
    emptyState_ = new QWidget(content);
    emptyState_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(40, 40, 40, 40);
    empty->setSpacing(12);
    empty->addStretch(1);
    empty->addWidget(new SymbolView("sparkles", 28, Palette::textTertiary(), emptyState_), 0, Qt::AlignHCenter);
    auto* noSummary = new DesignText(QStringLiteral("No summary yet"), DesignFonts::system(14),
                                     Palette::textSecondary(), emptyState_);
    noSummary->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    empty->addWidget(noSummary, 0, Qt::AlignHCenter);
    parseFailureText_ = new DesignText(QStringLiteral("Could not parse the summary file."), DesignFonts::system(12),
                                       Palette::textTertiary(), emptyState_);
    parseFailureText_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    empty->addWidget(parseFailureText_, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    contentLayout_->addWidget(emptyState_);

    // The sections column: the copy-all bar over the body.
    sectionsColumn_ = new QWidget(content);
    sectionsColumn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(sectionsColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new RuledBar(QColor(Qt::transparent), sectionsColumn_);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(28, 10, 28, 10);
    barRow->setSpacing(8);
    barRow->addStretch(1);
    copyAllButton_ = new CopyButton([this] { return copyAllText(); }, 11, bar);
    barRow->addWidget(copyAllButton_, 0, Qt::AlignVCenter);
    auto* copyAllLabel =
        new DesignText(QStringLiteral("Copy all"), DesignFonts::system(11), Palette::textSecondary(), bar);
    copyAllLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    barRow->addWidget(copyAllLabel, 0, Qt::AlignVCenter);
    column->addWidget(bar);
    bodyLayout_ = new QVBoxLayout();
    bodyLayout_->setContentsMargins(28, 28, 28, 28);
    bodyLayout_->setSpacing(22);
    column->addLayout(bodyLayout_);
    column->addStretch(1);
    contentLayout_->addWidget(sectionsColumn_);

    if (library_) connect(library_, &MeetingLibrary::meetingsChanged, this, &SummaryTabView::refreshLiveMeeting);
    updateState();
}

Meeting SummaryTabView::currentMeeting() const {
    return currentMeetingOf(meeting_, library_, recording_);
}

void SummaryTabView::setRecordingMeetingSource(RecordingMeetingSource source) {
    recording_ = std::move(source);
    refreshLiveMeeting();
}

void SummaryTabView::setMeeting(const Meeting& meeting) {
    const bool otherMeeting = meeting.id != meeting_.id;
    const bool notesChanged = meeting.quickNotes != meeting_.quickNotes;
    meeting_ = meeting;
    if (otherMeeting) {
        actionItemStates_.clear();
        // Forgetting the stamp forces a read, even if the new meeting's file bears an equal one.
        lastStamp_.reset();
        // Taken over now, so that the next refresh does not see the switch of meeting as a status
        // change and load again.
        lastStatus_ = currentMeeting().status;
        loadSummary();
        // Restarted only if it was running, which gives the new meeting a full interval after its
        // first read; a hidden tab stays idle until it is shown.
        if (reloadTimer_) {
            stopReloadLoop();
            startReloadLoop();
        }
        return;
    }
    // Quick notes come with the meeting and not from the summary file, so loadSummary would not
    // notice this change.
    if (notesChanged) rebuildSections();
    refreshLiveMeeting();
}

void SummaryTabView::refreshLiveMeeting() {
    const MeetingStatus status = currentMeeting().status;
    // A new status may mean that a summary has just been written, so the file is checked without
    // waiting for the tick. Both branches end in updateState.
    if (status != lastStatus_) {
        lastStatus_ = status;
        loadSummary();
    } else {
        updateState();
    }
}

std::filesystem::path SummaryTabView::summaryFile() const {
    // A meeting without a folder has no notes (and never reads a file of the working directory).
    const std::filesystem::path folder = currentMeeting().folderURL;
    return folder.empty() ? std::filesystem::path() : folder / "summary.md";
}

void SummaryTabView::loadSummary() {
    const std::filesystem::path file = summaryFile();
    const FileStamp stamp = FileStamp::of(file);
    // The path counts as well as the stamp, because the meeting's folder can change and two files
    // may have equal stamps.
    if (!lastStamp_ || *lastStamp_ != stamp || lastFile_ != file) {
        lastStamp_ = stamp;
        lastFile_ = file;
        ++fileReads_;
        notes::SummaryFile result = notes::readSummaryFile(file);
        readFailed_ = result.failed;
        // Unchanged sections keep their widgets, and with them a text selection in progress, when
        // the file is rewritten with the same notes.
        if (!sameSections(result.sections, parsedSections_)) {
            parsedSections_ = std::move(result.sections);
            rebuildSections();
        }
    }
    updateState();
}

QString SummaryTabView::copyAllText() const {
    return notes::copyAllText(parsedSections_);
}

bool SummaryTabView::showsParseFailure() const {
    if (!readFailed_) return false;
    std::error_code error;
    // A missing file is no parse failure, so it must exist too. The overload with an error code
    // returns false on an error instead of throwing.
    return std::filesystem::exists(summaryFile(), error);
}

QList<SummarySectionView*> SummaryTabView::sectionViews() const {
    return sectionsColumn_->findChildren<SummarySectionView*>(Qt::FindDirectChildrenOnly);
}

void SummaryTabView::rebuildSections() {
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted. Deleting at once, rather
        // than later, keeps old views out of what sectionViews finds.
        if (QWidget* widget = item->widget()) delete widget;
        delete item;
    }
    quickNotes_ = nullptr;
    shownQuickNotes_ = meeting_.quickNotes;
    if (!meeting_.quickNotes.isEmpty()) {
        quickNotes_ = new QuickNotesSummarySection(meeting_.quickNotes, sectionsColumn_);
        bodyLayout_->addWidget(quickNotes_);
    }
    // The section widgets hold copies of the binding below. Once the tab is gone, the guard makes
    // a read give an empty map and a write do nothing.
    const QPointer<SummaryTabView> self(this);
    Binding<ActionItemStates> states{
        [self] { return self ? self->actionItemStates_ : ActionItemStates{}; },
        [self](const ActionItemStates& map) {
            if (self) self->actionItemStates_ = map;
        }};
    for (const SummarySection& section : parsedSections_) {
        bodyLayout_->addWidget(new SummarySectionView(section, states, sectionsColumn_));
    }
}

void SummaryTabView::updateState() {
    const MeetingStatus status = currentMeeting().status;
    State state = State::empty;
    // Work in progress wins over notes already parsed, so a meeting that is summarised again shows
    // the placeholder and not its old sections.
    if (status == MeetingStatus::transcribing) {
        state = State::processing;
    } else if (status == MeetingStatus::summarizing) {
        state = State::summarizing;
    } else if (!parsedSections_.isEmpty()) {
        state = State::sections;
    }
    state_ = state;

    const bool processing = state == State::processing || state == State::summarizing;
    if (processing) {
        const QString message = state == State::processing ? QStringLiteral("Processing audio")
                                                             : QStringLiteral("Summarizing notes");
        // This runs at each tick, so a view with the right message is kept; a step from
        // transcribing to summarizing, or back, replaces it.
        if (!processingView_ || processingView_->message() != message) {
            delete processingView_;
            processingView_ = new ProcessingView(message, tickers_, scroll_->widget());
            contentLayout_->insertWidget(0, processingView_);
        }
    } else if (processingView_) {
        delete processingView_;
        processingView_ = nullptr;
    }
    if (processingView_) processingView_->setVisible(processing);
    sectionsColumn_->setVisible(state == State::sections);
    emptyState_->setVisible(state == State::empty);
    // The file is looked up only in the empty state, since the left side is tested first.
    parseFailureText_->setVisible(state == State::empty && showsParseFailure());
}

void SummaryTabView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A second ticker must not join one already running, as its pointer would replace the first
    // and leave that one ticking.
    if (reloadTimer_) return;
    // Loads at once, so the first content does not wait 500 ms for a tick.
    loadSummary();
    startReloadLoop();
}

void SummaryTabView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopReloadLoop();
}

void SummaryTabView::startReloadLoop() {
    reloadTimer_ = tickers_(kReloadInterval, this);
    connect(reloadTimer_, &ViewTicker::ticked, this, &SummaryTabView::loadSummary);
    reloadTimer_->start();
}

void SummaryTabView::stopReloadLoop() {
    if (!reloadTimer_) return;
    reloadTimer_->stop();
    // Deletion waits for the event loop, so a ticker still delivering its signal stays valid. The
    // pointer is cleared at once, because showEvent and setMeeting take a non-null one to mean
    // that the loop is running.
    reloadTimer_->deleteLater();
    reloadTimer_ = nullptr;
}

}  // namespace tandro
