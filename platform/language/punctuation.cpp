/*
 * Classifies a code point as punctuation with ICU's character data.
 */
#include "platform/language/punctuation.h"

#include <unicode/uchar.h>

namespace tandro {

bool isPunctuation(char32_t codePoint) { return u_ispunct(static_cast<UChar32>(codePoint)) != 0; }

}  // namespace tandro
