#pragma once

#include <chrono>
#include <string>

namespace tandro {

// Internet date-time in UTC with whole seconds and a trailing "Z",
// such as "2026-03-04T09:15:00Z".
std::string iso8601Text(std::chrono::system_clock::time_point time);

}  // namespace tandro
