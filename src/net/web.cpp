// The web helpers: Base64, the URL and space codings, the dates web servers send, and opening a URL
// in the user's browser.
#include "net/web.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "library/dates.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/text.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// Base64Value is the inverse of this order, so the two have to change together.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Indexed by the weekday number, with 0 for Sunday. Months count from 1, so kMonthNames is read at
// month - 1 and a found index gets 1 added.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// '%' is in the set so that a literal percent sign becomes "%25" and UrlDecode gives it back. '/',
// ':', '?', '&', '=' and '#' are not, so a whole URL keeps its structure: "a b/c" becomes
// "a%20b/c".
constexpr std::string_view kDefaultReserved = "'$+, \"<>%{}|\\^~[]`;";

// Guards browserCommand, which ReplaceBrowserCommand can swap while a script is calling
// web.browse.
std::mutex browserLock;
std::vector<std::string> browserCommand{"xdg-open"};

// Returns a copy, so the lock is released before the program is started and waited for.
std::vector<std::string> BrowserCommand() {
    std::lock_guard hold(browserLock);
    return browserCommand;
}

// The position in kBase64, or -1 for everything else. '=' gives -1 too, so Base64Decode tests for
// it before calling.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The one rule of every web coding: a result that would not fit in a text is the empty text, never a
// cut one (a cut escape decodes to something else).
int CodedResult(Call& call, std::string_view coded) {
    call.SetResult(coded.size() > kMaxText ? std::string_view() : coded);
    return kContinue;
}

int Base64EncodeHandler(Call& call) {
    return CodedResult(call, Base64Encode(call.Arg(0)));
}

int Base64DecodeHandler(Call& call) {
    std::string decoded = Base64Decode(call.Arg(0));
    // The script gets the decoded bytes only up to the first zero byte; Base64Decode itself keeps
    // them all. The cut comes before the size check, so only what is left has to fit.
    decoded.resize(decoded.find('\0') == std::string::npos ? decoded.size() : decoded.find('\0'));
    return CodedResult(call, decoded);
}

int UrlEncodeHandler(Call& call) {
    // A second argument replaces the default set instead of adding to it.
    return CodedResult(call, UrlEncode(call.Arg(0), call.HasArg(1) ? call.Arg(1) : kDefaultReserved));
}

int UrlDecodeHandler(Call& call) {
    return CodedResult(call, UrlDecode(call.Arg(0)));
}

// Swaps one character for another in a copy, so the length stays the same. A '+' already in the
// text is not marked when encoding: "a+b c" becomes "a+b+c", which decodes to "a b c".
int SpaceHandler(Call& call, char from, char to) {
    std::string text(call.Arg(0));
    for (char& c : text)
        if (c == from) c = to;
    return CodedResult(call, text);
}

int SpaceEncodeHandler(Call& call) {
    return SpaceHandler(call, ' ', '+');
}
int SpaceDecodeHandler(Call& call) {
    return SpaceHandler(call, '+', ' ');
}

int WebTimeHandler(Call& call) {
    DateRecord date;
    if (call.HasArg(0)) {
        if (!ReadDate(call.run.vars, call.Arg(0), date))
            return call.SyntaxError("Invalid datetime parameter '%s'.", call.Arg(0));
    } else {
        DateFromUnixNs(WallClockNow(), true, date);
    }
    std::string text;
    // A date that could be read can still fail here, when its weekday or month is outside the name
    // tables.
    if (!FormatWebTime(date, text)) return call.SyntaxError("Invalid datetime parameter '%s'.", call.Arg(0));
    call.SetResult(text);
    return kContinue;
}

int WebTimeToDateHandler(Call& call) {
    DateRecord date;
    // WriteDate comes after this check, so a string that does not parse leaves the script's
    // variable alone.
    if (!ParseWebTime(call.Arg(0), date))
        return call.SyntaxError("Invalid webtime string '%s'.", call.Arg(0));
    WriteDate(call.run.vars, call.Arg(1), date);
    return kContinue;
}

// Runs the browser command and waits for its exit status. Success needs both a clean start and
// status 0; a cancelled run ends the script call as aborted instead of reporting a failure.
int BrowseHandler(Call& call) {
    std::vector<std::string> argv = BrowserCommand();
    // The URL is one argument of its own, so spaces in it do not split it.
    argv.emplace_back(call.Arg(0));
    SpawnRequest request;
    request.argv = std::move(argv);
    request.env = CopyEnvironment();
    int status = 0;
    const int error = RunProgram(request, call.run.startup.abortEvent, status);
    if (error == 0 && status == 0) return call.Succeed();
    if (error == ECANCELED) return kAborted;
    const int rc = error;
    char message[64];
    // A start error takes precedence over the exit status. A command that started and exited with
    // 3 gives "error 3."
    std::snprintf(message, sizeof message, "%u", static_cast<unsigned>(rc != 0 ? rc : status));
    std::string text = "ShellExecute(open,";
    text += call.Arg(0);
    text += ") error ";
    text += message;
    text += '.';
    return call.Fail(1, text);
}

// The first two numbers follow the arguments each handler reads: web.urlencode has 1 and 2 because
// its reserved set is optional, web.time 0 and 1 because it falls back to the current time.
const BuiltinEntry kWebBuiltins[] = {
    {"web.base64encode", Base64EncodeHandler, 1, 1, 0},
    {"web.base64decode", Base64DecodeHandler, 1, 1, 0},
    {"web.urlencode", UrlEncodeHandler, 1, 2, 0},
    {"web.urldecode", UrlDecodeHandler, 1, 1, 0},
    {"web.spaceencode", SpaceEncodeHandler, 1, 1, 0},
    {"web.spacedecode", SpaceDecodeHandler, 1, 1, 0},
    {"web.time", WebTimeHandler, 0, 1, 0},
    {"web.timetodatetime", WebTimeToDateHandler, 2, 2, 0},
    {"web.browse", BrowseHandler, 1, 1, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Tsp, kWebBuiltins, nullptr}));

}  // namespace

// Packs up to three bytes into 24 bits and writes them as four 6-bit symbols, with '=' for symbols
// that carry no input. "Ma" gives the group 0x4D6100, the values 19, 22 and 4, and so "TWE=".
std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
        // spill into the other bits of the group.
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (n > 1) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (n > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[(group >> 18) & 63];
        out += kBase64[(group >> 12) & 63];
        out += n > 1 ? kBase64[(group >> 6) & 63] : '=';
        out += n > 2 ? kBase64[group & 63] : '=';
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    uint32_t group = 0;
    int symbols = 0, pads = 0;
    // Padding appended, so that a last group written without it still ends.
    auto take = [&](unsigned char c) {
        int v = c == '=' ? 0 : Base64Value(c);
        if (v < 0) return true;  // outside the alphabet: skipped
        if (c == '=') ++pads;
        group = group << 6 | static_cast<uint32_t>(v);
        if (++symbols < 4) return true;
        // Each '=' takes one byte off the three a full group holds: "TWE=" yields two, "TQ==" one.
        // Three or more pads leave too few bits for a byte, so nothing is written.
        const int bytes = pads >= 3 ? 0 : 3 - pads;
        if (bytes > 0) out += static_cast<char>(group >> 16);
        if (bytes > 1) out += static_cast<char>(group >> 8);
        if (bytes > 2) out += static_cast<char>(group);
        group = 0;
        symbols = 0;
        // A group that held padding is the last one; returning false stops both loops below.
        const bool more = pads == 0;
        pads = 0;
        return more;
    };
    for (unsigned char c : text)
        if (!take(c)) return out;
    // Four are enough for any remainder. After "TWE" the first '=' ends the group with two bytes.
    // A lone leftover symbol is dropped, and with no leftover the four form an empty group.
    for (int i = 0; i < 4; ++i)
        if (!take('=')) break;
    return out;
}

std::string UrlEncode(std::string_view text, std::string_view reserved) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Compared as unsigned, since a plain char may be negative for bytes above 127. Byte 0xE9
        // becomes "%E9".
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c >= 127 || reserved.find(ch) != std::string_view::npos) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        int hi, lo;
        // hi and lo are assigned only as far as the tests get. An incomplete or non-hex escape
        // such as "%4" or "%G1" keeps its '%', and scanning goes on with the next character.
        if (text[i] == '%' && i + 2 < text.size() && (hi = HexDigitValue(text[i + 1])) >= 0 &&
            (lo = HexDigitValue(text[i + 2])) >= 0) {
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool FormatWebTime(const DateRecord& date, std::string& out) {
    // These two fields index the name tables, so they are checked first; the others are printed
    // without a range check. Day 0 and month 11 select "Sun" and "Nov".
    if (date.day < 0 || date.day > 6 || date.month < 1 || date.month > 12) return false;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04u %02u:%02u:%02u GMT", kDayNames[date.day],
                  static_cast<unsigned>(date.date), kMonthNames[date.month - 1],
                  static_cast<unsigned>(date.year), static_cast<unsigned>(date.hour),
                  static_cast<unsigned>(date.minute), static_cast<unsigned>(date.second));
    out = buffer;
    return true;
}

namespace {

void SkipSpaces(std::string_view text, size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// The next run of characters up to a space or tab, as a view into text; empty at the end.
// Punctuation stays attached, which is how ParseWebTime sees the weekday's comma.
std::string_view Word(std::string_view text, size_t& pos) {
    SkipSpaces(text, pos);
    const size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
    return text.substr(start, pos - start);
}

bool Number(std::string_view text, size_t& pos, int32_t& out, bool skipSpaces = true) {
    if (skipSpaces) SkipSpaces(text, pos);
    const size_t start = pos;
    int64_t value = 0;
    // Stopping once the value passes 0x7FFFFFFF keeps the 64-bit sum from overflowing however many
    // digits follow; the test below then rejects it.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value <= 0x7FFFFFFF)
        value = value * 10 + (text[pos++] - '0');
    if (pos == start || value > 0x7FFFFFFF) return false;
    out = static_cast<int32_t>(value);
    return true;
}

int FindName(std::string_view word, const char* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (EqualNoCase(word, names[i])) return i;
    return -1;
}

}  // namespace

// Reads the fields in order and fails at the first that does not fit. By then date may be partly
// filled, so it is only meaningful on true. Numbers are not checked against calendar ranges, and
// whatever follows the seconds, "GMT" included, is not looked at.
bool ParseWebTime(std::string_view text, DateRecord& date) {
    size_t pos = 0;
    std::string_view day = Word(text, pos);
    if (day.size() < 2 || day.back() != ',') return false;
    date = DateRecord{};
    date.day = FindName(day.substr(0, day.size() - 1), kDayNames, 7);
    if (date.day < 0 || !Number(text, pos, date.date)) return false;
    // FindName's -1 for an unknown month becomes 0 here, which the next test rejects.
    date.month = FindName(Word(text, pos), kMonthNames, 12) + 1;
    if (date.month < 1 || !Number(text, pos, date.year) || !Number(text, pos, date.hour)) return false;
    // With skipSpaces false the digits must follow the colon directly: "08:49" is read, "08: 49"
    // is not.
    if (pos >= text.size() || text[pos++] != ':' || !Number(text, pos, date.minute, false)) return false;
    if (pos >= text.size() || text[pos++] != ':' || !Number(text, pos, date.second, false)) return false;
    return true;
}

std::vector<std::string> ReplaceBrowserCommand(std::vector<std::string> command) {
    std::lock_guard hold(browserLock);
    // After the swap the parameter holds the previous command, which is handed back so that a
    // caller can restore it.
    std::swap(command, browserCommand);
    return command;
}

}  // namespace pelk
