// string.format, string.formatnumber, string.encrypt and the digests of texts. Numbers are formatted
// with our own code on std::to_chars, so no process locale can change a decimal point.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/crypto.h"
#include "library/digests.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/random.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// A formatted number with a precision near the text limit still fits: 309 integer digits of the
// largest double, the precision's digits, sign, point and exponent.
constexpr size_t kNumberRoom = kMaxText + 400;
// Bounds both the decimals asked for and the whole grouped text, with its sign, commas and point;
// GroupNumber returns false beyond it.
constexpr size_t kMaxGroupedNumber = 63;

int Overflow(Call& call) {
    return call.RuntimeError("String overflow.");
}

// One conversion: %[flag][width][.precision]conversion.
struct Spec {
    // 0 when the conversion has no flag. FormatHandler reads at most one, so in "@-+5d" the '+' is
    // taken as the conversion and rejected.
    char flag = 0;
    size_t width = 0;
    // Set by the point alone: "@.f" means precision 0, while "@f" leaves this false and
    // FormatFloating uses 6.
    bool hasPrecision = false;
    size_t precision = 0;
    char conversion = 0;
};

// Pads body to the width: left-justified with '-', zero-filled after the sign or prefix with '0'.
void Pad(std::string& out, const Spec& spec, std::string_view prefix, std::string_view body,
         bool zeroAllowed) {
    // The prefix counts towards the width, which is a minimum: a longer text is never cut. With
    // width 6, prefix "-" and body "42", flag '-' gives "-42" and three spaces, flag '0' gives
    // "-00042", and otherwise three spaces come first.
    size_t length = prefix.size() + body.size();
    size_t fill = spec.width > length ? spec.width - length : 0;
    if (spec.flag == '-') {
        out.append(prefix).append(body).append(fill, ' ');
    } else if (spec.flag == '0' && zeroAllowed) {
        out.append(prefix).append(fill, '0').append(body);
    } else {
        out.append(fill, ' ').append(prefix).append(body);
    }
}

void FormatInteger(std::string& out, const Spec& spec, int32_t value) {
    const char c = spec.conversion;
    const bool isSigned = c == 'd' || c == 'i';
    const uint32_t bits = static_cast<uint32_t>(value);
    // Subtracting in unsigned arithmetic gives INT32_MIN its magnitude 2147483648 without signed
    // overflow. The unsigned conversions show the bit pattern instead, so -1 with 'x' is ffffffff.
    uint32_t magnitude = isSigned && value < 0 ? 0u - bits : bits;
    int base = c == 'o' ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
    // The longest case, 32 bits in octal, takes 11 digits, so the conversion cannot run out of
    // room and its error is not checked.
    char digits[40];
    auto end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
    std::string body(digits, end);
    if (c == 'X')
        for (char& d : body) d = static_cast<char>(d >= 'a' && d <= 'f' ? d - 32 : d);
    // As in C's printf, zero with precision 0 has no digits at all; the '#' flag with 'o' below
    // then puts a single 0 back.
    if (spec.hasPrecision && spec.precision == 0 && magnitude == 0) body.clear();
    // For integers the precision is a minimum number of digits: 7 with ".3" becomes 007.
    if (spec.hasPrecision && body.size() < spec.precision) body.insert(0, spec.precision - body.size(), '0');
    std::string prefix;
    if (isSigned) {
        if (value < 0)
            prefix = "-";
        else if (spec.flag == '+')
            prefix = "+";
        else if (spec.flag == ' ')
            prefix = " ";
    } else if (spec.flag == '#') {
        // Runs after the precision's zeros are in, so a body that already starts with 0 gets no
        // second one: 8 gives 010, and with ".4" it gives 0010 either way.
        if (c == 'o' && (body.empty() || body[0] != '0')) body.insert(0, 1, '0');
        if ((c == 'x' || c == 'X') && magnitude != 0) prefix = c == 'x' ? "0x" : "0X";
    }
    // A precision turns the '0' flag off: 7 with "08.3" is padded with five spaces before 007, not
    // with zeros.
    Pad(out, spec, prefix, body, !spec.hasPrecision);
}

// The digits of value in fixed or scientific form; false when they would not fit.
bool ToChars(std::string& body, double value, std::chars_format form, size_t precision) {
    // The string serves as the output buffer and is cut to the written length afterwards. When the
    // digits do not fit it keeps its full size, so callers must drop it on false.
    body.resize(kNumberRoom);
    auto [end, error] =
        std::to_chars(body.data(), body.data() + body.size(), value, form, static_cast<int>(precision));
    if (error != std::errc()) return false;
    body.resize(static_cast<size_t>(end - body.data()));
    return true;
}

// %g: the style follows the decimal exponent of the value rounded to the precision; trailing zeros
// go unless '#' keeps them.
bool FormatGeneral(std::string& body, double value, size_t precision, bool keepZeros) {
    // The precision counts significant digits here, and at least one is needed. Scientific form
    // has one digit before the point, hence precision - 1 below.
    if (precision == 0) precision = 1;
    if (!ToChars(body, value, std::chars_format::scientific, precision - 1)) return false;
    // The exponent is read from the rounded text because rounding can raise it: 9.99 at precision
    // 2 becomes 1.0e+01, so the exponent is 1 and the fixed form is 10, not 10.0. An 'e' is
    // present because FormatFloating handles infinities and NaN before coming here.
    const int exponent = std::stoi(body.substr(body.find('e') + 1));
    const bool fixed = exponent >= -4 && static_cast<int64_t>(precision) > exponent;
    // Keeps the total of significant digits: 1234.5 at precision 6 has exponent 3, so two decimals
    // are asked for, giving 1234.50, which the trimming below turns into 1234.5.
    if (fixed && !ToChars(body, value, std::chars_format::fixed,
                          static_cast<size_t>(static_cast<int64_t>(precision) - 1 - exponent)))
        return false;
    if (keepZeros) {
        size_t e = body.find('e');
        if (body.find('.') == std::string::npos) body.insert(e == std::string::npos ? body.size() : e, ".");
        return true;
    }
    size_t point = body.find('.');
    // Without a point the trailing zeros belong to the integer, so 100 must stay as it is.
    if (point == std::string::npos) return true;
    size_t e = body.find('e');
    // Only the part before an exponent is trimmed: 1.50000e+10 becomes 1.5e+10.
    size_t mantissaEnd = e == std::string::npos ? body.size() : e;
    size_t last = mantissaEnd;
    while (last > point + 1 && body[last - 1] == '0') --last;
    // When no decimal is left the point goes too, so 2.00000 becomes 2.
    if (last == point + 1) last = point;
    body.erase(last, mantissaEnd - last);
    return true;
}

bool FormatFloating(std::string& out, const Spec& spec, double value) {
    const char c = spec.conversion;
    const bool upper = c == 'E' || c == 'G';
    const size_t precision = spec.hasPrecision ? spec.precision : 6;
    std::string prefix;
    // signbit rather than a comparison with zero, so that negative zero keeps its minus. The sign
    // lives in the prefix and the digits are made from the magnitude, which lets Pad put zeros
    // between the two.
    if (std::signbit(value) && !std::isnan(value))
        prefix = "-";
    else if (spec.flag == '+')
        prefix = "+";
    else if (spec.flag == ' ')
        prefix = " ";
    const double magnitude = std::fabs(value);
    std::string body;
    if (!std::isfinite(value)) {
        body = std::isnan(value) ? "nan" : "inf";
        if (upper) body = std::isnan(value) ? "NAN" : "INF";
        // Infinity and NaN are never zero-filled; with the '0' flag they are padded with spaces.
        Pad(out, spec, prefix, body, false);
        return true;
    }
    bool ok;
    if (c == 'f')
        ok = ToChars(body, magnitude, std::chars_format::fixed, precision);
    else if (c == 'e' || c == 'E')
        ok = ToChars(body, magnitude, std::chars_format::scientific, precision);
    else
        ok = FormatGeneral(body, magnitude, precision, spec.flag == '#');
    if (!ok) return false;
    // Gives 'f' and 'e' their point at precision 0, as in "3." and "3.e+00"; FormatGeneral has
    // already added its own under this flag.
    if (spec.flag == '#' && body.find('.') == std::string::npos) {
        size_t e = body.find('e');
        body.insert(e == std::string::npos ? body.size() : e, ".");
    }
    if (upper)
        for (char& ch : body) ch = ch == 'e' ? 'E' : ch;
    Pad(out, spec, prefix, body, true);
    return true;
}

void FormatText(std::string& out, const Spec& spec, std::string_view text) {
    // For text the precision is a maximum length in bytes, where for integers it is a minimum.
    if (spec.hasPrecision) text = text.substr(0, spec.precision);
    Spec spaces = spec;
    if (spaces.flag == '0') spaces.flag = 0;  // strings pad with spaces, whatever the flag
    Pad(out, spaces, {}, text, false);
}

// Reads digits; false when the number passes the text limit (a width that could never fit).
bool ReadCount(std::string_view format, size_t& i, size_t& count) {
    count = 0;
    bool fits = true;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // The count stops growing once it is past the limit, so a long run of digits cannot
        // overflow it. The digits are still consumed, which leaves i at the character after them.
        // No digits at all give 0 and true.
        if (count <= kMaxText) count = count * 10 + static_cast<size_t>(format[i] - '0');
        if (count > kMaxText) fits = false;
        ++i;
    }
    return fits;
}

// Each formatted value is stored in a variable and the output gets only a reference to it,
// "%frmt?1%" and so on; one expansion at the end puts the pieces in place. References written in
// the format text itself go through that same expansion. The variables are not removed here.
int FormatHandler(Call& call) {
    std::string_view format = call.Arg(0);
    if (format.find('@') == std::string_view::npos) {
        call.SetResult(format);
        return kContinue;
    }
    RunContext& run = call.run;
    std::string output, piece, name;
    size_t formattedLength = 0;  // the output's length once the pieces are in place
    int nextValue = 1, conversions = 0;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '@') {
            output += format[i++];
            ++formattedLength;
            continue;
        }
        // Tested before the argument count, so "@@" writes one '@' and uses up no value.
        if (i + 1 < format.size() && format[i + 1] == '@') {
            output += '@';
            ++formattedLength;
            i += 2;
            continue;
        }
        if (nextValue >= call.Argc()) return call.SyntaxError("Insufficient arguments.");
        ++i;
        Spec spec;
        // Rebuilds the specifier, with '%' in place of '@', for the error message about an unknown
        // conversion.
        std::string text = "%";
        if (i < format.size() && std::string_view("-+0 #").find(format[i]) != std::string_view::npos)
            text += spec.flag = format[i++];
        size_t digitsStart = i;
        bool fits = ReadCount(format, i, spec.width);
        text.append(format.substr(digitsStart, i - digitsStart));
        if (i < format.size() && format[i] == '.') {
            spec.hasPrecision = true;
            digitsStart = ++i;
            // ReadCount stands first so that it runs, and moves i past the digits, even when the
            // width was already too large. The overflow is only reported further down, after the
            // conversion and a numeric value have been checked.
            fits = ReadCount(format, i, spec.precision) && fits;
            text += '.';
            text.append(format.substr(digitsStart, i - digitsStart));
        }
        // 0 when the format ends before a conversion letter, which falls through to the
        // unrecognized specifier error.
        spec.conversion = i < format.size() ? format[i] : 0;
        const std::string_view value = call.Arg(nextValue);
        piece.clear();
        if (spec.conversion && std::string_view("diouxX").find(spec.conversion) != std::string_view::npos) {
            int32_t number;
            if (!ParseInt(value, number)) return call.SyntaxError("Invalid numeric parameter '%s'.", value);
            if (!fits) return Overflow(call);
            FormatInteger(piece, spec, number);
        } else if (spec.conversion &&
                   std::string_view("eEfgG").find(spec.conversion) != std::string_view::npos) {
            double number;
            if (!ParseFloat(value, number)) return call.SyntaxError("Invalid numeric parameter '%s'.", value);
            if (!fits || !FormatFloating(piece, spec, number)) return Overflow(call);
        } else if (spec.conversion == 's') {
            if (!fits) return Overflow(call);
            FormatText(piece, spec, value);
        } else {
            if (spec.conversion) text += spec.conversion;
            return call.SyntaxError("Unrecognized format specifier '%s'.", text);
        }
        ++i;
        ++nextValue;
        formattedLength += piece.size();
        // The limit is checked against the pieces' real lengths, since output holds only the short
        // references to them.
        if (piece.size() > kMaxText || formattedLength > kMaxText) return Overflow(call);
        name = "frmt?";
        // Numbering starts again at 1 in each call, so a later call sets the same names anew.
        AppendInt(name, ++conversions);
        run.vars.Set(name, piece);
        output += '%';
        output += name;
        output += '%';
    }
    run.ExpandText(output, piece);
    call.SetResult(piece);
    return kContinue;
}

// Adds one unit at the last digit of a digit string, carrying leftwards; true when the carry runs
// out of the front (999 becomes 000 and the caller adds the leading 1).
bool RoundUp(std::string& digits) {
    // An empty string also returns true: ".7" with no decimals has no digits to keep, and the
    // caller's leading 1 makes the result 1.
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

// Digit grouping on the text of the number, so no binary rounding enters: halves round away from zero.
bool GroupNumber(std::string_view number, int32_t decimals, std::string& out) {
    if (decimals < 0) return false;
    bool negative = !number.empty() && number[0] == '-';
    if (negative) number.remove_prefix(1);
    size_t point = number.find('.');
    std::string_view whole = number.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    auto allDigits = [](std::string_view s) {
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    // One digit on either side of the point is enough: "5." and ".5" pass, while "", "-" and "."
    // fail. A plus sign, an exponent or a second point fails the digit test.
    if (!allDigits(whole) || !allDigits(fraction) || whole.size() + fraction.size() == 0) return false;
    if (static_cast<size_t>(decimals) > kMaxGroupedNumber) return false;
    std::string digits(whole);
    std::string kept(fraction.substr(0, static_cast<size_t>(decimals)));
    kept.append(static_cast<size_t>(decimals) - kept.size(), '0');
    digits += kept;
    // Only the first dropped digit decides: 2.345 to two decimals keeps 234, sees the 5 and
    // becomes 2.35. RoundUp changes digits, so it must stay last in the condition.
    if (fraction.size() > static_cast<size_t>(decimals) && fraction[static_cast<size_t>(decimals)] >= '5' &&
        RoundUp(digits))
        digits.insert(0, 1, '1');
    // Splits from the right, because a carry may have added a digit in front: 9.99 to one decimal
    // goes from 99 to 100, read as 10 and 0.
    std::string integer = digits.substr(0, digits.size() - kept.size());
    kept = digits.substr(digits.size() - kept.size());
    size_t firstNonZero = integer.find_first_not_of('0');
    integer = firstNonZero == std::string::npos ? "0" : integer.substr(firstNonZero);
    bool zero = integer == "0" && kept.find_first_not_of('0') == std::string::npos;
    out.clear();
    // A negative number that rounds to zero loses its sign: -0.004 to two decimals is 0.00.
    if (negative && !zero) out += '-';
    for (size_t i = 0; i < integer.size(); ++i) {
        // A comma goes wherever the digits still to come are a multiple of three: in 1234567
        // before the 2 (six left) and before the 5 (three left).
        if (i > 0 && (integer.size() - i) % 3 == 0) out += ',';
        out += integer[i];
    }
    if (decimals > 0) out.append(".").append(kept);
    return out.size() <= kMaxGroupedNumber;
}

int FormatNumberHandler(Call& call) {
    int code = 0;
    int32_t decimals;
    if (!call.IntArg(1, decimals, code)) return code;
    std::string grouped;
    // The number is passed as text, not parsed first, so its digits reach the rounding exactly as
    // written.
    if (!GroupNumber(call.Arg(0), decimals, grouped)) return call.InvalidNumeric(0);
    call.SetResult(grouped);
    return kContinue;
}

int EncryptHandler(Call& call) {
    int32_t key;
    int code = 0;
    if (call.HasArg(1)) {
        if (!call.IntArg(1, key, code)) return code;
    } else {
        key = static_cast<int32_t>(EngineScrambleSeed());
    }
    Mt19937& random = call.run.random;
    // Reseeds the run's own generator, not a copy, so whatever is drawn from it after this call
    // follows from the key.
    random.Seed(static_cast<uint32_t>(key));
    std::string& out = call.Result();
    out.clear();
    for (char c : call.Arg(0)) {
        if (c == '\0') break;  // the text ends at its terminator
        // One draw per byte, of which the low eight bits are used. XOR undoes itself, so a second
        // call with the same key gives the text back, provided no byte scrambled to zero and ended
        // the result early.
        const char scrambled = static_cast<char>(static_cast<unsigned char>(c) ^ (random.Next() & 0xFFu));
        if (scrambled == '\0') break;
        out += scrambled;
    }
    return kContinue;
}

int Crc32Handler(Call& call) {
    call.SetResult(CrcHex(CrcUpdate(0, call.Arg(0))));
    return kContinue;
}

int Md5Handler(Call& call) {
    call.SetResult(Md5Hex(call.Arg(0)));
    return kContinue;
}

// The digest of argument 0 with libcrypto; a missing library is a recorded failure.
int CryptoDigestResult(Call& call, std::string_view algorithm) {
    std::string hex, failure;
    if (!CryptoDigestHex(algorithm, call.Arg(0), hex, failure)) {
        call.SetNoValue();
        return call.Fail(1, failure);
    }
    call.SetResult(hex);
    return kContinue;
}

int Sha256Handler(Call& call) {
    return CryptoDigestResult(call, "sha256");
}

int Sha1Handler(Call& call) {
    return CryptoDigestResult(call, "sha1");
}

int HmacHandler(Call& call) {
    // Checked first, so an unknown algorithm is reported against argument 0 and not as a failure
    // of the digest itself.
    if (!CryptoAlgorithmKnown(call.Arg(0))) return call.Unrecognized(0);
    std::string hex, failure;
    if (!CryptoHmacHex(call.Arg(0), call.Arg(1), call.Arg(2), hex, failure)) {
        call.SetNoValue();
        return call.Fail(1, failure);
    }
    call.SetResult(hex);
    return kContinue;
}

// The two numbers after each handler agree with the arguments it reads: string.encrypt has 1 and 2
// because its key is optional, and 16 for string.format leaves room for 15 values after the
// format.
const BuiltinEntry kFormatBuiltins[] = {
    {"string.format", FormatHandler, 1, 16, 0},  {"string.formatnumber", FormatNumberHandler, 2, 2, 0},
    {"string.encrypt", EncryptHandler, 1, 2, 0}, {"string.crc32", Crc32Handler, 1, 1, 0},
    {"string.md5", Md5Handler, 1, 1, 0},         {"string.sha256", Sha256Handler, 1, 1, 0},
    {"string.sha1", Sha1Handler, 1, 1, 0},       {"string.hmac", HmacHandler, 3, 3, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Strings, kFormatBuiltins}));

}  // namespace

}  // namespace pelk
