#pragma once

#include "platform/http/http_client.h"

#include <chrono>
#include <string>

namespace tandro {

// The backend's rewrite of a cleaned dictation: "/api/dictation/polish" under
// the backend root, built once on first use.
const std::string& polishURL();

// How long the polish request may take.
inline constexpr std::chrono::milliseconds polishTimeout{8000};

// Asks the backend to polish `text` and answers the polished text, or `text`
// itself when anything goes wrong (transport failure, time-out, a status other
// than 200, an unusable body). Blocks: call it from a worker thread. Never throws.
std::string polish(const std::string& text, HttpClient& http = HttpClient::shared(),
                   const std::string& url = polishURL());

}  // namespace tandro
