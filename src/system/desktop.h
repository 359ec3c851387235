#pragma once
// The desktop of other programs (X11): what the processes module shares with the desktop module.
#include <string>
#include <string_view>

#include "platform/x11_desktop.h"

namespace pelk {

// A window id as the window list writes it ("0x..."), or decimal; false for anything else or 0.
bool ParseWindowText(std::string_view text, X11Window& out);

// The first top-level window whose class and title match; an empty text matches any. With wildcards,
// '*' and '?' match over the whole text (ASCII case-insensitive); without, the class is compared
// ignoring ASCII case and the title exactly. False with the reason (no X server, or "No window
// matches.").
bool FindTopLevelWindow(std::string_view className, std::string_view title, bool wildcards, X11Window& out,
                        std::string& error);

}  // namespace pelk
