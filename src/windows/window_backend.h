#pragma once
// What the window core asks of the toolkit, and what the toolkit tells the core. Both directions run on
// the main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "windows/pixels.h"

namespace pelk {

// A native window as the toolkit knows it; the core never looks inside.
using NativeId = uintptr_t;

struct ScreenInfo {
    PixelRect geometry;   // the whole screen
    PixelRect available;  // without panels and task bars
};

struct MenuEntry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    int id = 0;
    std::string text;
    bool checked = false;
    bool disabled = false;
    std::vector<MenuEntry> children;  // Submenu
};

// The standard cursor shapes a window can show.
enum class CursorShape {
    Arrow,
    AppStarting,
    Cross,
    Hand,
    Help,
    IBeam,
    No,
    Size,
    SizeNesw,
    SizeNs,
    SizeNwse,
    SizeWe,
    UpArrow,
    Wait,
};

// The core's side: the toolkit calls these for user activity on a native window.
class WindowSink {
  public:
    virtual ~WindowSink() = default;
    virtual void CloseRequested(NativeId window) = 0;
    // The right button was released over the window (the window menu's trigger).
    virtual void ContextMenuRequested(NativeId window) = 0;
    virtual void MenuChosen(NativeId window, int id) = 0;
    virtual void FocusChanged(NativeId window, bool gained) = 0;
    // keyCode: the virtual-key code (0 when the key has none).
    virtual void KeyChanged(NativeId window, uint32_t keyCode, bool down) = 0;
    virtual void FilesDropped(NativeId window, const std::vector<std::string>& paths) = 0;
    virtual void ScreensChanged() = 0;
};

struct NativeWindowSpec {
    std::string title;
    int x = 0, y = 0, width = 1, height = 1;
    bool taskbar = false;
    bool topmost = false;
    const PixelBuffer* icon = nullptr;  // null: the engine's own
};

class WindowBackend {
  public:
    virtual ~WindowBackend() = default;

    virtual void SetSink(WindowSink* sink) = 0;
    // 0 when the toolkit refuses the window.
    virtual NativeId Create(const NativeWindowSpec& spec) = 0;
    virtual void Destroy(NativeId window) = 0;
    virtual void Show(NativeId window) = 0;
    // Moves and resizes the window to (x, y, image size) and shows the image, already scaled by the
    // window opacity, before returning.
    virtual void Flush(NativeId window, int x, int y, const PixelBuffer& image) = 0;
    // Input reaches the window only inside these rectangles (window coordinates).
    virtual void SetInputMask(NativeId window, const std::vector<PixelRect>& mask) = 0;
    virtual void SetTitle(NativeId window, const std::string& title) = 0;
    virtual void SetTopmost(NativeId window, bool topmost) = 0;
    virtual void SetTaskbar(NativeId window, bool taskbar) = 0;
    virtual void SetEnabled(NativeId window, bool enabled) = 0;
    virtual void SetAcceptDrops(NativeId window, bool accept) = 0;
    virtual void Activate(NativeId window) = 0;
    // Shows the menu at the cursor and returns at once; the choice arrives as MenuChosen.
    virtual void PopupMenu(NativeId window, const std::vector<MenuEntry>& entries) = 0;
    // Shows the menu at the screen point and waits for the user; the chosen id, or nullopt when the
    // menu was dismissed.
    virtual std::optional<int> TrackMenu(NativeId window, int x, int y,
                                         const std::vector<MenuEntry>& entries) = 0;
    // The cursor shown over the window; visible false shows none.
    virtual void SetCursor(NativeId window, CursorShape shape, bool visible) = 0;
    // The window's close request as if the user had asked for it, delivered from the event loop.
    virtual void PostClose(NativeId window) = 0;

    // Primary screen first.
    virtual std::vector<ScreenInfo> Screens() = 0;
    virtual PixelRect VirtualDesktop() = 0;
    virtual void CursorPosition(int& x, int& y) = 0;
    // Whether the modifier behind a virtual-key code (Shift, Ctrl, Alt and their sides) is held.
    virtual std::optional<bool> ModifierDown(uint32_t keyCode) = 0;
    // The pointer speed 1 to 20 when the platform has one; setting returns false when it cannot.
    virtual std::optional<int> MouseSpeed() = 0;
    virtual bool SetMouseSpeed(int speed) = 0;

    virtual void SetClipboardText(const std::string& text) = 0;
    virtual std::optional<std::string> ClipboardText() = 0;

    // An icon file's largest image; false when the bytes are no icon.
    virtual bool DecodeIcon(const std::string& bytes, PixelBuffer& out) = 0;
    // The blocking message box of a fatal failure.
    virtual void FatalBox(const std::string& text, const std::string& caption) = 0;
    // A plain information box (the about text).
    virtual void InformationBox(const std::string& text, const std::string& caption) = 0;
};

}  // namespace pelk
