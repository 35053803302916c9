#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tandro {

// What a caught error says, for logs and messages: a standard exception's what(), or
// `unknown` for anything else that was thrown.
std::string failureDescription(const std::exception_ptr& failure, std::string_view unknown = "unknown error");

}  // namespace tandro
