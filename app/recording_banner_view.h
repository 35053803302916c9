#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QAbstractButton;

namespace tandro {

class DesignText;
class DurationMonitor;
class RecordingControls;

// The red strip that replaces the sidebar's record button while a recording
// runs or is paused: a pulsing dot, the elapsed time, pause or resume, and stop.
class RecordingBannerView : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kPage = "homepage_with_recording";

    RecordingBannerView(RecordingControls& recorder, DurationMonitor& monitor,
                        std::function<void(const std::string& page, const std::string& element)> trackClick,
                        QWidget* parent = nullptr);

    // "%02d:%02d" of whole minutes and seconds; minutes are not folded into hours.
    static QString elapsedText(double seconds);

    DesignText* elapsed() const { return elapsed_; }
    QAbstractButton* pauseButton() const { return pause_; }
    QAbstractButton* resumeButton() const { return resume_; }
    QAbstractButton* stopButton() const { return stop_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    RecordingControls& recorder_;
    DurationMonitor& monitor_;
    std::function<void(const std::string&, const std::string&)> trackClick_;
    DesignText* elapsed_;
    QAbstractButton* pause_;
    QAbstractButton* resume_;
    QAbstractButton* stop_;
};

}  // namespace tandro
