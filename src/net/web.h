#pragma once
// The codings and web times behind the web.* builtins.
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

struct DateRecord;

// RFC 4648 Base64 with '=' padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// Characters outside the alphabet are skipped, missing padding is tolerated, decoding stops at
// padding.
std::string Base64Decode(std::string_view text);
// Bytes in reserved, below 32, 127 and above become '%' and two uppercase hex digits.
std::string UrlEncode(std::string_view text, std::string_view reserved);
// '%' and two hex digits (either case) become that byte; everything else, '+' included, stays.
std::string UrlDecode(std::string_view text);
// "Sun, 06 Nov 1994 08:49:37 GMT" from the fields as they stand; false for a weekday or month out
// of range.
bool FormatWebTime(const DateRecord& date, std::string& out);
// The reverse: a day name with its comma, the date, a month name, the year and h:m:s are required;
// names compare without regard to case. ms is 0.
bool ParseWebTime(std::string_view text, DateRecord& date);

// The program web.browse starts, with the URL as its last argument ("xdg-open" at first); tests put
// their own in place. Returns the one it replaced.
std::vector<std::string> ReplaceBrowserCommand(std::vector<std::string> command);

}  // namespace pelk
