/*
 * Builds the controls shown during a recording and keeps them in step with the recorder. User
 * actions go to the recorder, and its signals and the duration monitor's come back through
 * refreshState, refreshCounters and refreshClock, which update the button look, the counters and
 * the clock. Adding a bookmark or note compares the count before and after, and flashes a mark
 * only if it grew. The marks lie outside the layouts, so an event filter moves them along with
 * their buttons. Delayed work runs through a scheduler that the caller can replace.
 */
#include "views/live_recording_panel.h"

#include "core/audio_level_monitor.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/focus_stealing_text_field.h"
#include "core/design/native_text_field.h"
#include "core/design/painted_button.h"
#include "core/design/palette.h"
#include "core/design/recording_waveform_view.h"
#include "core/design/rounded_panel.h"
#include "core/design/tq_save_checkmark.h"
#include "core/duration_monitor.h"
#include "views/microphone_notice.h"
#include "views/recording_controls.h"
#include "views/system_audio_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tandro {

namespace {

// `widget` as wide as the row allows up to its maximum width, centred.
QHBoxLayout* centred(QWidget* widget) {
    // The widget's stretch of 1000 against 1 on each side gives it nearly all the width until it
    // reaches its maximum; the rest is then split evenly. In a row 1000 wide, a widget limited to
    // 600 leaves 200 on each side.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(widget, 1000);
    row->addStretch(1);
    return row;
}

// The look names the action a press will take, not the current state: a paused recording offers
// "Resume".
ButtonLook pauseLook(bool paused) {
    ButtonLook look;
    look.symbol = paused ? "play.fill" : "pause.fill";
    look.symbolSize = 13;
    look.text = paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
    look.font = DesignFonts::system(14, QFont::Medium);
    look.foreground = Palette::textPrimary();
    look.background = Palette::surfaceRaised();
    look.border = Palette::border();
    look.padding = QMarginsF(20, 10, 20, 10);
    look.radius = 10;
    return look;
}

ButtonLook smallLook(std::string symbol, QString text, DesignColor foreground, DesignColor background) {
    ButtonLook look;
    look.symbol = std::move(symbol);
    look.symbolSize = 11;
    look.text = std::move(text);
    look.font = DesignFonts::system(12, QFont::Medium);
    look.foreground = std::move(foreground);
    look.background = std::move(background);
    look.spacing = 5;
    look.padding = QMarginsF(12, 6, 12, 6);
    look.radius = 6;
    return look;
}

// While the note row is open the same button closes it, so the symbol becomes a cross and the
// colours are muted, but the text stays.
ButtonLook quickNoteLook(bool open) {
    return open ? smallLook("xmark", QStringLiteral("Quick note"), Palette::textSecondary(), Palette::fill())
                : smallLook("plus", QStringLiteral("Quick note"), Palette::accent(), Palette::accentSoft());
}

// The look has a symbol and no text. It only colours the button, so callers must also call
// setEnabled with the same value.
ButtonLook sendLook(bool enabled) {
    ButtonLook look;
    look.symbol = "arrow.up.circle.fill";
    look.symbolSize = 20;
    look.foreground = enabled ? Palette::accent() : Palette::border();
    return look;
}

}  // namespace

LiveRecordingPanel::LiveRecordingPanel(Meeting meeting, RecordingControls& recorder, DurationMonitor& durationMonitor,
                                       AudioLevelMonitor& levelMonitor, QWidget* parent, Scheduler scheduler)
    : QWidget(parent),
      meeting_(std::move(meeting)),
      recorder_(&recorder),
      durationMonitor_(durationMonitor),
      scheduler_(std::move(scheduler)) {
    // An empty scheduler is replaced by a single-shot timer, which drops the task if the context
    // object is destroyed first. This must come before SystemAudioNotice is given the scheduler
    // below.
    if (!scheduler_) {
        scheduler_ = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
            QTimer::singleShot(delay, context, std::move(task));
        };
    }
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The content takes the width of the viewport, so the panel needs only vertical scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(scroll);
    auto* content = new RoundedPanel(Palette::surface(), 0, scroll);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(28);
    column->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    // The clock.
    clock_ = new DesignText(QString(), DesignFonts::monospaced(56, QFont::DemiBold), Palette::textPrimary(), content);
    clock_->setTracking(-1);
    column->addWidget(clock_, 0, Qt::AlignHCenter);

    // The level meter.
    meter_ = new RecordingWaveformView(recorder.state() == RecordingState::recording, levelMonitor, kMeterBars, content);
    meter_->setMaximumWidth(600);
    meter_->setFixedHeight(80);
    column->addLayout(centred(meter_));
    microphoneNotice_ = new MicrophoneNotice(recorder, content);
    column->addWidget(microphoneNotice_, 0, Qt::AlignHCenter);
    systemAudioNotice_ = new SystemAudioNotice(recorder, scheduler_, content);
    column->addWidget(systemAudioNotice_, 0, Qt::AlignHCenter);

    // Pause/resume and stop.
    auto* controls = new QHBoxLayout();
    controls->setSpacing(12);
    controls->addStretch(1);
    // The look is provisional; refreshState at the end of the constructor sets the one that fits
    // the recorder's state.
    auto* pause = PaintedButton::labelled(pauseLook(false), content);
    pauseButton_ = pause;
    controls->addWidget(pause);
    ButtonLook stopLook;
    stopLook.symbol = "stop.fill";
    stopLook.text = QStringLiteral("Stop recording");
    stopLook.font = DesignFonts::system(14, QFont::DemiBold);
    stopLook.foreground = DesignColor(QColor(Qt::white));
    stopLook.background = Palette::red();
    stopLook.padding = QMarginsF(20, 10, 20, 10);
    stopLook.radius = 10;
    stopButton_ = PaintedButton::labelled(stopLook, content);
    controls->addWidget(stopButton_);
    controls->addStretch(1);
    column->addLayout(controls);
    connect(pauseButton_, &QAbstractButton::clicked, this, &LiveRecordingPanel::togglePause);
    connect(stopButton_, &QAbstractButton::clicked, this, &LiveRecordingPanel::stopRecording);

    // The card: name, bookmark and note buttons with counters, the note row.
    auto* card = new RoundedPanel(Palette::fill(), 10, content);
    card->setBorder(Palette::border(), 1);
    card->setMaximumWidth(520);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(22, 22, 22, 22);
    cardColumn->setSpacing(10);

    auto* nameBox = new RoundedPanel(Palette::surfaceRaised(), 6, card);
    nameBox->setBorder(Palette::border(), 1);
    nameBox->setFixedHeight(32);
    auto* nameLayout = new QHBoxLayout(nameBox);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    // The binding keeps the text exactly as typed, while applyMeetingName works on a trimmed copy.
    // Storing the trimmed text instead would make the getter return something other than what the
    // user typed.
    nameField_ = new NativeTextField(
        QStringLiteral("Name this meeting (optional)"),
        Binding<QString>{[this] { return meetingName_; },
                         [this](const QString& text) {
                             meetingName_ = text;
                             applyMeetingName(text);
                         }},
        nameBox);
    nameLayout->addWidget(nameField_);
    cardColumn->addWidget(nameBox);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    bookmarkButton_ = PaintedButton::labelled(
        smallLook("bookmark.fill", QStringLiteral("Bookmark"), Palette::accent(), Palette::accentSoft()), card);
    quickNoteButton_ = PaintedButton::labelled(quickNoteLook(false), card);
    bookmarkCounter_ = new DesignText(QString(), DesignFonts::monospaced(11), Palette::textSecondary(), card);
    noteCounter_ = new DesignText(QString(), DesignFonts::monospaced(11), Palette::textSecondary(), card);
    buttons->addWidget(bookmarkButton_, 0, Qt::AlignVCenter);
    buttons->addWidget(quickNoteButton_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(bookmarkCounter_, 0, Qt::AlignVCenter);
    buttons->addWidget(noteCounter_, 0, Qt::AlignVCenter);
    cardColumn->addLayout(buttons);
    connect(bookmarkButton_, &QAbstractButton::clicked, this, &LiveRecordingPanel::addBookmark);
    connect(quickNoteButton_, &QAbstractButton::clicked, this, &LiveRecordingPanel::toggleNoteInput);

    auto* noteRow = new RoundedPanel(Palette::surfaceRaised(), 6, card);
    noteRow->setBorder(Palette::accent().withOpacity(0.4), 1);
    noteRow_ = noteRow;
    auto* noteLayout = new QHBoxLayout(noteRow);
    noteLayout->setContentsMargins(12, 8, 12, 8);
    noteLayout->setSpacing(8);
    noteField_ = new QLineEdit(noteRow);
    noteField_->setFrame(false);
    noteField_->setAttribute(Qt::WA_TranslucentBackground);
    noteField_->setFont(DesignFonts::system(13));
    noteField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    noteLayout->addWidget(noteField_, 1);
    auto* send = PaintedButton::labelled(sendLook(false), noteRow);
    sendButton_ = send;
    // The field starts empty and textChanged fires only on a change, so the disabled state has to
    // be set here.
    sendButton_->setEnabled(false);
    noteLayout->addWidget(send, 0, Qt::AlignVCenter);
    cardColumn->addWidget(noteRow);
    noteRow->hide();
    // textChanged also fires when code clears the field, so noteField_->clear() empties
    // quickNoteText_ and disables the button as well.
    connect(noteField_, &QLineEdit::textChanged, this, [this, send](const QString& text) {
        quickNoteText_ = text;
        // Disabled only while empty: spaces enable it (the recorder then ignores them).
        send->setEnabled(!text.isEmpty());
        send->setLook(sendLook(!text.isEmpty()));
    });
    // Return reaches submitQuickNote even with an empty field, unlike the send button, which is
    // disabled then.
    connect(noteField_, &QLineEdit::returnPressed, this, &LiveRecordingPanel::submitQuickNote);
    connect(sendButton_, &QAbstractButton::clicked, this, &LiveRecordingPanel::submitQuickNote);
    column->addLayout(centred(card));

    // The confirmation marks float over the top-trailing corners of their buttons.
    bookmarkCheckView_ = new TQSaveCheckmark(card);
    // The marks are children of the card, not of the buttons, so they can reach past a button's
    // edge, and the note mark stays visible after the note row is hidden.
    noteCheckView_ = new TQSaveCheckmark(card);
    bookmarkCheckView_->hide();
    noteCheckView_->hide();
    // The note row is watched too, because when it moves, the send button inside it moves on the
    // card without receiving a move event of its own.
    bookmarkButton_->installEventFilter(this);
    sendButton_->installEventFilter(this);
    noteRow_->installEventFilter(this);

    footnote_ = new DesignText(QStringLiteral("Audio saves automatically every 3 seconds"), DesignFonts::system(11),
                               Palette::textTertiary(), content);
    column->addWidget(footnote_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(&recorder, &RecordingControls::stateChanged, this, &LiveRecordingPanel::refreshState);
    connect(&recorder, &RecordingControls::currentMeetingChanged, this, &LiveRecordingPanel::refreshCounters);
    connect(&durationMonitor_, &DurationMonitor::secondsChanged, this, &LiveRecordingPanel::refreshClock);
    // The signals report only later changes, so the first values are filled in here. All the
    // widgets that these functions touch must exist by now.
    refreshState();
    refreshCounters();
    refreshClock();
}

// Hours are always shown and padded, unlike in the detail tab's clock: 3725.9 gives "01:02:05".
// Negative, NaN and infinite values read as zero.
QString LiveRecordingPanel::formatElapsed(double seconds) {
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::trunc(seconds)) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QString LiveRecordingPanel::counterText(qsizetype count, const QString& noun) {
    // An empty text tells refreshCounters to hide the label. Otherwise 1 gives "1 note" and 3
    // gives "3 notes".
    if (count <= 0) return {};
    return QStringLiteral("%1 %2%3").arg(count).arg(noun).arg(count == 1 ? QString() : QStringLiteral("s"));
}

void LiveRecordingPanel::applyMeetingName(const QString& text) {
    if (!recorder_) return;
    // A name of white space alone is no name.
    const QString name = text.trimmed();
    // The pending title is set even when there is no current meeting; the current meeting's own
    // title is set only when there is one.
    recorder_->setPendingTitle(name);
    // Clearing the field brings back the title in meeting_, the value passed to the constructor,
    // rather than leaving the meeting with an empty title.
    if (recorder_->currentMeeting()) recorder_->setCurrentMeetingTitle(name.isEmpty() ? meeting_.title : name);
}

void LiveRecordingPanel::toggleNoteInput() {
    setNoteInputShown(!showNoteInput_);
    if (showNoteInput_) {
        // The task runs later, so it checks that the field still exists before giving it focus.
        QPointer<QLineEdit> field = noteField_;
        scheduler_(kFocusDelay, this, [field] {
            if (field) field->setFocus(Qt::OtherFocusReason);
        });
    } else {
        noteField_->clear();  // unsent text is discarded
    }
}

void LiveRecordingPanel::submitQuickNote() {
    if (!recorder_) return;
    // Returns -1 when there is no current meeting, which keeps that case apart from a meeting with
    // no notes yet.
    const auto notesNow = [this] {
        const auto current = recorder_->currentMeeting();
        return current ? current->quickNotes.size() : qsizetype(-1);
    };
    const qsizetype before = notesNow();
    // The note must be added before the field is cleared, because clearing it also empties
    // quickNoteText_ through textChanged.
    recorder_->addQuickNote(quickNoteText_);
    // The recorder may ignore the text, so success is read from the count: 2 before and 3 after is
    // an added note, 2 and 2 is not.
    const bool added = before >= 0 && notesNow() > before;
    // The row is cleared and closed whether or not a note was added; only the mark depends on
    // that.
    noteField_->clear();
    setNoteInputShown(false);
    if (added) flashCheck(showNoteCheck_, noteCheckView_);
}

void LiveRecordingPanel::addBookmark() {
    if (!recorder_) return;
    const auto bookmarksNow = [this] {
        const auto current = recorder_->currentMeeting();
        return current ? current->bookmarks.size() : qsizetype(-1);
    };
    const qsizetype before = bookmarksNow();
    recorder_->addBookmark(QString());
    // Same test as for notes: no mark without a current meeting or when the count did not grow.
    if (before >= 0 && bookmarksNow() > before) flashCheck(showBookmarkCheck_, bookmarkCheckView_);
}

void LiveRecordingPanel::togglePause() {
    if (!recorder_) return;
    // Every state other than paused leads to pause(), not only recording.
    if (recorder_->state() == RecordingState::paused) {
        recorder_->resume();
    } else {
        recorder_->pause();
    }
}

void LiveRecordingPanel::stopRecording() {
    if (recorder_) recorder_->stop();
}

QString LiveRecordingPanel::pauseButtonTitle() const {
    return pauseButton_->text();
}

bool LiveRecordingPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        // Events from these three widgets reposition both marks, since either button may have
        // shifted.
        if (watched == bookmarkButton_ || watched == sendButton_ || watched == noteRow_) placeChecks();
    }
    // The event is passed on, so the watched widgets still handle their own moves and resizes.
    return QWidget::eventFilter(watched, event);
}

void LiveRecordingPanel::refreshState() {
    // A missing recorder counts as idle, which gives the "Pause" look and an inactive meter.
    const RecordingState state = recorder_ ? recorder_->state() : RecordingState::idle;
    // The cast holds because the constructor fills pauseButton_ from PaintedButton::labelled;
    // assigning another kind of button would break it.
    static_cast<PaintedButton*>(pauseButton_)->setLook(pauseLook(state == RecordingState::paused));
    // The meter runs only while recording, so pausing stops it too.
    meter_->setActive(state == RecordingState::recording);
}

void LiveRecordingPanel::refreshCounters() {
    const auto current = recorder_ ? recorder_->currentMeeting() : std::nullopt;
    const QString bookmarks = current ? counterText(current->bookmarks.size(), QStringLiteral("bookmark")) : QString();
    const QString notes = current ? counterText(current->quickNotes.size(), QStringLiteral("note")) : QString();
    bookmarkCounter_->setText(bookmarks);
    // A hidden label gives up its place in the row, so the other counter closes the gap.
    bookmarkCounter_->setVisible(!bookmarks.isEmpty());
    noteCounter_->setText(notes);
    noteCounter_->setVisible(!notes.isEmpty());
}

void LiveRecordingPanel::refreshClock() {
    const QString elapsed = formatElapsed(durationMonitor_.seconds());
    clock_->setText(elapsed);
    // The hint shows the same time as the clock and moves on with it while the field is empty.
    noteField_->setPlaceholderText(QStringLiteral("Add a note at ") + elapsed + QChar(0x2026));
}

// The flag, the row's visibility and the button's look change together here, so other methods
// should not set them one by one.
void LiveRecordingPanel::setNoteInputShown(bool shown) {
    showNoteInput_ = shown;
    noteRow_->setVisible(shown);
    static_cast<PaintedButton*>(quickNoteButton_)->setLook(quickNoteLook(shown));
    placeChecks();
}

void LiveRecordingPanel::flashCheck(bool& flag, TQSaveCheckmark* view) {
    flag = true;
    view->show();
    view->raise();
    placeChecks();
    QPointer<TQSaveCheckmark> guard = view;
    // The task keeps a reference to the flag, so the flag must be a member of this panel and never
    // a local variable. Passing the panel as context lets the scheduler drop the task when the
    // panel is destroyed; a replacement scheduler has to do the same.
    scheduler_(kCheckDuration, this, [&flag, guard] {
        flag = false;
        if (guard) guard->hide();
    });
}

void LiveRecordingPanel::placeChecks() {
    const auto place = [](TQSaveCheckmark* check, QWidget* button) {
        const QSize size = check->sizeHint();
        // The button's top right corner in card coordinates, as setGeometry works relative to the
        // mark's parent. With the corner at (124, 50) and a mark 16 wide, the mark goes to x = 124
        // + 7 - 16 = 115 and y = 43.
        const QPoint corner = button->mapTo(check->parentWidget(), QPoint(button->width(), 0));
        // The mark's top-trailing corner sits on the button's, moved 7 right and 7 up.
        check->setGeometry(corner.x() + 7 - size.width(), corner.y() - 7, size.width(), size.height());
        // Keeps the mark above its sibling widgets in the card, which it overlaps.
        check->raise();
    };
    place(bookmarkCheckView_, bookmarkButton_);
    place(noteCheckView_, sendButton_);
}

}  // namespace tandro
