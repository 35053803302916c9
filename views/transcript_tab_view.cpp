/*
 * Shows a meeting's transcript as styled text and keeps it in step with the file, the notes, the
 * search and the meeting's status. loadTranscript() fills entries_, buildTranscriptText() filters
 * them and turns them into runs, and applyTextToView() writes the runs into the text view.
 * updateState() then picks the one page to show. The entries come from meeting_, while the status
 * comes from currentMeeting(), which may be a newer copy. The reload ticker exists only between a
 * show event and the next hide event.
 */
#include "views/transcript_tab_view.h"

#include "core/design/appearance_center.h"
#include "core/design/copy_button.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/pulse_modifier.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_button.h"
#include "core/design/symbol_view.h"
#include "core/meeting_library.h"
#include "views/activity_indicator.h"
#include "views/processing_view.h"
#include "views/ruled_bar.h"
#include "views/transcript_reader.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QVBoxLayout>

#include <system_error>

namespace tandro {

namespace {

// A vertical hairline in the border colour.
class VerticalDivider : public QWidget {
public:
    VerticalDivider(int height, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(1, height);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Half a logical pixel is one device pixel on a display with a scale of 2. The widget
        // itself stays 1 wide, as widget sizes are whole numbers.
        painter.fillRect(QRectF(0, 0, 0.5, height()), Palette::border().resolve(this));
    }
};

// The transcript's scrolling text with the badge floating above its bottom edge.
class TranscriptPane : public QWidget {
public:
    explicit TranscriptPane(QWidget* parent) : QWidget(parent) {}
    QWidget* badge = nullptr;

    // The badge is in no layout, because it overlaps the text, so it has to be placed again
    // whenever the pane's size or the badge's visibility changes. In a pane of 600 by 400 a badge
    // of 130 by 30 lands at x = 235, y = 356.
    void placeBadge() {
        // The pane is created before its badge, so it must cope with having none.
        if (!badge) return;
        const QSize size = badge->sizeHint();
        badge->setGeometry((width() - size.width()) / 2, height() - 14 - size.height(), size.width(), size.height());
        badge->raise();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeBadge();
    }
};

// The colours are resolved for the current appearance and fixed in the returned format. Text
// already inserted keeps its old colours until applyTextToView() runs again.
QTextCharFormat formatFor(TranscriptTextRun::Style style, const QWidget* widget) {
    using Style = TranscriptTextRun::Style;
    QTextCharFormat format;
    switch (style) {
        case Style::speechLabel:
        case Style::noteLabel:
            format.setFont(DesignFonts::monospaced(11));
            format.setForeground((style == Style::noteLabel ? Palette::amber() : Palette::accent()).resolve(widget));
            break;
        case Style::noteText:
            format.setFont(DesignFonts::system(12.5, QFont::Medium));
            format.setForeground(Palette::amber().resolve(widget));
            break;
        case Style::speechText:
            // No colour is set here, so speech takes the Text colour of the view's palette, which
            // applyTextToView() sets.
            format.setFont(DesignFonts::system(13));
            break;
        case Style::separator:
            break;
    }
    return format;
}

}  // namespace

TranscriptTabView::TranscriptTabView(Meeting meeting, MeetingLibrary* library, ViewTicker::Factory tickers,
                                     QWidget* parent)
    : QWidget(parent), meeting_(std::move(meeting)), library_(library), tickers_(std::move(tickers)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The search bar.
    auto* bar = new RuledBar(Palette::fill(), this);
    bar->setFixedHeight(30);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    barRow->setSpacing(7);
    barRow->addWidget(new SymbolView("magnifyingglass", 11, Palette::textSecondary(), bar), 0, Qt::AlignVCenter);
    searchField_ = new QLineEdit(bar);
    searchField_->setFrame(false);
    searchField_->setAttribute(Qt::WA_TranslucentBackground);
    searchField_->setPlaceholderText(QStringLiteral("Search in transcript\u2026"));
    searchField_->setFont(DesignFonts::system(12.5));
    searchField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    barRow->addWidget(searchField_, 1, Qt::AlignVCenter);
    clearButton_ = new SymbolButton("xmark.circle.fill", 11, Palette::textSecondary(), bar);
    clearButton_->setToolTip(QStringLiteral("Clear search"));
    barRow->addWidget(clearButton_, 0, Qt::AlignVCenter);
    copyDivider_ = new VerticalDivider(14, bar);
    barRow->addWidget(copyDivider_, 0, Qt::AlignVCenter);
    // The button gets a function instead of a string, so it holds no copy of the text that a
    // reload would make stale.
    copyButton_ = new CopyButton([this] { return copyText(); }, 11, bar);
    barRow->addWidget(copyButton_, 0, Qt::AlignVCenter);
    root->addWidget(bar);
    // textEdited reports only what the user types, so the setText() call in setSearchText() does
    // not come back through this connection.
    connect(searchField_, &QLineEdit::textEdited, this, &TranscriptTabView::setSearchText);
    connect(clearButton_, &QAbstractButton::clicked, this, &TranscriptTabView::clearSearch);

    auto* content = new RoundedPanel(Palette::surface(), 0, this);
    // The pages are stacked in this layout and updateState() keeps one visible; two visible pages
    // would share the height.
    contentLayout_ = new QVBoxLayout(content);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);
    root->addWidget(content, 1);

    // The live waiting placeholder.
    waitingView_ = new QWidget(content);
    auto* waiting = new QVBoxLayout(waitingView_);
    waiting->setSpacing(10);
    waiting->addStretch(1);
    auto* waveform = new SymbolView("waveform", 28, Palette::red().withOpacity(0.6), waitingView_);
    PulseModifier::apply(waveform);
    waiting->addWidget(waveform, 0, Qt::AlignHCenter);
    auto* waitingTitle = new DesignText(QStringLiteral("Transcript appears here as the meeting progresses"),
                                        DesignFonts::system(13), Palette::textSecondary(), waitingView_);
    waitingTitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    waiting->addWidget(waitingTitle, 0, Qt::AlignHCenter);
    auto* waitingHint = new DesignText(QStringLiteral("First words arrive after the first few seconds"),
                                       DesignFonts::system(11), Palette::textTertiary(), waitingView_);
    waitingHint->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    waiting->addWidget(waitingHint, 0, Qt::AlignHCenter);
    waiting->addStretch(1);
    contentLayout_->addWidget(waitingView_);

    // The transcript.
    auto* pane = new TranscriptPane(content);
    transcriptPane_ = pane;
    auto* paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    textView_ = new QTextEdit(pane);
    textView_->setReadOnly(true);
    // Set after setReadOnly(), which chooses interaction flags of its own and would replace these.
    textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The space around the text comes from the root frame's margins in applyTextToView() instead.
    textView_->document()->setDocumentMargin(0);
    paneLayout->addWidget(textView_);
    badge_ = new RoundedPanel(Palette::surface().withOpacity(0.8), 0, pane);
    badge_->setCapsule(true);
    badge_->setBorder(Palette::accent().withOpacity(0.25), 1);
    auto* badgeRow = new QHBoxLayout(badge_);
    badgeRow->setContentsMargins(14, 7, 14, 7);
    badgeRow->setSpacing(6);
    // The small spinner (16 points) at 0.7 of its size.
    badgeRow->addWidget(new ActivityIndicator(16 * 0.7, Palette::accent(), badge_), 0, Qt::AlignVCenter);
    auto* badgeText = new DesignText(QStringLiteral("Transcribing\u2026"), DesignFonts::system(12, QFont::Medium),
                                     Palette::accent(), badge_);
    badgeText->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    badgeRow->addWidget(badgeText, 0, Qt::AlignVCenter);
    // From here on the pane can place the badge, both on its own resizes and when updateState()
    // asks for it.
    pane->badge = badge_;
    contentLayout_->addWidget(transcriptPane_);

    // The empty state.
    emptyState_ = new QWidget(content);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(10);
    empty->addStretch(1);
    empty->addWidget(new SymbolView("text.alignleft", 28, Palette::textTertiary(), emptyState_), 0, Qt::AlignHCenter);
    emptyText_ = new DesignText(QString(), DesignFonts::system(14), Palette::textSecondary(), emptyState_);
    emptyText_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    empty->addWidget(emptyText_, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    contentLayout_->addWidget(emptyState_);

    // There are no runs yet; this call gives the text view and the search field their first
    // colours.
    applyTextToView();
    // Resolved colours are stored in palettes and text formats, so a plain repaint would show the
    // old ones. The runs are written again without reading the file.
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, &TranscriptTabView::applyTextToView);
    if (library_) connect(library_, &MeetingLibrary::meetingsChanged, this, &TranscriptTabView::refreshLiveMeeting);
    updateState();
}

Meeting TranscriptTabView::currentMeeting() const {
    return currentMeetingOf(meeting_, library_, recording_);
}

void TranscriptTabView::setRecordingMeetingSource(RecordingMeetingSource source) {
    recording_ = std::move(source);
    updateState();
}

// A different meeting forces a read. For the same meeting a new status or number of notes loads at
// once, and other updates only choose the page again. A note edited without a change in number is
// picked up by the next loadTranscript(), which merges the notes even when the file is not read.
void TranscriptTabView::setMeeting(const Meeting& meeting) {
    const Meeting previous = meeting_;
    meeting_ = meeting;
    if (meeting.id != previous.id) {
        // Without a stamp the next load reads the file whatever it compares equal to.
        lastStamp_.reset();
        loadTranscript();
        if (reloadTimer_) {
            // Starting the ticker afresh gives the new meeting a full interval after the read just
            // made.
            stopReloadLoop();
            startReloadLoop();
        }
        return;
    }
    if (meeting.status != previous.status || meeting.quickNotes.size() != previous.quickNotes.size()) {
        loadTranscript();
    } else {
        updateState();
    }
}

std::filesystem::path TranscriptTabView::transcriptFile() const {
    // A meeting without a folder has no transcript (and never reads a file of the working directory).
    return meeting_.folderURL.empty() ? std::filesystem::path() : meeting_.folderURL / "transcript.md";
}

void TranscriptTabView::loadTranscript() {
    const std::filesystem::path file = transcriptFile();
    // Taken before the read on purpose. If the file is written between the two, the next tick
    // compares against the older stamp and can still see the change; a stamp taken afterwards
    // would hide it.
    const FileStamp stamp = FileStamp::of(file);
    // The path is compared too, since a folder change within the same meeting does not clear the
    // stamp.
    if (!lastStamp_ || *lastStamp_ != stamp || lastFile_ != file) {
        lastStamp_ = stamp;
        lastFile_ = file;
        ++fileReads_;
        // Read without notes, so that fileEntries_ can be merged with changed notes later without
        // another read.
        fileEntries_ = transcript::loadTranscript(file, {});
    }
    QList<TranscriptEntry> entries =
        transcript::mergeEntries(fileEntries_, transcript::noteEntries(meeting_.quickNotes));
    // The comparison includes the ids. While the file is not read again, the blocks keep theirs
    // and an idle tick leaves the text and the user's selection alone. A fresh read gives every
    // block a new id, so any file with blocks rebuilds the text.
    if (entries != entries_) {
        entries_ = std::move(entries);
        buildTranscriptText();
    }
    // Needed even when the entries are the same: the file may have appeared while still empty,
    // which changes the empty state's message.
    updateState();
}

void TranscriptTabView::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    // Brings the field in line when the search is set or cleared from code. While the user types,
    // the texts already match and the cursor is not disturbed.
    if (searchField_->text() != text) searchField_->setText(text);
    buildTranscriptText();
    updateState();
}

void TranscriptTabView::buildTranscriptText() {
    // Filtering comes before labelling, so the 60 s spacing counts from the rows shown. With
    // speech at 0, 30 and 70 s the labels are at 0 and 70; if the search leaves only 30 and 70,
    // the label is at 30.
    transcriptText_ =
        transcriptTextRuns(transcript::displayRows(transcript::filteredEntries(entries_, searchText_)));
    applyTextToView();
}

void TranscriptTabView::applyTextToView() {
    // The reader's place in the text stays where it was.
    QScrollBar* scrollBar = textView_->verticalScrollBar();
    const int scrolled = scrollBar->value();

    QPalette palette = textView_->palette();
    palette.setColor(QPalette::Base, Palette::surface().resolve(this));
    palette.setColor(QPalette::Text, Palette::textPrimary().resolve(this));
    textView_->setPalette(palette);
    QPalette fieldPalette = searchField_->palette();
    fieldPalette.setColor(QPalette::Text, Palette::textPrimary().resolve(this));
    fieldPalette.setColor(QPalette::PlaceholderText, Palette::textTertiary().resolve(this));
    searchField_->setPalette(fieldPalette);

    QTextDocument* document = textView_->document();
    // Clearing also loses the scroll position and the root frame's margins, which is why the first
    // was saved above and the second are set again below.
    document->clear();
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setLeftMargin(28);
    frame.setRightMargin(28);
    frame.setTopMargin(12);
    frame.setBottomMargin(12);
    document->rootFrame()->setFrameFormat(frame);

    QTextCursor cursor(document);
    QTextBlockFormat block;
    block.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
    // Set on the first block before any text goes in; the blocks that line breaks in the runs
    // create take over its format.
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(formatFor(TranscriptTextRun::Style::speechText, this));
    for (const TranscriptTextRun& run : transcriptText_) {
        cursor.insertText(run.text, formatFor(run.style, this));
    }
    // The scroll bar limits the value to its range, so a shorter text cannot be scrolled past its
    // end.
    scrollBar->setValue(scrolled);
}

QString TranscriptTabView::copyText() const {
    // Takes entries_ and not the matches, so an active search does not shorten the copy.
    return transcript::copyText(entries_);
}

QString TranscriptTabView::emptyMessage() const {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be checked counts as
    // missing.
    return std::filesystem::exists(transcriptFile(), error) ? QStringLiteral("Transcript is empty")
                                                            : QStringLiteral("No transcript yet");
}

void TranscriptTabView::updateState() {
    const MeetingStatus status = currentMeeting().status;
    State state = State::empty;
    // Entries win over both placeholders: once there is one, even a lone quick note, the
    // transcript page shows and a running transcription is marked by the badge only.
    if (status == MeetingStatus::transcribing && entries_.isEmpty()) {
        state = State::transcribing;
    } else if (status == MeetingStatus::recording && entries_.isEmpty()) {
        state = State::recordingWaiting;
    } else if (!entries_.isEmpty()) {
        state = State::transcript;
    }
    state_ = state;

    // This page is created on entering the state and deleted on leaving it, unlike the others,
    // which are only hidden. The pointer doubles as the record of whether it exists, so it must be
    // cleared with the delete.
    if (state == State::transcribing && !processingView_) {
        processingView_ = new ProcessingView(QStringLiteral("Transcribing audio"), tickers_, transcriptPane_->parentWidget());
        contentLayout_->insertWidget(0, processingView_);
    } else if (state != State::transcribing && processingView_) {
        delete processingView_;
        processingView_ = nullptr;
    }
    if (processingView_) processingView_->setVisible(true);
    waitingView_->setVisible(state == State::recordingWaiting);
    transcriptPane_->setVisible(state == State::transcript);
    badge_->setVisible(state == State::transcript && status == MeetingStatus::transcribing);
    // The cast holds because the constructor stores a TranscriptPane here; the member has the base
    // type since that class is local to this source file.
    static_cast<TranscriptPane*>(transcriptPane_)->placeBadge();
    emptyState_->setVisible(state == State::empty);
    if (state == State::empty) emptyText_->setText(emptyMessage());

    clearButton_->setVisible(!searchText_.isEmpty());
    copyDivider_->setVisible(!entries_.isEmpty());
    copyButton_->setVisible(!entries_.isEmpty());
}

void TranscriptTabView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Guards against a second show event without a hide between: another ticker would replace the
    // pointer and leave the first one running with nothing to stop it.
    if (reloadTimer_) return;
    // Loads at once, as the first tick comes only after a full interval.
    loadTranscript();
    startReloadLoop();
}

void TranscriptTabView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopReloadLoop();
}

void TranscriptTabView::startReloadLoop() {
    reloadTimer_ = tickers_(kReloadInterval, this);
    connect(reloadTimer_, &ViewTicker::ticked, this, &TranscriptTabView::loadTranscript);
    reloadTimer_->start();
}

void TranscriptTabView::stopReloadLoop() {
    if (!reloadTimer_) return;
    reloadTimer_->stop();
    // Deletion waits for the event loop, so stopping is possible even from within the ticker's own
    // signal. The pointer is cleared by hand because the object still lives, and showEvent() and
    // setMeeting() take a non-null pointer to mean a running loop.
    reloadTimer_->deleteLater();
    reloadTimer_ = nullptr;
}

}  // namespace tandro
