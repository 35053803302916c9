/*
 * Decodes and encodes UTF-8 by hand. One checker judges the sequence at a position, and a shared
 * walker turns its verdicts into visitor calls; lossy decoding and code point extraction are two
 * visitors over that walk, so they agree on what is ill-formed. The encoder works the other way
 * and also writes the replacement character into decoded text.
 */
#include "platform/tokenizer/utf8.h"

namespace tandro::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid sequence at `at`, or 0 with `consumed` set to the maximal subpart.
std::size_t validSequence(std::string_view bytes, std::size_t at, char32_t& codePoint, std::size_t& consumed) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    // Starting at 1 guarantees that the walker moves forward even when the lead byte itself is
    // rejected.
    consumed = 1;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        // Only the second byte has a narrowed range: after E0 and F0 it shuts out overlong forms,
        // after ED the surrogates, and after F4 values above U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= bytes.size()) return 0;
        const unsigned char next = byte(at + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (next < lo || next > hi) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
        // Counts the bytes accepted so far. For E2 82 41 it reaches 2 before 41 fails, so the
        // walker emits one U+FFFD and resumes at 41, which decodes as "A".
        consumed = k + 1;
    }
    return length;
}

// Walks `bytes` sequence by sequence: `visit` gets each valid sequence's code point and bytes,
// and U+FFFD with no bytes for each maximal ill-formed subpart.
template <typename Visit>
void forEachSequence(std::string_view bytes, Visit visit) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        char32_t cp = 0;
        std::size_t consumed = 0;
        const std::size_t length = validSequence(bytes, at, cp, consumed);
        if (length > 0) {
            visit(cp, bytes.substr(at, length));
            at += length;
        } else {
            visit(kReplacement, std::string_view());
            at += consumed;
        }
    }
}

}  // namespace

// Expects a Unicode scalar value, as neither surrogates nor the upper limit are checked. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append(std::string& text, char32_t cp) {
    if (cp < 0x80) {
        text += static_cast<char>(cp);
    } else if (cp < 0x800) {
        text += static_cast<char>(0xC0 | (cp >> 6));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (cp >> 18));
        text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string decodeLossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    forEachSequence(bytes, [&](char32_t cp, std::string_view sequence) {
        // An empty view marks an ill-formed part; a genuine U+FFFD in the input arrives with its
        // three bytes and is copied.
        if (sequence.empty()) {
            append(text, cp);
        } else {
            text.append(sequence);
        }
    });
    return text;
}

std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    points.reserve(text.size());
    forEachSequence(text, [&](char32_t cp, std::string_view) { points.push_back(cp); });
    return points;
}

// Judges the lead byte alone, so a caller must still check that this many bytes remain.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

}  // namespace tandro::utf8
