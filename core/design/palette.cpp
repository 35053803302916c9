/*
 * Defines the shared colours from pairs of hexadecimal texts and holds the parser that turns such
 * a text into an opaque colour. The parser trims the text, checks its length and only then scans
 * the number, so malformed input ends as a colour and not as an error.
 */
#include "core/design/palette.h"

#include <cstdint>

namespace tandro {

// The dark text comes first and the light one second; swapped arguments would still compile. Both
// must be string literals, because `QStringLiteral` accepts nothing else.
#define TANDRO_PALETTE_COLOR(name, dark, light)                                          \
    const DesignColor& Palette::name() {                                                 \
        static const DesignColor color = DesignColor::adaptive(QStringLiteral(dark),     \
                                                               QStringLiteral(light));   \
        return color;                                                                    \
    }

TANDRO_PALETTE_COLOR(background, "#161617", "#F5F4F1")
TANDRO_PALETTE_COLOR(surface, "#1B1C1E", "#FBFBF9")
TANDRO_PALETTE_COLOR(surfaceRaised, "#232426", "#FFFFFF")
TANDRO_PALETTE_COLOR(fill, "#2A2B2E", "#F4F3F0")
TANDRO_PALETTE_COLOR(border, "#33343A", "#E6E5E1")
TANDRO_PALETTE_COLOR(borderStrong, "#42434A", "#D6D5D0")
TANDRO_PALETTE_COLOR(textPrimary, "#ECEDEE", "#1B1C1F")
TANDRO_PALETTE_COLOR(textSecondary, "#9BA0A6", "#6B6E76")
TANDRO_PALETTE_COLOR(textTertiary, "#6F737A", "#A0A2A8")
TANDRO_PALETTE_COLOR(accent, "#7EB6C5", "#3F7C8C")
TANDRO_PALETTE_COLOR(accentSoft, "#23363B", "#E1ECEF")
TANDRO_PALETTE_COLOR(red, "#FF6961", "#E5443B")
TANDRO_PALETTE_COLOR(redSoft, "#3A2120", "#FBE8E6")
TANDRO_PALETTE_COLOR(amber, "#D6A55A", "#B5803A")
TANDRO_PALETTE_COLOR(amberSoft, "#3A2F1A", "#F6EBD7")
TANDRO_PALETTE_COLOR(green, "#80B58E", "#4A7C59")
TANDRO_PALETTE_COLOR(greenSoft, "#1F2D24", "#E2EDE5")
TANDRO_PALETTE_COLOR(orange, "#E07852", "#C85730")
TANDRO_PALETTE_COLOR(orangeSoft, "#2D1A12", "#F6EDE8")

#undef TANDRO_PALETTE_COLOR

QColor Palette::adaptiveColor(Appearance appearance, QStringView darkHex, QStringView lightHex) {
    return colorFromHex(appearance == Appearance::dark ? darkHex : lightHex);
}

namespace {

// Letters, digits and combining marks count as alphanumeric, as in Unicode's
// alphanumeric set.
bool isAlphanumeric(QChar c) {
    return c.isLetterOrNumber() || c.isMark();
}

// Gives 0 to 15, or -1 as the stop signal for `scanHex`. Only ASCII counts, so a digit of another
// script passes `isAlphanumeric` but yields -1 here.
int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Reads an unsigned hexadecimal number from the start of `text` with an optional
// 0x/0X prefix, stopping at the first non-hex character; 0 when nothing is read.
// A value too large for 64 bits saturates.
std::uint64_t scanHex(QStringView text) {
    qsizetype i = 0;
    // The prefix is skipped only when a hex digit follows it. For "0xZ" the scan reads the 0,
    // stops at the x and returns 0.
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') &&
        hexDigit(text[2]) >= 0) {
        i = 2;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) break;
        // Tested before the shift, which would otherwise push the top four bits out. The six
        // characters `colorFromHex` passes never get this far.
        if (value > (UINT64_MAX >> 4)) return UINT64_MAX;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace

QColor Palette::colorFromHex(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !isAlphanumeric(text[begin])) ++begin;
    while (end > begin && !isAlphanumeric(text[end - 1])) --end;
    // For a text without letters or digits `begin` has reached `end`, so this is a valid empty
    // slice and the result is black.
    const QStringView trimmed = text.sliced(begin, end - begin);

    int red = 0;
    int green = 0;
    int blue = 0;
    // "#FF6961" leaves "FF6961", which splits into 255, 105 and 97. The length is checked but not
    // the characters: "12G456" scans as 0x12 and gives red 0, green 0, blue 18, while "#FFF" is
    // too short and stays black.
    if (trimmed.size() == 6) {
        const std::uint64_t value = scanHex(trimmed);
        red = static_cast<int>((value >> 16) & 0xFF);
        green = static_cast<int>((value >> 8) & 0xFF);
        blue = static_cast<int>(value & 0xFF);
    }
    return QColor(red, green, blue, 255);
}

}  // namespace tandro
