#pragma once

#include <QString>

#include <vector>

namespace tandro {

// A piece of transcript text and when it starts, in seconds from the start of the meeting.
struct TimedPiece {
    QString text;
    double start = 0.0;

    friend bool operator==(const TimedPiece&, const TimedPiece&) = default;
};

using TimedPieces = std::vector<TimedPiece>;

}  // namespace tandro
