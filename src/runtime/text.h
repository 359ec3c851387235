#pragma once
// Text rules shared by the whole engine: byte strings, ASCII-only case folding, the size limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pelk {

// Results and expanded arguments hold at most this many characters (8,192-byte buffers).
inline constexpr size_t kMaxText = 8191;
// A reference's name counts up to this many characters; the rest are read and dropped.
inline constexpr size_t kMaxNameChars = 1023;

// The no-value marker: assigning it deletes a variable.
inline constexpr char kNoValue[] = "\xDD\xEE\xFF";
inline bool IsNoValue(std::string_view text) {
    return text == std::string_view(kNoValue, 3);
}

// The first and the last sizeof(Word) bytes of a text of n bytes, sizeof(Word) <= n <= 2 *
// sizeof(Word): together they are the whole text, read in two steps that may overlap.
template <class Word>
struct TextEnds {
    Word head, tail;
    TextEnds(const char* text, size_t n) {
        std::memcpy(&head, text, sizeof(Word));
        std::memcpy(&tail, text + n - sizeof(Word), sizeof(Word));
    }
    void Store(char* to, size_t n) const {
        std::memcpy(to, &head, sizeof(Word));
        std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
    }
    bool operator==(const TextEnds&) const = default;
};

// memmove without a call for the short texts most names and values are: every byte is read before
// any is written, so the two may overlap; a text past 16 bytes goes to memmove.
[[gnu::always_inline]] inline void MoveText(char* to, const char* from, size_t n) {
    if (n > 16) {
        std::memmove(to, from, n);
    } else if (n >= 8) {
        TextEnds<uint64_t>(from, n).Store(to, n);
    } else if (n >= 4) {
        TextEnds<uint32_t>(from, n).Store(to, n);
    } else if (n > 0) {
        const char first = from[0], middle = from[n / 2], last = from[n - 1];
        to[0] = first;
        to[n / 2] = middle;
        to[n - 1] = last;
    }
}

// Whether n bytes at a and at b are the same, without a call for the short texts most names are.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, size_t n) {
    if (n > 16) return __builtin_memcmp(a, b, n) == 0;
    if (n >= 8) return TextEnds<uint64_t>(a, n) == TextEnds<uint64_t>(b, n);
    if (n >= 4) return TextEnds<uint32_t>(a, n) == TextEnds<uint32_t>(b, n);
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

inline constexpr unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Case-insensitive (A-Z only) comparison; <0, 0, >0 like strcmp.
int CompareNoCase(std::string_view a, std::string_view b);
inline bool EqualNoCase(std::string_view a, std::string_view b) {
    // Names are mostly written alike: the exact comparison settles most cases at once.
    if (a.size() != b.size()) return false;
    if (SameBytes(a.data(), b.data(), a.size())) return true;
    return CompareNoCase(a, b) == 0;
}
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
int CompareBytes(std::string_view a, std::string_view b);

std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// Where text stops being UTF-8 (shortest forms, no surrogates, at most U+10FFFF); its size when it is.
inline size_t FirstBadUtf8(std::string_view text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t length = (c >= 0xC2 && c <= 0xDF)   ? 2
                              : (c >= 0xE0 && c <= 0xEF) ? 3
                              : (c >= 0xF0 && c <= 0xF4) ? 4
                                                         : 0;
        if (length == 0 || i + length > n) return i;
        for (size_t k = 1; k < length; ++k)
            if ((b[i + k] & 0xC0) != 0x80) return i;
        if ((c == 0xE0 && b[i + 1] < 0xA0) || (c == 0xED && b[i + 1] >= 0xA0)) return i;
        if ((c == 0xF0 && b[i + 1] < 0x90) || (c == 0xF4 && b[i + 1] >= 0x90)) return i;
        i += length;
    }
    return n;
}

// An argument that is a text or names a file whose contents stand for it (the input of process.exec,
// the body of an HTTP request): "<path" names the file, "<<" stands for a text that begins with '<'.
// True with the path, or false with the text.
inline bool NamesInputFile(std::string_view arg, std::string_view& out) {
    const bool file = arg.starts_with('<') && !arg.starts_with("<<");
    out = arg.starts_with('<') ? arg.substr(1) : arg;
    return file;
}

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
