#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandro {

// A guess of the dominant language of a text from the writing systems of its letters
// (Unicode blocks). Scripts used by one main language answer that language's code ("th",
// "ja", "ko", "el", ...). Han characters answer "zh", or "ja" when kana appear beside them;
// Latin letters answer "en" and Cyrillic "ru" (a script-based guess cannot tell the
// languages sharing those scripts apart). Nothing when the text has no letters.
std::optional<std::string> dominantLanguage(std::string_view text);

}  // namespace tandro
