#pragma once

#include <string_view>

namespace tandro {

// Plain console logging: one line "[Tag] message" on standard output.
// Lines from several threads never interleave.
void consoleLog(std::string_view tag, std::string_view message);

}  // namespace tandro
