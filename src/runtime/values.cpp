/*
 * Converts between the engine's texts and its integers, floating-point numbers and pointers, and
 * compares and searches texts. The parsers return false for a text they reject and write the
 * output only on success, so a caller's variable keeps its old value after a failure. The integer
 * writers share one routine that counts the digits first and then fills them in from the end.
 * Case-insensitive work folds A to Z only and leaves other bytes as they are.
 */
#include "runtime/values.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/text.h"

namespace pelk {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseInt(std::string_view text, int32_t& out) {
    // The common case first: a plain decimal of up to nine digits cannot overflow.
    if (!text.empty() && text.size() <= 10) {
        size_t i = text[0] == '-' ? 1 : 0;
        // "0x" texts are kept out of this path, and whatever else breaks the digit loop falls
        // through to the full rules below.
        if (i < text.size() && text.size() - i <= 9 && (text.size() == 1 || text[0] != '0' || text[1] != 'x')) {
            int32_t value = 0;
            size_t k = i;
            for (; k < text.size(); ++k) {
                unsigned d = static_cast<unsigned char>(text[k]) - '0';
                if (d > 9) break;
                value = value * 10 + static_cast<int32_t>(d);
            }
            if (k == text.size()) {
                out = i ? -value : value;
                return true;
            }
        }
    }
    if (text.empty()) return false;
    // Settling one-character texts here guarantees that text[1] exists for the prefix test below.
    if (text.size() == 1) {
        if (!IsDigit(text[0])) return false;
        out = text[0] - '0';
        return true;
    }
    // Hexadecimal takes no sign and no leading blanks: "-0x10" reaches the decimal rules and fails
    // at the x.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t value = 0;
        size_t i = 2;
        if (i == text.size()) return false;
        for (; i < text.size(); ++i) {
            int h = HexDigitValue(text[i]);
            if (h < 0) return false;
            value = value * 16 + static_cast<uint64_t>(h);
            if (value > 0xFFFFFFFFu) return false;
        }
        // All 32 bits may be used, so the upper half becomes negative: 0xFFFFFFFF gives -1.
        out = static_cast<int32_t>(static_cast<uint32_t>(value));
        return true;
    }
    // White space is allowed in front only; " 7" is 7, but "7 " fails in the digit loop.
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || !IsDigit(text[i])) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
        // The bound is one above INT32_MAX so that "-2147483648" survives until the sign is
        // applied; the range check below then rejects the positive 2147483648. Stopping here also
        // keeps the 64-bit value from overflowing on long texts.
        if (value > 2147483648LL) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool ParseFloat(std::string_view text, double& out) {
    if (text.empty()) return false;
    if (text.size() == 1) {
        if (!IsDigit(text[0])) return false;
        out = text[0] - '0';
        return true;
    }
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // from_chars accepts neither white space nor a plus sign, so it is given the text from here
    // and the sign is applied at the end.
    const size_t start = i;
    // These counts give the number's rough size if from_chars reports it out of range: intDigits
    // starts at the first nonzero digit, and leadingZeros counts the zeros between the point and
    // the first nonzero digit, 2 for "0.001".
    size_t intDigits = 0, fracDigits = 0, leadingZeros = 0;
    bool nonZero = false;
    while (i < text.size() && IsDigit(text[i])) {
        if (text[i] != '0') nonZero = true;
        if (nonZero) ++intDigits;
        ++i;
    }
    size_t digits = i - start;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            if (text[i] != '0' && !nonZero) nonZero = true;
            if (!nonZero) ++leadingZeros;
            ++fracDigits;
            ++i;
        }
    }
    // At least one digit is required on either side of the point, which also rejects "inf" and
    // "nan", words that from_chars itself would accept.
    if (digits + fracDigits == 0) return false;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) expNegative = text[j++] == '-';
        if (j == text.size() || !IsDigit(text[j])) return false;
        while (j < text.size() && IsDigit(text[j])) {
            // Further digits are read but no longer counted once the exponent reaches 100000, so
            // it cannot overflow.
            if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
            ++j;
        }
        if (expNegative) exponent = -exponent;
        i = j;
    }
    if (i != text.size()) return false;
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value,
                                     std::chars_format::general);
    // from_chars reports too large and too small alike and leaves value unset. "1e400" has
    // magnitude 1 + 400 and is rejected; "1e-400" has 1 - 400 and becomes zero.
    if (ec == std::errc::result_out_of_range) {
        if (!nonZero) {
            value = 0;
        } else {
            // Overflow rejects the text; a value too small to represent is zero.
            long magnitude = intDigits > 0 ? static_cast<long>(intDigits) + exponent
                                           : exponent - static_cast<long>(leadingZeros);
            if (magnitude > 0) return false;
            value = 0;
        }
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        return false;
    }
    out = negative ? -value : value;
    return true;
}

// Needs the lower-case prefix and at least one hexadecimal digit, and stops reading at the first
// character that is not one.
bool ParsePtr(std::string_view text, uintptr_t& out) {
    if (text.substr(0, 4) != "ptr(") return false;
    size_t i = 4;
    uintptr_t value = 0;
    size_t start = i;
    for (; i < text.size(); ++i) {
        int h = HexDigitValue(text[i]);
        if (h < 0) break;
        value = value * 16 + static_cast<uintptr_t>(h);
    }
    if (i == start) return false;
    out = value;
    return true;
}

// The empty text, any integer zero such as "00" or "0x0", and "false" in any case count as false.
// "0.0" does not, because it is no integer.
bool IsFalse(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() == 1) return text[0] == '0';
    int32_t value;
    if (ParseInt(text, value)) return value == 0;
    return EqualNoCase(text, "false");
}

namespace {

// The two digits of v, from 0 to 99, stand at offset 2 * v: 37 is at 74.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

template <class Unsigned>
unsigned DigitCount(Unsigned value) {
    // Four comparisons are made per division: 123456789012 is divided twice, adding 8, and the
    // remaining 1234 adds 4, giving 12.
    unsigned digits = 1;
    for (;;) {
        if (value < 10) return digits;
        if (value < 100) return digits + 1;
        if (value < 1000) return digits + 2;
        if (value < 10000) return digits + 3;
        value /= 10000;
        digits += 4;
    }
}

// Writes the digits backwards from end, two at a time.
template <class Unsigned>
void WriteDigits(char* end, Unsigned value) {
    // end must lie exactly the digit count past the first digit. 12345 is written as 45, then 23,
    // then the single 1.
    while (value >= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    }
    if (value >= 10) {
        const unsigned pair = static_cast<unsigned>(value) * 2;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    } else {
        *--end = static_cast<char>('0' + value);
    }
}

}  // namespace

// Returns the length and writes no NUL. The longest result, "-9223372036854775808", takes 20
// characters.
size_t FormatIntTo(char* buffer, int64_t value) {
    // Negating as unsigned keeps the lowest 64-bit value from overflowing.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* p = buffer;
    if (value < 0) *p++ = '-';
    // Integer variables are 32-bit: their digits come from 32-bit divisions.
    if (magnitude <= UINT32_MAX) {
        const auto small = static_cast<uint32_t>(magnitude);
        // The number of digits from the bit width: log10(2) is about 1233 / 4096.
        static constexpr uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};
        // The estimate is exact or one too low, which the power of ten settles: 999 and 1000 both
        // have 10 bits and estimate 3, but only 1000 reaches kPowers[3] and gets a fourth digit.
        const unsigned estimate = (static_cast<unsigned>(std::bit_width(small | 1u)) * 1233u) >> 12;
        const unsigned digits = estimate + ((small | 1u) >= kPowers[estimate] ? 1u : 0u);  // 0 has one digit
        WriteDigits(p + digits, small);
        return static_cast<size_t>(p - buffer) + digits;
    }
    const unsigned digits = DigitCount(magnitude);
    WriteDigits(p + digits, magnitude);
    return static_cast<size_t>(p - buffer) + digits;
}

void AppendInt(std::string& out, int64_t value) {
    char buffer[24];
    out.append(buffer, FormatIntTo(buffer, value));
}

void AppendFloat(std::string& out, double value, int precision) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The largest double has 309 digits before the point; with a sign and the point, that leaves
    // room for 89 decimals.
    char buffer[400];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    out.append(buffer, r.ptr);
}

std::string FormatInt(int64_t value) {
    std::string out;
    AppendInt(out, value);
    return out;
}

std::string FormatFloat(double value, int precision) {
    std::string out;
    AppendFloat(out, value, precision);
    return out;
}

std::string FormatPtr(uintptr_t value) {
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string out = "ptr(";
    // to_chars writes lower-case digits, which are raised here: 255 becomes "ptr(FF)", a form
    // ParsePtr reads back.
    for (char* p = buffer; p != r.ptr; ++p) out += (*p >= 'a' && *p <= 'f') ? static_cast<char>(*p - 32) : *p;
    out += ')';
    return out;
}

int CompareValues(std::string_view a, std::string_view b, bool caseSensitive) {
    return caseSensitive ? CompareBytes(a, b) : CompareNoCase(a, b);
}

// The position returned counts from the start of text, not from from; npos means no match.
size_t FindValueText(std::string_view text, std::string_view part, bool caseSensitive, size_t from) {
    if (caseSensitive) return text.find(part, from);
    if (part.empty()) return from <= text.size() ? from : std::string_view::npos;
    // Testing from first keeps the subtraction from wrapping, and past this line at least one full
    // candidate position remains.
    if (from >= text.size() || part.size() > text.size() - from) return std::string_view::npos;
    const size_t n = part.size();
    auto folded = [](char c) { return FoldAscii(static_cast<unsigned char>(c)); };
    if (n >= 4 && text.size() - from >= 256) {
        // Long texts: Horspool's skips over the folded bytes, so each position costs one look.
        uint8_t skip[256];
        // Skips are held in one byte. Capping them at 255 only shortens a jump for a longer part,
        // so no match is passed over.
        const uint8_t longest = static_cast<uint8_t>(n < 255 ? n : 255);
        std::memset(skip, longest, sizeof skip);
        // The last byte is left out, so every skip is at least 1 and the search advances. Later
        // positions overwrite earlier ones, leaving the smallest distance: for "label", l is 4, a
        // 3, b 2, e 1 and other bytes 5.
        for (size_t k = n > 255 ? n - 255 : 0; k + 1 < n; ++k) {
            const unsigned char c = folded(part[k]);
            const auto distance = static_cast<uint8_t>(n - 1 - k);
            skip[c] = distance;
            // The skip is looked up by the text's unfolded byte, so the capital needs the same
            // entry.
            if (c >= 'a' && c <= 'z') skip[c - 32] = distance;
        }
        const unsigned char tail = folded(part[n - 1]);
        const char* data = text.data();
        for (size_t i = from; i + n <= text.size();) {
            const unsigned char c = static_cast<unsigned char>(data[i + n - 1]);
            if (FoldAscii(c) == tail) {
                size_t k = 0;
                while (k + 1 < n && folded(data[i + k]) == folded(part[k])) ++k;
                // The last byte already matched tail, so n - 1 equal bytes complete the match.
                if (k + 1 == n) return i;
            }
            i += skip[c];
        }
        return std::string_view::npos;
    }
    const unsigned char first = FoldAscii(static_cast<unsigned char>(part[0]));
    const bool letter = first >= 'a' && first <= 'z';
    const unsigned char upper = letter ? static_cast<unsigned char>(first - 32) : first;
    const char* data = text.data();
    // The last start at which part still fits; the check above ensures it is not before from.
    const size_t last = text.size() - part.size();
    for (size_t i = from; i <= last; ++i) {
        if (!letter) {
            // A first byte without case is found by memchr, which passes many bytes at a time.
            const void* hit = std::memchr(data + i, first, last - i + 1);
            if (!hit) break;
            i = static_cast<size_t>(static_cast<const char*>(hit) - data);
        } else {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (c != first && c != upper) continue;
        }
        // The first byte is already known to match in either branch.
        size_t k = 1;
        while (k < part.size() && FoldAscii(static_cast<unsigned char>(data[i + k])) ==
                                      FoldAscii(static_cast<unsigned char>(part[k])))
            ++k;
        if (k == part.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace pelk
