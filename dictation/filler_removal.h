#pragma once

#include <string>

namespace tandro {

// The local clean-up of a dictated text: removes hesitation words (uh, um, hmm,
// er, ah and their longer spellings, uh-huh), collapses a word repeated in a
// row, drops words cut off with a hyphen, collapses runs of spaces and trims
// white space at both ends. Tabs and line breaks inside the text are kept and no
// capital is restored. Pure; never fails.
std::string removeFillers(const std::string& text);

}  // namespace tandro
