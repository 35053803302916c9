#pragma once

#include <algorithm>

namespace tandro {

// How fast a stream's usual lateness may rise, in seconds per second: above
// any clock's drift, far below a stall (which adds a second of lateness per
// second). It rises only with the pieces that come, by at most kCreepStep's
// worth each: a stall, when none come, does not move it.
inline constexpr double kPaceCreep = 0.002;
inline constexpr double kCreepStep = 0.1;

// The usual lateness after a piece that came `sinceLast` seconds after the one
// before, `lateness` late: the least seen lately, risen by at most the creep.
// `unitsPerSecond` converts the creep to the unit the lateness is counted in.
inline double followedPace(double pace, double lateness, double sinceLast, double unitsPerSecond = 1.0) {
    return std::min(lateness, pace + kPaceCreep * unitsPerSecond * std::clamp(sinceLast, 0.0, kCreepStep));
}

}  // namespace tandro
