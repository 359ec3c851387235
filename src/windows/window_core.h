#pragma once
// The window core: window and pane records, composition, placement, saved settings and the window
// procedure, all on the main thread and all without the toolkit, which sits behind WindowBackend.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "events/event_queue.h"
#include "windows/pixels.h"
#include "windows/window_backend.h"

namespace pelk {

struct Startup;
struct Window;

enum PaneFlags : uint32_t {
    kPaneButton = 0x01,
    kPaneInteractive = 0x02,
    kPaneRepeating = 0x04,
    kAlphaHitTest = 0x08,
    kKeyColorMode = 0x10,
    kPixelsChanged = 0x20,
    kOpaqueMode = 0x40,
    kPaneKeyInput = 0x1000,
    kPaneWheelInput = 0x2000,
};

inline constexpr uint32_t kDefaultKeyColour = 0xFF00FF;
inline constexpr size_t kMaxObjectName = 63;

struct Pane {
    std::string name;
    Window* window = nullptr;
    uintptr_t handle = 0;
    int x = 0, y = 0, width = 1, height = 1;
    PixelBuffer bits;
    uint8_t alpha = 255;
    int mouseState = 0;
    uint32_t flags = kKeyColorMode | kAlphaHitTest;
    uint32_t color = 0xFFFFFF;
    uint32_t fillColor = 0;
    uint32_t keyColor = kDefaultKeyColour;
    int lineWidth = 1;
    uint32_t textFormat = 16;
    int textShadow = 0;
    std::optional<FontSpec> font;
};

struct MenuItem {
    uintptr_t handle = 0;
    std::string name;
    std::string text;
    bool checked = false;
    bool disabled = false;
    int id = 0;  // reassigned whenever the window menu is built
};

struct Window {
    std::string name;
    uintptr_t handle = 0;
    NativeId native = 0;
    int x = 0, y = 0, width = 1, height = 1;
    PixelBuffer bits;
    uint8_t alpha = 255;
    int dragX = 0, dragY = 0;
    int captureMode = 0;
    int repeatDelay = 500;
    Pane* capturedPane = nullptr;
    std::list<std::unique_ptr<Pane>> panes;  // bottom first
    std::vector<std::unique_ptr<MenuItem>> menuItems;
    int updateCount = 1;
    bool taskbar = false;
    bool topmost = false;
    bool locked = false;
    uintptr_t owner = 0;
    bool enabled = true;
    std::string title;
    CursorShape cursor = CursorShape::Arrow;

    // Handlers running for this window; destruction waits until the last one has unwound.
    int busy = 0;
    bool destroyPending = false;
    std::vector<PixelRect> inputMask;
    bool maskKnown = false;
};

// Thread message 2048: filled by the script thread, answered by the main thread.
struct WindowCreateRequest {
    std::string name;
    PixelRect rect;
    std::string title;
    const PixelBuffer* icon = nullptr;
    uint32_t random1 = 0, random2 = 0;  // the generator's next two values, for the default position
    uintptr_t result = 0;
};

// The private messages, numbered as the protocol has always numbered them.
enum WindowMessage : uint32_t {
    kMsgCreateWindow = 2048,
    kMsgUpdateCount = 2049,
    kMsgCreatePane = 2050,
    kMsgDeletePane = 2051,
    kMsgSetImage = 2052,
    kMsgSetMask = 2053,
    kMsgDestroyWindow = 2054,
    kMsgPanImage = 2064,
    kMsgPaneFade = 2065,
    kMsgWindowFade = 2066,
    kMsgBehaviour = 2055,
    kMsgTextFormat = 2056,
    kMsgSetText = 2057,
    kMsgColour = 2058,
    kMsgFillColour = 2059,
    kMsgKeyColour = 2060,
    kMsgFont = 2061,
    kMsgWheelInput = 2062,
    kMsgKeyInput = 2063,
    kMsgGetWindowPos = 2067,
    kMsgSetWindowPos = 2068,
    kMsgGetWindowSize = 2069,
    kMsgSetWindowSize = 2070,
    kMsgGetPanePos = 2071,
    kMsgSetPanePos = 2072,
    kMsgGetPaneSize = 2073,
    kMsgSetPaneSize = 2074,
    kMsgResizePane = 2075,
    kMsgAcceptDrops = 2076,
    kMsgAddMenuItem = 2077,
    kMsgDeleteMenuItems = 2078,
    kMsgSetMenuState = 2079,
    kMsgGetMenuState = 2080,
    kMsgCursor = 2090,
    kMsgTitle = 2091,
    kMsgForeground = 2092,
    kMsgRotate = 2095,
    kMsgHsv = 2096,
    kMsgTransition = 2097,
    kMsgPixel = 2081,
    kMsgFill = 2082,
    kMsgInvert = 2083,
    kMsgLine = 2084,
    kMsgLineWidth = 2085,
    kMsgClear = 2086,
    kMsgPolygon = 2087,
    kMsgEllipse = 2088,
    kMsgGradient = 2089,
    kMsgHitTest = 2093,
    kMsgScroll = 2094,
    kMsgSaveSettings = 2098,
    kMsgPopupMenu = 2099,
    kMsgSetOwner = 2102,
    kMsgTextShadow = 2100,
    kMsgBlit = 2101,
    kMsgEnableWindow = 2103,
    kMsgDrawingMode = 2104,
    kMsgLast = 2104,
};

struct PointBlock {
    int x = 0, y = 0;
};

// lParam of kMsgCreatePane.
struct CreatePaneBlock {
    std::string name;
    PixelRect rect;
    const PixelBuffer* image = nullptr;
    const PixelRect* source = nullptr;
    const std::string* beneath = nullptr;
    int corner = 0;  // 0 none, 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right
};

// lParam of the effect messages; panes by handle.
struct PanImageBlock {
    uintptr_t pane = 0;
    const PixelBuffer* image = nullptr;
    PixelRect from, to;
    int milliseconds = 0;
};
struct PaneFadeBlock {
    uintptr_t pane = 0;
    int opacity = 255;
    int milliseconds = 0;
};
struct RotateBlock {
    uintptr_t pane = 0;
    double angle = 0;
    int cx = 0, cy = 0;
};
struct HsvBlock {
    uintptr_t pane = 0;
    double hue = 0, saturation = 0, value = 0;
};
enum TransitionKind { kTransitionUp, kTransitionDown, kTransitionLeft, kTransitionRight, kTransitionFade };
struct TransitionBlock {
    uintptr_t pane = 0;
    const PixelBuffer* image = nullptr;
    int kind = kTransitionFade;
    int milliseconds = 0;
};

// lParam of the menu-item messages. A null name means every item (delete, set state).
struct MenuItemBlock {
    const std::string* name = nullptr;
    std::string text;
    bool checked = false, disabled = false;
    const std::string* before = nullptr;    // add: insert in front of this item
    int setChecked = -1, setDisabled = -1;  // set state: -1 leaves the field
};

// lParam of the pop-up message: the point relative to the pane (0: the window) and the list to show;
// the chosen item's index comes back in chosen (-1: none).
struct PopupBlock {
    uintptr_t pane = 0;
    int x = 0, y = 0;
    std::vector<MenuItem>* items = nullptr;  // ids are written while the sender waits
    int chosen = -1;
};

// The list of items as a menu: markers become separators and submenus (at most maxMenus menus in
// all, menusSoFar of them already made), ordinary items get ids counted from firstId.
std::vector<MenuEntry> BuildItemMenu(std::vector<MenuItem*>& items, int firstId, int menusSoFar);

// The effects' clock and pause; tests replace both to run effects without waiting.
struct EffectTiming {
    std::function<double()> now;     // milliseconds, any origin
    std::function<void(int)> sleep;  // milliseconds
};

// Pixel work of the effects, on a pane's buffer alone.
void RotatePixels(PixelBuffer& pixels, double degrees, int cx, int cy);
void ShiftHsv(PixelBuffer& pixels, bool premultiplied, double hue, double saturation, double value);
// Blends the source rectangle of image, scaled to the destination rectangle, with per-pixel alpha and
// a constant opacity (nearest pixel, clipped to the destination buffer).
void BlendScaled(PixelBuffer& dst, const PixelRect& to, const PixelBuffer& image, const PixelRect& from,
                 uint32_t opacity);

// lParam of the pane drawing and behaviour messages; each message reads the fields it needs.
struct DrawBlock {
    uintptr_t pane = 0;
    const PixelRect* rect = nullptr;  // null: the whole pane
    const PixelBuffer* image = nullptr;
    const PixelRect* source = nullptr;  // null: the whole image
    int value = 0;                      // colour, width, flags, mode, amount, opacity, behaviour
    int direction = 0;
    bool wrap = false;
    int milliseconds = 0;
    int corner = 0;
    bool outline = false, fill = false;
    std::vector<std::pair<int, int>> points;
    std::string text;
    FontSpec font;
    int shadow = 0;
    PointBlock* out = nullptr;
};

struct WindowSettings {
    std::optional<int> x, y;
    int alpha = 255;
    bool taskbar = false, topmost = false, locked = false;
};

// The default position: a random point of the primary screen when the rectangle starts at (0, 0);
// a window as wide or high as the screen sits at the screen's edge in that direction.
void DefaultPosition(const PixelRect& rect, const PixelRect& screen, uint32_t random1, uint32_t random2,
                     int& x, int& y);
// Pulls a window that lies entirely beyond an edge of the desktop back to that edge.
void KeepOnDesktop(const PixelRect& desktop, int width, int height, int& x, int& y);
// The window text up to the first " (", " [" or " -" that is not at its start.
std::string ShortTitle(const std::string& title);

class WindowCore final : public WindowSink {
  public:
    struct Config {
        std::string settingsPath;  // empty: no settings are read or written
        bool usesEventGet = false;
        bool showBoxes = false;  // a person can see a message box
        std::shared_ptr<EventQueue> queue;
        Startup* startup = nullptr;
        EffectTiming timing;  // empty: the engine's clock and a sleep that a stop request ends
    };

    WindowCore(WindowBackend& backend, Config config);
    ~WindowCore() override;
    WindowCore(const WindowCore&) = delete;
    WindowCore& operator=(const WindowCore&) = delete;

    // Serves a creation request; the handle, or 0 when the toolkit refused the window.
    uintptr_t CreateWindow(const WindowCreateRequest& request);
    // Sends a private message; 0 for a window that does not exist.
    intptr_t Send(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    Window* FindWindow(uintptr_t handle);
    Pane* FindPane(uintptr_t handle);
    const std::list<std::unique_ptr<Window>>& Windows() const { return windows_; }

    void Compose(Window& window);
    void Push(Window& window);
    void ReadSettings(const std::string& section, WindowSettings& out) const;
    void SaveSettings(const Window& window);
    // The window menu as it would be shown now.
    std::vector<MenuEntry> BuildWindowMenu(Window& window);
    void Command(Window& window, int id);

    bool KeyDown(uint32_t keyCode) const;
    std::string MenuItemName(uintptr_t item) const;

    // WindowSink.
    void CloseRequested(NativeId native) override;
    void ContextMenuRequested(NativeId native) override;
    void MenuChosen(NativeId native, int id) override;
    void FocusChanged(NativeId native, bool gained) override;
    void KeyChanged(NativeId native, uint32_t keyCode, bool down) override;
    void FilesDropped(NativeId native, const std::vector<std::string>& paths) override;
    void ScreensChanged() override;
    void MousePressed(NativeId native, int x, int y, bool ctrl) override;
    void MouseMoved(NativeId native, int x, int y) override;
    void MouseReleased(NativeId native, int x, int y) override;
    void WheelTurned(NativeId native, int screenX, int screenY, int delta) override;
    void KeyPressed(NativeId native, uint32_t keyCode, bool shift, bool ctrl, bool alt, bool caps) override;
    void TimerFired(NativeId native, int timer) override;

    // Message handlers (the dispatch table's rows).
    intptr_t UpdateCount(Window& w, uintptr_t, intptr_t lParam);
    intptr_t CreatePane(Window& w, uintptr_t, intptr_t lParam);
    intptr_t DeletePane(Window& w, uintptr_t, intptr_t lParam);
    intptr_t DestroyWindow(Window& w, uintptr_t, intptr_t);
    intptr_t GetWindowPos(Window& w, uintptr_t, intptr_t lParam);
    intptr_t SetWindowPos(Window& w, uintptr_t, intptr_t lParam);
    intptr_t GetWindowSize(Window& w, uintptr_t, intptr_t lParam);
    intptr_t SetWindowSize(Window& w, uintptr_t, intptr_t lParam);
    intptr_t AcceptDrops(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Title(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Foreground(Window& w, uintptr_t, intptr_t);
    intptr_t SaveSettingsMessage(Window& w, uintptr_t, intptr_t);
    intptr_t SetOwner(Window& w, uintptr_t, intptr_t lParam);
    intptr_t EnableWindow(Window& w, uintptr_t, intptr_t lParam);
    // Effects (effects.cpp).
    intptr_t PanImage(Window& w, uintptr_t, intptr_t lParam);
    intptr_t PaneFade(Window& w, uintptr_t, intptr_t lParam);
    intptr_t WindowFade(Window& w, uintptr_t opacity, intptr_t milliseconds);
    intptr_t Rotate(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Hsv(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Transition(Window& w, uintptr_t, intptr_t lParam);
    // Menus and cursors (menus.cpp, cursors.cpp).
    intptr_t AddMenuItem(Window& w, uintptr_t, intptr_t lParam);
    intptr_t DeleteMenuItems(Window& w, uintptr_t, intptr_t lParam);
    intptr_t SetMenuState(Window& w, uintptr_t, intptr_t lParam);
    intptr_t GetMenuState(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Popup(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Cursor(Window& w, uintptr_t what, intptr_t value);
    int CursorCount() const { return cursorCount_; }
    // Drawing.
    intptr_t SetImage(Window& w, uintptr_t, intptr_t lParam);
    intptr_t SetMask(Window& w, uintptr_t, intptr_t lParam);
    intptr_t TextFormat(Window& w, uintptr_t, intptr_t lParam);
    intptr_t SetText(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Colour(Window& w, uintptr_t, intptr_t lParam);
    intptr_t FillColour(Window& w, uintptr_t, intptr_t lParam);
    intptr_t KeyColour(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Font(Window& w, uintptr_t, intptr_t lParam);
    intptr_t GetPanePos(Window& w, uintptr_t, intptr_t lParam);
    intptr_t SetPanePos(Window& w, uintptr_t, intptr_t lParam);
    intptr_t GetPaneSize(Window& w, uintptr_t, intptr_t lParam);
    intptr_t SetPaneSize(Window& w, uintptr_t, intptr_t lParam);
    intptr_t ResizePane(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Pixel(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Fill(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Invert(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Line(Window& w, uintptr_t, intptr_t lParam);
    intptr_t LineWidth(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Clear(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Polygon(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Ellipse(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Gradient(Window& w, uintptr_t, intptr_t lParam);
    intptr_t HitTest(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Scroll(Window& w, uintptr_t, intptr_t lParam);
    intptr_t TextShadow(Window& w, uintptr_t, intptr_t lParam);
    intptr_t Blit(Window& w, uintptr_t, intptr_t lParam);
    intptr_t DrawingMode(Window& w, uintptr_t, intptr_t lParam);
    // Behaviours and input.
    intptr_t Behaviour(Window& w, uintptr_t, intptr_t lParam);
    intptr_t WheelInput(Window& w, uintptr_t, intptr_t lParam);
    intptr_t KeyInput(Window& w, uintptr_t, intptr_t lParam);

  private:
    Window* FindNative(NativeId native);
    // Runs a handler for a window with the exception guard and deferred destruction.
    void Guarded(Window& window, const std::function<void()>& fn);
    [[noreturn]] void Fatal();
    void FinishDestroy(Window& window);
    void Post(const EventRecord& record);
    void FreePane(Window& window, Pane& pane);
    // Runs step(f) while f < 1 (sleeping between steps), then finish(); a stop request skips to the end.
    void Animate(int milliseconds, const std::function<void(double)>& step,
                 const std::function<void()>& finish);
    void ApplyCursor(Window& window);
    Pane* PaneOf(Window& window, intptr_t lParam);
    void DrawShape(Window& window, Pane& pane, const ShapeSpec& shape, bool outline, bool fill);
    void ApplyPaneRect(Window& window, Pane& pane, const PixelRect& rect, const PixelBuffer& image,
                       int corner);
    // Pane events with coalescing, positions relative to the pane.
    void PostPane(Window& window, Pane& pane, uint32_t kind, int x, int y);
    bool Hits(const Pane& pane, int x, int y) const;

    WindowBackend& backend_;
    Config config_;
    std::list<std::unique_ptr<Window>> windows_;
    std::unordered_map<uintptr_t, Pane*> panes_;
    uintptr_t nextWindow_ = 0x57000;
    uintptr_t nextPane_ = 0x50000000;
    std::vector<bool> keys_ = std::vector<bool>(256, false);
    PixelBuffer scratch_;
    int cursorCount_ = 0;  // the cursor shows while it is 0 or more
};

}  // namespace pelk
