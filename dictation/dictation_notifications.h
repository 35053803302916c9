#pragma once

#include <QObject>
#include <QString>

namespace tandro {

// The in-process announcement of a committed dictation: one process-wide object
// whose `committed` signal carries the text (without the trailing space). The
// dictation history listens to it. `notInserted` follows when the text went nowhere.
class DictationNotifications : public QObject {
    Q_OBJECT

public:
    // The announcement's name.
    static constexpr const char* committedName = "tandro.dictation.committed";

    static DictationNotifications& shared();

signals:
    void committed(const QString& text);
    // A committed text could not be inserted anywhere (no element took it and no paste could be
    // made); it is in the history only.
    void notInserted(const QString& text);
};

}  // namespace tandro
