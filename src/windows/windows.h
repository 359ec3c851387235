#pragma once
// What other modules need from the window module: sending private messages to a window, the owner of
// dialogs, and the key state the windows track.
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace pelk {

class RunContext;
class WindowCore;
class WindowBackend;
struct MenuItem;
struct MenuItemBlock;
class TrayIcon;
class MciSession;
struct PixelBuffer;
class Call;

// The window's handle when "window?<name>" names a live window of this run, else 0.
uintptr_t ValidWindow(RunContext& run, std::string_view name);
// The pane's handle and its window's handle when "pane?<name>" names a live pane, else 0.
uintptr_t ValidPane(RunContext& run, std::string_view name, uintptr_t* window = nullptr);
// The window argument i names; false after the invalid-window error, whose code is in code.
bool WindowArg(Call& call, int i, uintptr_t& window, int& code);

// Sends a private message to the window on the main thread and waits for its result (0 when the window
// is gone or the main loop has ended).
intptr_t SendWindowMessage(RunContext& run, uintptr_t window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam);

// Runs fn with the window core on the main thread; false when no window was ever made.
bool WithWindowCore(RunContext& run, const std::function<void(WindowCore&)>& fn);

// The run's one point cache of pane.poly.
std::vector<std::pair<int, int>>& PointCache(RunContext& run);

// Loads argument i as an image for a pane; false after the recorded failure, whose code is in code.
bool PaneImage(Call& call, int i, const PixelBuffer*& image, int& code);

// The window that owns dialogs and message boxes; 0 is the desktop.
uintptr_t DialogOwner(RunContext& run);
void SetDialogOwner(RunContext& run, uintptr_t window);

// The engine-wide pop-up list (script thread).
std::vector<MenuItem>& PopupItems(RunContext& run);
// A menu item's state words (checked, unchecked, enabled, disabled) from argument `from` on; false after
// the report, whose code is in code.
bool ReadMenuStates(Call& call, int from, MenuItemBlock& block, int& code);

// The run's tray icon (script thread), made at first use.
TrayIcon& TrayOf(RunContext& run);

// The run's media devices (script thread), made at first use.
MciSession& MciOf(RunContext& run);

// Whether the key with this virtual-key code is held, as far as the windows of this run have seen it.
bool TrackedKeyDown(RunContext& run, uint32_t keyCode);

}  // namespace pelk
