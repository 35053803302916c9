#pragma once

#include <string>
#include <string_view>

namespace tandro {

// Percent-encodes every byte of `text` (UTF-8 bytes one by one) except the
// letters A-Z a-z, the digits and the characters in `kept`, as %XX in
// upper-case hex.
std::string percentEncode(std::string_view text, std::string_view kept);

}  // namespace tandro
