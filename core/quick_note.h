#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>

namespace tandro {

// A note typed while recording. Stored in the meeting's metadata and fed to the notes.
struct QuickNote {
    QUuid id;
    std::int64_t timestampSeconds = 0;  // whole seconds from the start of the recording
    QString text;

    friend bool operator==(const QuickNote&, const QuickNote&) = default;
};

}  // namespace tandro
