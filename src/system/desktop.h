#pragma once
// The desktop of other programs (X11) and its notifications: what the processes module shares with the
// desktop module, and the state the desktop module's files share.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dbus_notifications.h"
#include "platform/x11_desktop.h"
#include "runtime/module_table.h"

namespace pelk {

class RunContext;
struct HotKeyEvents;

struct DesktopState : ModuleState {
    ~DesktopState() override;  // gives back the keys lent for typing
    std::shared_ptr<HotKeyEvents> hotKeyEvents;
    // Destroyed before the events it reads: its thread stops with it.
    std::unique_ptr<X11HotKeys> hotKeys;    // opened at the first registration
    std::map<std::string, int> registered;  // the combinations as ParseKeyCombination writes them
    int nextId = 1;
    std::unique_ptr<NotificationBus> notifications;  // connected at the first notification
};
DesktopState& DesktopStateOf(RunContext& run);

// A window id as the window list writes it ("0x..."), or decimal; false for anything else or 0.
bool ParseWindowText(std::string_view text, X11Window& out);

// The first top-level window whose class and title match; an empty text matches any. With wildcards,
// '*' and '?' match over the whole text (ASCII case-insensitive); without, the class is compared
// ignoring ASCII case and the title exactly. False with the reason (no X server, or "No window
// matches.").
bool FindTopLevelWindow(std::string_view className, std::string_view title, bool wildcards, X11Window& out,
                        std::string& error);

}  // namespace pelk
