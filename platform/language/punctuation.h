#pragma once

namespace tandro {

// True for characters of the Unicode punctuation categories (Pc, Pd, Ps, Pe, Pi, Pf, Po);
// symbols such as "$" or "+" are not punctuation.
bool isPunctuation(char32_t codePoint);

}  // namespace tandro
