#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace tandro {

// The start action of every start-recording control: asks the recording to
// start on the next turn of the main loop, so the control's own action returns
// at once. A refused start (too little free space, no microphone) is shown to
// the user with the error's text instead of being dropped.
class StartAction : public QObject {
    Q_OBJECT

public:
    // `start` throws when the recording cannot start; `showError` tells the user.
    StartAction(std::function<void()> start, std::function<void(const QString& message)> showError,
                QObject* parent = nullptr);

    void trigger();
    // What `trigger` posts: runs the start now.
    void runNow();

private:
    std::function<void()> start_;
    std::function<void(const QString&)> showError_;
};

}  // namespace tandro
