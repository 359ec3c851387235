#pragma once
// Colour texts: six hexadecimal digits, red, green and blue, as the window, pane and colour builtins
// take them.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk {

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
};

// Exactly six characters; each hexadecimal digit in either case, any other character counting as 0.
// False for a text of another length (the caller decides what that means).
bool ParseColourText(std::string_view text, Rgb& out);
// Six upper-case digits.
std::string FormatColourText(Rgb colour);

}  // namespace pelk
