#pragma once
// Command lines of outside programs are split the way Windows programs split their own: no shell
// ever sees them, so ; | & $ ( ) and the like are ordinary characters.
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

// The program name ends at the first space or tab, or, when it begins with a quote, at the next
// quote (backslashes are literal in it). Then arguments are separated by spaces and tabs outside
// quotes; 2n backslashes before a quote give n backslashes and the quote toggles quoting, 2n+1 give n
// backslashes and a literal quote; "" inside quotes is a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace pelk
