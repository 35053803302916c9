/*
 * Turns a clock time into UTC text through the C calendar functions.
 */
#include "account/iso8601.h"

#include <ctime>

namespace tandro {

std::string iso8601Text(std::chrono::system_clock::time_point time) {
    // Floor rounds towards the past before 1970 too: half a second before the epoch gives -1, not
    // 0.
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace tandro
