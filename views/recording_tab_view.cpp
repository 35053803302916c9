/*
 * Shows a meeting as a live panel while it is recorded, and otherwise as a pane with player,
 * waveform, files and bookmarks. setMeeting and the show and hide events decide which branch is on
 * screen; entering the player branch sets up the player, the waveform and the watch for missing
 * audio. The controls change the playback members, and refreshPlayerDisplay copies those into the
 * widgets. rebuildContent answers recorder signals and watch ticks, so it has to bear repeated
 * calls. The pane's widgets are null until buildPlayerPane has run, which a tab opened during a
 * recording puts off.
 */
#include "views/recording_tab_view.h"

#include "core/audio_level_monitor.h"
#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/painted_button.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_painter.h"
#include "core/design/symbol_view.h"
#include "core/duration_monitor.h"
#include "platform/main_actor/main_actor.h"
#include "views/file_row.h"
#include "views/recording_controls.h"
#include "views/speed_selector.h"
#include "views/waveform_scrubber.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tandro {

namespace {

// rebuildFiles spells this name out again in its list; the two must stay the same for the row to
// show the file that is played.
constexpr const char* kAudioFileName = "audio.m4a";

DesignText* sectionHeader(const QString& text, QWidget* parent) {
    auto* header = new DesignText(text.toUpper(), DesignFonts::system(10.5, QFont::Bold), Palette::textSecondary(),
                                  parent);
    header->setTracking(0.4);
    return header;
}

// Empties a layout, deleting its widgets, nested layouts and spacers at once. A layout item does
// not own its widget, so the widget is deleted separately; a nested layout is its own item, so it
// is emptied first and goes with the item. Pointers to the deleted widgets kept elsewhere must be
// dropped by the caller.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        if (QLayout* child = item->layout()) {
            clearLayout(child);
        }
        delete item;
    }
}

// "−15" / "+15": the text over a 36-point circle in the fill colour.
PaintedButton* skipButton(const QString& text, QWidget* parent) {
    auto* button = new PaintedButton(QSize(36, 36),
                                     [text](QPainter& painter, const QRectF& bounds, const QWidget* widget) {
                                         painter.setPen(Qt::NoPen);
                                         painter.setBrush(Palette::fill().resolve(widget));
                                         painter.drawEllipse(bounds);
                                         painter.setFont(DesignFonts::monospaced(10, QFont::Bold));
                                         painter.setPen(Palette::textPrimary().resolve(widget));
                                         painter.drawText(bounds, Qt::AlignCenter, text);
                                     },
                                     parent);
    button->setText(text);
    return button;
}

}  // namespace

RecordingTabView::RecordingTabView(Meeting meeting, Services services, QWidget* parent)
    : QWidget(parent), meeting_(std::move(meeting)), services_(std::move(services)) {
    // The defaults are filled in before anything is built, because the live panel dereferences
    // both monitors and the watch calls the ticker factory.
    if (!services_.makePlayer) {
        services_.makePlayer = [](const std::filesystem::path& file) { return AudioPlayer::open(file); };
    }
    if (!services_.tickers) services_.tickers = ViewTicker::timerFactory();
    if (!services_.durationMonitor) services_.durationMonitor = &DurationMonitor::shared();
    if (!services_.levelMonitor) services_.levelMonitor = &AudioLevelMonitor::shared();

    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);

    if (services_.recorder) {
        connect(services_.recorder, &RecordingControls::stateChanged, this, &RecordingTabView::rebuildContent);
        connect(services_.recorder, &RecordingControls::currentMeetingChanged, this, &RecordingTabView::rebuildContent);
    }
    if (isRecording()) {
        // No player pane is built in this case; showLivePanel(false) makes it when the recording
        // is over.
        showLivePanel(true);
    } else {
        buildPlayerPane();
        rebuildContent();
    }
}

RecordingTabView::~RecordingTabView() {
    if (player_) player_->stop();
}

// ---------------------------------------------------------------------------
// Pure rules

QString RecordingTabView::formatTime(double seconds) {
    // Fractions are cut off, not rounded, and hours are not split off: 125.9 gives "2:05" and 3725
    // gives "62:05". Infinite or NaN input counts as 0, since converting it to an integer would be
    // undefined.
    const long long n = std::isfinite(seconds) ? static_cast<long long>(std::trunc(seconds)) : 0;
    return QString::asprintf("%lld:%02lld", n / 60, n % 60);
}

QStringList RecordingTabView::timeAxisLabels(double duration) {
    // Written as a negation so that NaN, too, gives the single label. Otherwise there are five
    // labels a quarter apart: 100 seconds gives 0:00, 0:25, 0:50, 1:15 and 1:40.
    if (!(duration > 0)) return {QStringLiteral("0:00")};
    QStringList labels;
    for (int i = 0; i <= 4; ++i) labels << formatTime((i * duration) * 0.25);
    return labels;
}

double RecordingTabView::progressOf(double time, double duration) {
    // The share of the length already played, such as 30 of 120 seconds = 0.25; an unknown length
    // gives 0 instead of a division by zero.
    return duration > 0 ? time / duration : 0.0;
}

double RecordingTabView::skipBackwardTarget(double time) {
    return std::max(0.0, time - kSkipSeconds);
}

double RecordingTabView::skipForwardTarget(double time, double duration) {
    // The end of the recording is the limit. Before a player is set up the length is 0, so a skip
    // forward from 0 stays at 0.
    return std::min(time + kSkipSeconds, duration);
}

double RecordingTabView::bookmarkTarget(std::int64_t timestampSeconds, double duration) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A bookmark at 90 seconds in a 60-second recording leads to 60.
    return std::clamp(static_cast<double>(timestampSeconds), 0.0, std::max(duration, 0.0));
}

QString RecordingTabView::formatBookmarkTime(std::int64_t seconds) {
    return QString::asprintf("%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

// ---------------------------------------------------------------------------
// Meeting and visibility

void RecordingTabView::setMeeting(const Meeting& meeting) {
    // Both values are taken before meeting_ is replaced, as they describe what the tab has shown
    // so far.
    const bool idChanged = meeting.id != meeting_.id;
    const bool wasRecording = isRecording();
    if (idChanged) {
        // Another meeting: nothing of the previous one's audio stays.
        stopPlayback();
        player_.reset();
        duration_ = 0;
        playbackTime_ = 0;
        waveformHeights_.clear();
        audioSetUpTried_ = false;
    }
    meeting_ = meeting;
    if (isRecording()) {
        if (!wasRecording) stopPlayback();
        // The player branch counts as left while the live panel shows, so the watch update below
        // stops the ticker and a later return runs the set-up again.
        branchOnScreen_ = false;
        showLivePanel(true);
        updateAudioWatch();
        return;
    }
    if (wasRecording) showLivePanel(false);
    // A hidden tab skips this and leaves the set-up to showEvent. The same meeting given again
    // outside a recording just refreshes the content, so its playback goes on.
    if (isVisible() && (idChanged || wasRecording)) {
        branchOnScreen_ = true;
        playerBranchAppeared();
    }
    rebuildContent();
}

void RecordingTabView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // branchOnScreen_ makes the set-up run once per appearance; without it a repeated show event
    // would replace a player in use.
    if (isRecording() || branchOnScreen_) return;
    branchOnScreen_ = true;
    playerBranchAppeared();
    rebuildContent();
}

void RecordingTabView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!branchOnScreen_) return;
    // Cleared before updateAudioWatch, which reads it and so stops the ticker. The player and the
    // position are kept, and the next showEvent picks the position up.
    branchOnScreen_ = false;
    stopPlayback();
    updateAudioWatch();
}

void RecordingTabView::showLivePanel(bool shown) {
    if (shown) {
        if (playerPane_) playerPane_->hide();
        // An existing panel is kept, so repeated calls during one recording do not rebuild it and
        // lose its state.
        if (!livePanel_ && services_.recorder) {
            livePanel_ = new LiveRecordingPanel(meeting_, *services_.recorder, *services_.durationMonitor,
                                                *services_.levelMonitor, this, services_.scheduler);
            root_->addWidget(livePanel_);
        }
        return;
    }
    delete livePanel_;
    livePanel_ = nullptr;
    // A tab opened during the recording has no pane yet, so it is built here the first time it is
    // needed.
    if (!playerPane_) buildPlayerPane();
    playerPane_->show();
}

void RecordingTabView::playerBranchAppeared() {
    // Remembers that set-up was tried with the file present. rebuildContent then does not try
    // again at each call for a file that gives no player, while a file still missing leaves the
    // flag false, so its later arrival triggers the set-up.
    audioSetUpTried_ = audioExists();
    setUpPlayer();
    loadWaveform();
    updateAudioWatch();
}

std::filesystem::path RecordingTabView::audioFile() const {
    return meeting_.folderURL / kAudioFileName;
}

bool RecordingTabView::audioExists() const {
    std::error_code error;
    // An empty folder would leave a relative path, looked up in the working directory, so it
    // counts as no audio. The error code overload makes a failed lookup answer false instead of
    // throwing.
    return !meeting_.folderURL.empty() && std::filesystem::exists(audioFile(), error);
}

// Runs the ticker just while the player branch is on screen without its audio file. Each tick
// calls rebuildContent, which comes back here, so the watch ends itself once the file appears or a
// recording starts.
void RecordingTabView::updateAudioWatch() {
    const bool watch = branchOnScreen_ && !isRecording() && !audioExists();
    if (!watch) {
        if (audioWatch_) audioWatch_->stop();
        return;
    }
    if (!audioWatch_) {
        audioWatch_ = services_.tickers(kAudioCheckInterval, this);
        connect(audioWatch_, &ViewTicker::ticked, this, &RecordingTabView::rebuildContent);
    }
    if (!audioWatch_->isActive()) audioWatch_->start();
}

// ---------------------------------------------------------------------------
// Playback

void RecordingTabView::setUpPlayer() {
    if (!audioExists()) return;
    std::unique_ptr<AudioPlayer> created = services_.makePlayer(audioFile());
    // When no player can be made, the one already held stays in use.
    if (!created) return;
    created->setEnableRate(true);
    if (player_) player_->stop();
    player_ = std::move(created);
    duration_ = player_->duration();
    // A tab shown again keeps its position: the new player starts where the display stands.
    if (playbackTime_ > 0) {
        player_->setCurrentTime(playbackTime_);
        // Read back from the player, so the display shows the position it really took, for
        // instance when it limits the time asked for.
        playbackTime_ = player_->currentTime();
    }
    refreshPlayerDisplay();
}

void RecordingTabView::showPlaybackNotice(bool shown) {
    if (playbackNotice_) playbackNotice_->setVisible(shown);
}

// Switches between playing and pausing. isPlaying_ is set once the player has really started, so
// after a failed start the button keeps its play mark and the next click tries again.
void RecordingTabView::togglePlayback() {
    if (!player_) {
        showPlaybackNotice(true);
        return;
    }
    if (isPlaying_) {
        player_->pause();
        isPlaying_ = false;
        // The one playback timer stops with the playback.
        if (playbackTimer_) playbackTimer_->stop();
        refreshPlayerDisplay();
        return;
    }
    // A new player does not know the chosen speed, as setUpPlayer leaves it out; it is therefore
    // set before each start.
    player_->setRate(playbackRateFactor(playbackRate_));
    if (!player_->play()) {
        // No usable audio output (or none at all): say so instead of doing nothing.
        showPlaybackNotice(true);
        return;
    }
    showPlaybackNotice(false);
    isPlaying_ = true;
    // The ticker is created at the first start and reused, so the signal is connected once and
    // playbackTick runs once per tick.
    if (!playbackTimer_) {
        playbackTimer_ = services_.tickers(kPlaybackTick, this);
        connect(playbackTimer_, &ViewTicker::ticked, this, &RecordingTabView::playbackTick);
    }
    if (!playbackTimer_->isActive()) playbackTimer_->start();
    refreshPlayerDisplay();
}

void RecordingTabView::playbackTick() {
    if (!player_) {
        if (playbackTimer_) playbackTimer_->stop();
        return;
    }
    // The position is read before the check below, so the last tick also shows where the player
    // stands after reaching the end by itself. That tick then turns the button back to play and
    // stops the ticker.
    playbackTime_ = player_->currentTime();
    if (!player_->isPlaying()) {
        isPlaying_ = false;
        if (playbackTimer_) playbackTimer_->stop();
    }
    refreshPlayerDisplay();
}

// The common end of seeking, skipping and bookmark jumps. The position is stored even without a
// player, and the display follows at once instead of waiting for a tick, which a paused player
// would not give.
void RecordingTabView::moveTo(double seconds) {
    if (player_) player_->setCurrentTime(seconds);
    playbackTime_ = seconds;
    refreshPlayerDisplay();
}

void RecordingTabView::seek(double fraction) {
    // Turns the scrubber's fraction into seconds: 0.5 of a 120-second recording is 60.
    moveTo(fraction * duration_);
}

void RecordingTabView::skipBackward() {
    moveTo(skipBackwardTarget(playbackTime_));
}

void RecordingTabView::skipForward() {
    moveTo(skipForwardTarget(playbackTime_, duration_));
}

void RecordingTabView::applyRate(PlaybackRate rate) {
    // Kept even without a player, since togglePlayback applies it at the next start; a player at
    // hand changes speed at once.
    playbackRate_ = rate;
    if (player_) player_->setRate(playbackRateFactor(rate));
}

void RecordingTabView::seekToBookmark(const Bookmark& bookmark) {
    moveTo(bookmarkTarget(bookmark.timestampSeconds, duration_));
}

// Leaves playbackTime_ alone, so the position survives hiding the tab; setMeeting resets it for
// another meeting. It may run before the pane exists, as refreshPlayerDisplay then returns early.
void RecordingTabView::stopPlayback() {
    if (player_) player_->stop();
    isPlaying_ = false;
    if (playbackTimer_) playbackTimer_->stop();
    refreshPlayerDisplay();
}

// ---------------------------------------------------------------------------
// Waveform

void RecordingTabView::loadWaveform() {
    if (meeting_.folderURL.empty()) return;
    // The cache is tried before the audio is looked for, so a stored waveform appears without
    // decoding and even when the audio file is gone.
    const std::filesystem::path cache = meeting_.folderURL / WaveformHeights::kCacheFileName;
    if (auto cached = WaveformHeights::readCache(cache, kBarCount)) {
        waveformHeights_ = std::move(*cached);
        refreshPlayerDisplay();
        return;
    }
    if (!audioExists()) return;
    const std::filesystem::path audio = audioFile();
    // The id is remembered because the tab may show another meeting when the run ends; the check
    // below then discards the heights.
    const QUuid startedFor = meeting_.id;
    // Counted rather than flagged, as runs for several meetings can overlap.
    ++waveformRuns_;
    // Decoding runs off the UI thread; the cache belongs to the meeting the run
    // was started for, so it is written there whatever the tab shows by then.
    runInBackground([audio, cache]() -> std::optional<std::vector<double>> {
        try {
            std::vector<double> heights = WaveformHeights::compute(audio, kBarCount);
            WaveformHeights::writeCache(cache, heights);
            return heights;
        } catch (const std::exception&) {
            // A failure while decoding or while writing the cache ends as an empty result, and the
            // display keeps the heights it had.
            return std::nullopt;
        }
    }).then(this, [this, startedFor](std::optional<std::vector<double>> heights) {
        // Lowered before the early return, so failed and outdated runs are counted off too.
        --waveformRuns_;
        if (!heights || meeting_.id != startedFor) return;
        waveformHeights_ = std::move(*heights);
        refreshPlayerDisplay();
    });
}

// ---------------------------------------------------------------------------
// Content

void RecordingTabView::buildPlayerPane() {
    playerPane_ = new QScrollArea(this);
    playerPane_->setWidgetResizable(true);
    playerPane_->setFrameShape(QFrame::NoFrame);
    playerPane_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root_->addWidget(playerPane_);
    auto* content = new RoundedPanel(Palette::surface(), 0, playerPane_);
    playerPane_->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(22);
    column->setAlignment(Qt::AlignTop);

    // The player card.
    auto* card = new RoundedPanel(Palette::surfaceRaised(), 12, content);
    card->setBorder(Palette::border(), 1);
    playerCard_ = card;
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(28, 28, 28, 28);
    cardColumn->setSpacing(18);

    scrubber_ = new WaveformScrubber(0, 0, placeholderWaveformHeights(), [this](double f) { seek(f); }, kBarCount,
                                     card);
    cardColumn->addWidget(scrubber_);

    axisLayout_ = new QHBoxLayout();
    axisLayout_->setContentsMargins(WaveformScrubber::kOverhang, 0, WaveformScrubber::kOverhang, 0);
    cardColumn->addLayout(axisLayout_);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(14);
    skipBackButton_ = skipButton(QStringLiteral("\u221215"), card);
    controls->addWidget(skipBackButton_, 0, Qt::AlignVCenter);
    auto* play = new PaintedButton(
        QSize(66, 66),
        [this](QPainter& painter, const QRectF& bounds, const QWidget* widget) {
            // In bounds of 66 by 66 points the centre is 33, 33, so the circle spans 5 to 61
            // across and 3 to 59 down. It sits 2 points high to leave more room below for the
            // shadow.
            const QRectF circle(bounds.center().x() - 28, bounds.center().y() - 30, 56, 56);
            painter.setPen(Qt::NoPen);
            for (int i = 4; i >= 1; --i) {  // soft shadow, 4 points down
                // Each of the four ellipses is almost transparent; where they overlap the darkness
                // adds up, so the shadow fades towards its rim.
                painter.setBrush(QColor(0, 0, 0, 12));
                painter.drawEllipse(circle.translated(0, 4).adjusted(-i, -i, i, i));
            }
            painter.setBrush(Palette::textPrimary().resolve(widget));
            painter.drawEllipse(circle);
            const QColor mark = Palette::surface().resolve(widget);
            // Read at each paint, so a change of isPlaying_ shows after the update() in
            // refreshPlayerDisplay.
            if (isPlaying_) {
                for (qreal dx : {-4.0, 4.0}) {
                    // The two bars are 4 points wide and stand 4 points either side of the centre,
                    // at 27 to 31 and 35 to 39, which leaves a gap of 4.
                    const QRectF bar(circle.center().x() + dx - 2, circle.center().y() - 8, 4, 16);
                    painter.fillPath(ContinuousShape::capsule(bar), mark);
                }
            } else {
                const QSizeF box = SymbolPainter::boxSize(20);
                SymbolPainter::paint(painter,
                                     QRectF(QPointF(circle.center().x() - box.width() / 2 + 2,
                                                    circle.center().y() - box.height() / 2),
                                            box),
                                     "play.fill", 20, mark);
            }
        },
        card);
    playButton_ = play;
    controls->addWidget(play, 0, Qt::AlignVCenter);
    skipForwardButton_ = skipButton(QStringLiteral("+15"), card);
    controls->addWidget(skipForwardButton_, 0, Qt::AlignVCenter);
    controls->addSpacing(8);
    currentTimeText_ = new DesignText(QString(), DesignFonts::monospaced(13, QFont::DemiBold), Palette::textPrimary(), card);
    auto* slash = new DesignText(QStringLiteral("/"), DesignFonts::system(13), Palette::textTertiary(), card);
    totalTimeText_ = new DesignText(QString(), DesignFonts::monospaced(13), Palette::textSecondary(), card);
    auto* times = new QHBoxLayout();
    times->setSpacing(4);
    times->addWidget(currentTimeText_, 0, Qt::AlignVCenter);
    times->addWidget(slash, 0, Qt::AlignVCenter);
    times->addWidget(totalTimeText_, 0, Qt::AlignVCenter);
    controls->addLayout(times);
    controls->addStretch(1);
    speedSelector_ = new SpeedSelector(
        Binding<PlaybackRate>{[this] { return playbackRate_; }, [this](const PlaybackRate& rate) { playbackRate_ = rate; }},
        [this](PlaybackRate rate) { applyRate(rate); }, card);
    controls->addWidget(speedSelector_, 0, Qt::AlignVCenter);
    cardColumn->addLayout(controls);
    connect(skipBackButton_, &QAbstractButton::clicked, this, &RecordingTabView::skipBackward);
    connect(playButton_, &QAbstractButton::clicked, this, &RecordingTabView::togglePlayback);
    connect(skipForwardButton_, &QAbstractButton::clicked, this, &RecordingTabView::skipForward);

    cardColumn->addWidget(new DesignText(QStringLiteral("Click anywhere on the waveform to jump \u00B7 drag the thumb to scrub"),
                                         DesignFonts::system(11), Palette::textTertiary(), card),
                          0, Qt::AlignHCenter);
    playbackNotice_ = new DesignText(QString::fromUtf8(kPlaybackNotice), DesignFonts::system(11), Palette::red(), card);
    playbackNotice_->setObjectName(QStringLiteral("playback-notice"));
    playbackNotice_->hide();
    cardColumn->addWidget(playbackNotice_, 0, Qt::AlignHCenter);
    column->addWidget(card);

    // The file list.
    fileList_ = new QWidget(content);
    auto* files = new QVBoxLayout(fileList_);
    files->setContentsMargins(0, 0, 0, 0);
    files->setSpacing(6);
    auto* filesHeader = sectionHeader(QStringLiteral("Files"), fileList_);
    files->addWidget(filesHeader);
    files->addSpacing(2 - 6 + 6);
    fileRowsLayout_ = new QVBoxLayout();
    fileRowsLayout_->setSpacing(6);
    files->addLayout(fileRowsLayout_);
    column->addWidget(fileList_);

    // The missing-audio notice.
    notice_ = new QWidget(content);
    auto* noticeColumn = new QVBoxLayout(notice_);
    noticeColumn->setContentsMargins(40, 40, 40, 40);
    noticeColumn->setSpacing(10);
    noticeColumn->addWidget(new SymbolView("mic.slash", 28, Palette::textTertiary(), notice_), 0, Qt::AlignHCenter);
    noticeColumn->addWidget(new DesignText(QStringLiteral("Audio file not found"), DesignFonts::system(14),
                                           Palette::textSecondary(), notice_),
                            0, Qt::AlignHCenter);
    column->addWidget(notice_);

    // The bookmarks card.
    auto* bookmarks = new RoundedPanel(Palette::surfaceRaised(), 10, content);
    bookmarks->setBorder(Palette::border(), 1);
    bookmarksCard_ = bookmarks;
    auto* bookmarksColumn = new QVBoxLayout(bookmarks);
    bookmarksColumn->setContentsMargins(18, 18, 18, 18);
    bookmarksColumn->setSpacing(10);
    bookmarksColumn->addWidget(sectionHeader(QStringLiteral("Bookmarks"), bookmarks));
    bookmarkRowsLayout_ = new QVBoxLayout();
    bookmarkRowsLayout_->setSpacing(10);
    bookmarksColumn->addLayout(bookmarkRowsLayout_);
    column->addWidget(bookmarks);
    bookmarks->hide();
    column->addStretch(1);
}

void RecordingTabView::rebuildContent() {
    // During a recording the live panel has the tab, and without a pane there is nothing to fill.
    if (isRecording() || !playerPane_) return;
    const bool exists = audioExists();
    // The recording stopped while the tab was shown and its audio has now been
    // merged: this is when the player and the waveform can be set up.
    if (exists && branchOnScreen_ && !player_ && !audioSetUpTried_) playerBranchAppeared();
    // The card and the file list on one side and the missing-audio notice on the other exclude
    // each other; the bookmarks show in both cases.
    playerCard_->setVisible(exists);
    fileList_->setVisible(exists);
    notice_->setVisible(!exists);
    rebuildFiles();
    rebuildBookmarks();
    refreshPlayerDisplay();
    updateAudioWatch();
}

void RecordingTabView::rebuildFiles() {
    clearLayout(fileRowsLayout_);
    std::error_code error;
    for (const char* name : {"audio.m4a", "transcript.md", "summary.md", "metadata.json"}) {
        const std::filesystem::path url = meeting_.folderURL / name;
        // The row for metadata.json is marked as present without looking; the other files are
        // checked, and a lookup that fails counts as missing.
        const bool exists = std::string_view(name) == "metadata.json" || std::filesystem::exists(url, error);
        auto* row = services_.reveal ? new FileRow(QString::fromLatin1(name), exists, url, fileList_, services_.reveal)
                                     : new FileRow(QString::fromLatin1(name), exists, url, fileList_);
        fileRowsLayout_->addWidget(row);
    }
}

QList<FileRow*> RecordingTabView::fileRows() const {
    QList<FileRow*> rows;
    if (!fileRowsLayout_) return rows;
    for (int i = 0; i < fileRowsLayout_->count(); ++i) {
        if (auto* row = qobject_cast<FileRow*>(fileRowsLayout_->itemAt(i)->widget())) rows << row;
    }
    return rows;
}

void RecordingTabView::rebuildBookmarks() {
    // Keeps the rows when the bookmarks are unchanged, so repeated calls from signals and watch
    // ticks do not recreate them. The second test asks that rows exist exactly when the meeting
    // has bookmarks.
    if (shownBookmarks_ == meeting_.bookmarks && !bookmarkRows_.isEmpty() == !meeting_.bookmarks.isEmpty()) {
        bookmarksCard_->setVisible(!meeting_.bookmarks.isEmpty());
        return;
    }
    clearLayout(bookmarkRowsLayout_);
    // The lists hold pointers to the widgets just deleted, so they are emptied before new rows are
    // added.
    bookmarkRows_.clear();
    bookmarkButtons_.clear();
    shownBookmarks_ = meeting_.bookmarks;
    for (const Bookmark& bookmark : meeting_.bookmarks) {
        auto* row = new QWidget(bookmarksCard_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(12);
        auto* time = new DesignText(formatBookmarkTime(bookmark.timestampSeconds), DesignFonts::monospaced(12),
                                    Palette::accent(), row);
        auto* timeBox = new QWidget(row);
        timeBox->setFixedWidth(44);
        auto* timeLayout = new QHBoxLayout(timeBox);
        timeLayout->setContentsMargins(0, 0, 0, 0);
        timeLayout->addStretch(1);
        timeLayout->addWidget(time);
        line->addWidget(timeBox, 0, Qt::AlignVCenter);
        const bool noted = !bookmark.note.isEmpty();
        line->addWidget(new DesignText(noted ? bookmark.note : QStringLiteral("Bookmark"), DesignFonts::system(13),
                                       noted ? Palette::textPrimary() : Palette::textTertiary(), row),
                        0, Qt::AlignVCenter);
        line->addStretch(1);
        ButtonLook jumpLook;
        jumpLook.symbol = "arrow.right.circle";
        jumpLook.symbolSize = 13;
        jumpLook.foreground = Palette::accent();
        auto* jump = PaintedButton::labelled(jumpLook, row);
        // The bookmark is captured by value, so the button keeps its target when meeting_ is
        // replaced later.
        connect(jump, &QAbstractButton::clicked, this, [this, bookmark] { seekToBookmark(bookmark); });
        line->addWidget(jump, 0, Qt::AlignVCenter);
        bookmarkRowsLayout_->addWidget(row);
        bookmarkRows_ << row;
        bookmarkButtons_ << jump;
    }
    bookmarksCard_->setVisible(!meeting_.bookmarks.isEmpty());
}

void RecordingTabView::refreshPlayerDisplay() {
    // Brings every changing part of the player card in line with the members. The scrubber stands
    // for the whole pane here: while it is null, none of the widgets used below exist.
    if (!scrubber_) return;
    scrubber_->setProgress(progress());
    scrubber_->setDuration(duration_);
    const std::vector<double>& heights = waveformHeights_.empty() ? placeholderWaveformHeights() : waveformHeights_;
    // Heights are passed on just when they differ, since this method runs at each playback tick.
    if (scrubber_->heights() != heights) scrubber_->setHeights(heights);

    const QStringList labels = timeAxisLabels(duration_);
    // The labels depend on the length alone, so ticks during playback leave the axis as it is. It
    // is rebuilt when the length changes enough to alter a label.
    if (labels != axisLabels_) {
        clearLayout(axisLayout_);
        axisLabels_ = labels;
        for (const QString& label : labels) {
            axisLayout_->addWidget(new DesignText(label, DesignFonts::monospaced(11), Palette::textSecondary(), playerCard_));
            if (label != labels.last()) axisLayout_->addStretch(1);
        }
    }
    currentTimeText_->setText(formatTime(playbackTime_));
    totalTimeText_->setText(formatTime(duration_));
    // The button has no state of its own to set; repainting makes it read isPlaying_ again.
    playButton_->update();
}

QStringList RecordingTabView::shownAxisLabels() const {
    QStringList labels;
    if (!axisLayout_) return labels;
    for (int i = 0; i < axisLayout_->count(); ++i) {
        // Stretches in the layout have no widget, so the cast gives null and they are passed over.
        if (auto* text = qobject_cast<DesignText*>(axisLayout_->itemAt(i)->widget())) labels << text->text();
    }
    return labels;
}

QString RecordingTabView::timeDisplayText() const {
    // Empty until the pane is built; afterwards the two texts are joined, as in "0:12 / 3:40".
    if (!currentTimeText_) return {};
    return currentTimeText_->text() + " / " + totalTimeText_->text();
}

}  // namespace tandro
