#pragma once
// Text rules shared by the whole engine: byte strings, ASCII-only case folding, the size limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk {

// Results and expanded arguments hold at most this many characters (8,192-byte buffers).
inline constexpr size_t kMaxText = 8191;

// The no-value marker: assigning it deletes a variable.
inline constexpr char kNoValue[] = "\xDD\xEE\xFF";
inline bool IsNoValue(std::string_view text) { return text == std::string_view(kNoValue, 3); }

inline constexpr unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Case-insensitive (A-Z only) comparison; <0, 0, >0 like strcmp.
int CompareNoCase(std::string_view a, std::string_view b);
inline bool EqualNoCase(std::string_view a, std::string_view b) {
    // Names are mostly written alike: the exact comparison settles most cases at once.
    if (a.size() != b.size()) return false;
    if (a.empty() || __builtin_memcmp(a.data(), b.data(), a.size()) == 0) return true;
    return CompareNoCase(a, b) == 0;
}
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
int CompareBytes(std::string_view a, std::string_view b);

std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// The value of a hexadecimal digit of either case, or -1 for any other character.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace pelk
