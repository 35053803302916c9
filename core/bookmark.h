#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>

namespace tandro {

// A moment marked while recording, with an optional note. Kept in memory only.
struct Bookmark {
    QUuid id;
    std::int64_t timestampSeconds = 0;  // whole seconds from the start of the recording
    QString note;

    friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

}  // namespace tandro
