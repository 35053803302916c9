#pragma once

#include "dictation/dictation_state.h"

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QScreen;

namespace tandro {

class DictationBubbleView;
class DictationService;
class ModelDownloadState;
class UserDefaults;

// The floating window of the dictation bubble: frameless, above other windows,
// on every workspace, and never focused, so the application receiving the
// dictated text keeps its focused field even when the bubble is clicked. It
// starts with its 96 x 96 square flush with the bottom-right corner of the
// screen's work area; the user may drag it anywhere (the place lasts until the
// process ends). While the failure note shows, the window grows (up, and
// sideways within the screen) to hold it, the bubble staying where it is.
class DictationPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSide = 96;
    static constexpr int kBubble = 48;
    static constexpr const char* kShowBubbleKey = "dictationShowBubble";

    // The application's panel, created on first use and kept for the process.
    static DictationPanel& shared();

    // `screen` places the panel; without one it stays at the origin.
    explicit DictationPanel(UserDefaults& defaults, QScreen* screen, QWidget* parent = nullptr);

    DictationBubbleView* bubbleView() const { return view_; }
    // The screen position of the 96 x 96 square around the bubble.
    QPoint squareOrigin() const { return origin_; }

    // The user setting: on unless "dictationShowBubble" holds false.
    static bool showBubble(const UserDefaults& defaults);

    // Follows the dictation state: at idle the panel is ordered out; in any
    // other state it is ordered to the front (never activated) unless the user
    // turned the bubble off, in which case it is left as it is.
    void followState(const DictationState& state);

    // Lets `service` drive the panel: its state changes go to `followState`
    // (starting with the current one), and a tap on the bubble starts
    // dictation when idle or failed and stops it otherwise.
    void attach(DictationService& service);

    // Lets the bubble's note follow the speech model that dictation runs on:
    // its download's progress, its failure, its arrival.
    void followModelDownloads(ModelDownloadState& downloads);

signals:
    // A tap on the bubble (also emitted when attached).
    void tapped();

private:
    void placeWindow();
    void refreshModelStatus();
    void refreshModelStatus(const DictationState& state);

    UserDefaults& defaults_;
    QScreen* screen_;
    DictationBubbleView* view_;
    QPoint origin_;
    QPointer<ModelDownloadState> downloads_;
    // Why the last download of the model in use failed, until another starts.
    std::optional<QString> modelFailure_;
};

}  // namespace tandro
