#pragma once

#include "views/meeting_notice.h"

#include <QObject>
#include <QPointer>

namespace tandro {

class ModelDownloadState;

// What the model in use is doing, for views that show it: follows the shared
// download state (whether the model transcription uses now is being downloaded,
// and how far), or holds what a test sets. `changed` follows every change, on the
// main thread.
class SpeechModelWatch : public QObject {
    Q_OBJECT

public:
    // Holds what `setActivity` sets; nothing is downloading at first.
    explicit SpeechModelWatch(QObject* parent = nullptr);
    // Follows `downloads`, as long as it exists.
    explicit SpeechModelWatch(ModelDownloadState& downloads, QObject* parent = nullptr);

    const SpeechModelActivity& activity() const { return activity_; }
    void setActivity(const SpeechModelActivity& activity);

    // What `downloads` says now of the model in use.
    static SpeechModelActivity activityOf(const ModelDownloadState& downloads);

signals:
    void changed();

private:
    void follow();

    QPointer<ModelDownloadState> downloads_;
    SpeechModelActivity activity_;
};

}  // namespace tandro
