#pragma once
// What the window core asks of the toolkit, and what the toolkit tells the core. Both directions run on
// the main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "windows/pixels.h"

struct PelkWindowTable;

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

// 8-bit coverage as the toolkit renders it; 255 is a pixel fully inside the shape.
struct CoverageMask {
    int width = 0, height = 0;
    std::vector<uint8_t> values;
};

// A shape in pane coordinates. Line: two points, the end point left out. Ellipse: the bounding
// rectangle's top-left and bottom-right (exclusive). Polygon: closed, alternate fill rule.
struct ShapeSpec {
    enum class Kind { Line, Ellipse, Polygon };
    Kind kind = Kind::Line;
    std::vector<std::pair<int, int>> points;
    int penWidth = 1;
};

struct FontSpec {
    std::string face;
    int height = 0;  // negative: the em height in pixels
    int weight = 400;
    bool italic = false, underline = false;
    int escapement = 0, orientation = 0;  // tenths of a degree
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
    // Left button and moves, in window coordinates; ctrl: Control was held at the press.
    virtual void MousePressed(NativeId window, int x, int y, bool ctrl) = 0;
    virtual void MouseMoved(NativeId window, int x, int y) = 0;
    virtual void MouseReleased(NativeId window, int x, int y) = 0;
    // The wheel in screen coordinates; one notch is 120.
    virtual void WheelTurned(NativeId window, int screenX, int screenY, int delta) = 0;
    // A key with its virtual-key code and the modifier state at the press (caps: Caps Lock on).
    virtual void KeyPressed(NativeId window, uint32_t keyCode, bool shift, bool ctrl, bool alt,
                            bool caps) = 0;
    virtual void TimerFired(NativeId window, int timer) = 0;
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
    // menu was dismissed. The menu is dismissed as well once cancelFd (when not -1) becomes readable.
    virtual std::optional<int> TrackMenu(NativeId window, int x, int y, const std::vector<MenuEntry>& entries,
                                         int cancelFd) = 0;
    // The cursor shown over the window; visible false shows none.
    virtual void SetCursor(NativeId window, CursorShape shape, bool visible) = 0;
    // The window's close request as if the user had asked for it, delivered from the event loop.
    virtual void PostClose(NativeId window) = 0;

    // Repeating timers of a window, delivered as TimerFired; starting a running one restarts it.
    virtual void StartTimer(NativeId window, int timer, int periodMs) = 0;
    virtual void StopTimer(NativeId window, int timer) = 0;
    virtual void CaptureMouse(NativeId window, bool capture) = 0;

    // Coverage of a shape's pen (outline) or brush (inside) over a width x height area: aliased, the
    // pen solid and round when wider than one pixel.
    virtual void CoverShape(const ShapeSpec& shape, bool pen, int width, int height, CoverageMask& out) = 0;
    // Coverage of text laid out in the whole area with the text-drawing flags (grey anti-aliasing);
    // null font: the default one.
    virtual void CoverText(const std::string& text, const FontSpec* font, uint32_t format, int width,
                           int height, CoverageMask& out) = 0;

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

// The backend of the toolkit plugin's window table.
std::unique_ptr<WindowBackend> MakeWindowLink(const PelkWindowTable& table);

}  // namespace pelk
