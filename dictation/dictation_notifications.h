#pragma once

#include <QObject>
#include <QString>

namespace tandro {

// The in-process announcement of a committed dictation: one process-wide object
// whose `committed` signal carries the text (without the trailing space). The
// dictation history listens to it.
class DictationNotifications : public QObject {
    Q_OBJECT

public:
    // The announcement's name.
    static constexpr const char* committedName = "tandro.dictation.committed";

    static DictationNotifications& shared();

signals:
    void committed(const QString& text);
};

}  // namespace tandro
