#pragma once

#include "core/meeting.h"
#include "platform/audio_playback/audio_player.h"
#include "views/live_recording_panel.h"
#include "views/playback_rate.h"
#include "views/view_ticker.h"
#include "views/waveform_heights.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QScrollArea>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace tandro {

class AudioLevelMonitor;
class DesignText;
class DurationMonitor;
class FileRow;
class RecordingControls;
class SpeedSelector;
class WaveformScrubber;

// The "Recording" tab of one meeting. While the meeting records it is the live
// recording panel. Otherwise it plays the folder's "audio.m4a": a waveform of
// 120 bars to click or drag, 15-second skips, play/pause, the elapsed and total
// time and five speeds; below, the folder's four standard files. Without
// "audio.m4a" it shows a notice instead, and sets the player up as soon as the
// file appears. Bookmarks taken while recording are listed with jump buttons.
// Its only write is the waveform cache.
class RecordingTabView : public QWidget {
    Q_OBJECT

public:
    using PlaybackRate = tandro::PlaybackRate;
    // Creates a player for an audio file; null when the file cannot be played.
    using PlayerFactory = std::function<std::unique_ptr<AudioPlayer>(const std::filesystem::path& file)>;

    static constexpr std::chrono::milliseconds kPlaybackTick{100};
    // How often the notice looks for the audio file a stopped recording is still merging.
    static constexpr std::chrono::milliseconds kAudioCheckInterval{1000};
    static constexpr int kBarCount = WaveformHeights::kBarCount;
    static constexpr double kSkipSeconds = 15;

    struct Services {
        RecordingControls* recorder = nullptr;  // may be null: no live panel actions
        DurationMonitor* durationMonitor = nullptr;
        AudioLevelMonitor* levelMonitor = nullptr;
        PlayerFactory makePlayer;                   // default: the sound device through PortAudio
        ViewTicker::Factory tickers;                // default: Qt timers
        LiveRecordingPanel::Scheduler scheduler;    // the live panel's delayed steps
        std::function<void(const std::filesystem::path&)> reveal;  // default: the file manager
    };

    RecordingTabView(Meeting meeting, Services services, QWidget* parent = nullptr);
    ~RecordingTabView() override;

    // The host hands in a new value of the meeting (another meeting, or a status change).
    void setMeeting(const Meeting& meeting);
    const Meeting& meeting() const { return meeting_; }

    // --- Pure rules -------------------------------------------------------
    // "m:ss" of the whole seconds; minutes go past 59 (3725 s reads 62:05).
    static QString formatTime(double seconds);
    // Five labels at 0, ¼, ½, ¾ and the whole duration; "0:00" alone without a duration.
    static QStringList timeAxisLabels(double duration);
    // The played fraction; 0 without a duration.
    static double progressOf(double time, double duration);
    static double skipBackwardTarget(double time);
    static double skipForwardTarget(double time, double duration);
    // A bookmark's time, kept inside the recording.
    static double bookmarkTarget(std::int64_t timestampSeconds, double duration);
    static QString formatBookmarkTime(std::int64_t seconds);

    static std::vector<double> computeWaveformHeights(const std::filesystem::path& audio, int barCount = kBarCount) {
        return WaveformHeights::compute(audio, barCount);
    }
    static const std::vector<double>& placeholderWaveformHeights() { return WaveformHeights::placeholder(); }

    // --- Operations ---------------------------------------------------------
    void setUpPlayer();
    void togglePlayback();
    void playbackTick();
    void seek(double fraction);
    void skipBackward();
    void skipForward();
    void applyRate(PlaybackRate rate);
    void seekToBookmark(const Bookmark& bookmark);
    void stopPlayback();
    // Reads the cache or starts the background computation; the result lands
    // only while the tab still shows the meeting it was started for.
    void loadWaveform();

    // --- State --------------------------------------------------------------
    AudioPlayer* player() const { return player_.get(); }
    bool isPlaying() const { return isPlaying_; }
    double playbackTime() const { return playbackTime_; }
    double duration() const { return duration_; }
    double progress() const { return progressOf(playbackTime_, duration_); }
    PlaybackRate playbackRate() const { return playbackRate_; }
    const std::vector<double>& waveformHeights() const { return waveformHeights_; }
    bool isWaveformLoading() const { return waveformRuns_ > 0; }

    // --- Parts (null when not built) -------------------------------------------
    LiveRecordingPanel* liveRecordingPanel() const { return livePanel_; }
    QWidget* playerPane() const { return playerPane_; }
    QWidget* playerCard() const { return playerCard_; }
    QWidget* fileList() const { return fileList_; }
    QList<FileRow*> fileRows() const;
    QWidget* missingAudioNotice() const { return notice_; }
    QWidget* bookmarksCard() const { return bookmarksCard_; }
    QList<QWidget*> bookmarkRows() const { return bookmarkRows_; }
    QList<QAbstractButton*> bookmarkJumpButtons() const { return bookmarkButtons_; }
    WaveformScrubber* scrubber() const { return scrubber_; }
    SpeedSelector* speedSelector() const { return speedSelector_; }
    QAbstractButton* playButton() const { return playButton_; }
    // Shown after play could not start; hidden once playback runs.
    static constexpr const char* kPlaybackNotice = "Playback could not start: no audio output is available.";
    DesignText* playbackNotice() const { return playbackNotice_; }
    QAbstractButton* skipBackwardButton() const { return skipBackButton_; }
    QAbstractButton* skipForwardButton() const { return skipForwardButton_; }
    QStringList shownAxisLabels() const;
    // "0:12 / 1:35" as the time display shows it.
    QString timeDisplayText() const;
    ViewTicker* playbackTimer() const { return playbackTimer_; }

public slots:
    // Rebuilds the content from the meeting and the folder (after the recorder
    // or the library published a change).
    void rebuildContent();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::filesystem::path audioFile() const;
    bool audioExists() const;
    bool isRecording() const { return meeting_.status == MeetingStatus::recording; }
    void buildPlayerPane();
    void showLivePanel(bool shown);
    void playerBranchAppeared();
    void refreshPlayerDisplay();
    void showPlaybackNotice(bool shown);
    void rebuildFiles();
    void rebuildBookmarks();
    void moveTo(double seconds);
    void updateAudioWatch();

    Meeting meeting_;
    Services services_;

    std::unique_ptr<AudioPlayer> player_;
    DesignText* playbackNotice_ = nullptr;
    bool isPlaying_ = false;
    double playbackTime_ = 0;
    double duration_ = 0;
    PlaybackRate playbackRate_ = PlaybackRate::normal;
    std::vector<double> waveformHeights_;
    int waveformRuns_ = 0;
    bool branchOnScreen_ = false;
    // The player was set up (or tried) for the audio file now in the folder: a
    // file that cannot be played is not tried again at every rebuild.
    bool audioSetUpTried_ = false;

    QPointer<ViewTicker> playbackTimer_;
    QPointer<ViewTicker> audioWatch_;

    QVBoxLayout* root_;
    LiveRecordingPanel* livePanel_ = nullptr;
    QScrollArea* playerPane_ = nullptr;
    QWidget* playerCard_ = nullptr;
    QWidget* fileList_ = nullptr;
    QVBoxLayout* fileRowsLayout_ = nullptr;
    QWidget* notice_ = nullptr;
    QWidget* bookmarksCard_ = nullptr;
    QVBoxLayout* bookmarkRowsLayout_ = nullptr;
    QList<QWidget*> bookmarkRows_;
    QList<QAbstractButton*> bookmarkButtons_;
    QList<Bookmark> shownBookmarks_;
    WaveformScrubber* scrubber_ = nullptr;
    QHBoxLayout* axisLayout_ = nullptr;
    QStringList axisLabels_;
    SpeedSelector* speedSelector_ = nullptr;
    QAbstractButton* playButton_ = nullptr;
    QAbstractButton* skipBackButton_ = nullptr;
    QAbstractButton* skipForwardButton_ = nullptr;
    DesignText* currentTimeText_ = nullptr;
    DesignText* totalTimeText_ = nullptr;
};

}  // namespace tandro
