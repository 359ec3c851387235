/*
 * Converts between colour texts and Rgb, one byte for each pair of digits.
 */
#include "runtime/colour_text.h"

#include "runtime/text.h"

namespace pelk {

namespace {

// A character that is no hexadecimal digit counts as 0.
int Digit(char c) {
    const int value = HexDigitValue(c);
    return value < 0 ? 0 : value;
}

// The high digit comes first: "1F" gives 1 * 16 + 15 = 31. The caller ensures at + 1 is inside
// text.
uint8_t Byte(std::string_view text, size_t at) {
    return static_cast<uint8_t>(Digit(text[at]) * 16 + Digit(text[at + 1]));
}

}  // namespace

bool ParseColourText(std::string_view text, Rgb& out) {
    if (text.size() != 6) return false;
    out = Rgb{Byte(text, 0), Byte(text, 2), Byte(text, 4)};
    return true;
}

std::string FormatColourText(Rgb colour) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const uint8_t bytes[] = {colour.red, colour.green, colour.blue};
    std::string text(6, '0');
    for (int i = 0; i < 3; ++i) {
        // 171 gives 171 >> 4 = 10 and 171 & 15 = 11, hence "AB".
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

}  // namespace pelk
