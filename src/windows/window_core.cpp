/*
 * Keeps the script's windows and panes, composes the panes into one pixel buffer per window and
 * pushes that to the toolkit backend. Requests enter through Send, which finds the window by
 * handle and runs a handler from a message table; user activity enters through the sink methods,
 * which find it by native id. Handlers run inside Guarded, so a window marked for destruction is
 * freed only once the outermost one has returned. Visible changes go through Compose and then
 * Push, and wait while the window's update count is below one. Position, opacity and menu flags
 * persist in an INI section named after the window.
 */
#include "windows/window_core.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "runtime/ini.h"
#include "runtime/startup.h"
#include "runtime/text.h"
#include "runtime/values.h"

namespace pelk {

namespace {

using MessageHandler = intptr_t (WindowCore::*)(Window&, uintptr_t, intptr_t);

// Send picks a row by number and passes wParam and lParam on untouched. What they hold, a plain
// value or a pointer to a block, is agreed between the sender and that one handler.
struct MessageRow {
    uint32_t number;
    const char* operation;
    MessageHandler handler;
};

// The private messages this layer serves; every sender goes through this one table.
const MessageRow kMessages[] = {
    {kMsgUpdateCount, "update count", &WindowCore::UpdateCount},
    {kMsgCreatePane, "create pane", &WindowCore::CreatePane},
    {kMsgDeletePane, "delete pane", &WindowCore::DeletePane},
    {kMsgDestroyWindow, "destroy window", &WindowCore::DestroyWindow},
    {kMsgGetWindowPos, "get window position", &WindowCore::GetWindowPos},
    {kMsgSetWindowPos, "set window position", &WindowCore::SetWindowPos},
    {kMsgGetWindowSize, "get window size", &WindowCore::GetWindowSize},
    {kMsgSetWindowSize, "set window size", &WindowCore::SetWindowSize},
    {kMsgAcceptDrops, "accept dropped files", &WindowCore::AcceptDrops},
    {kMsgTitle, "title", &WindowCore::Title},
    {kMsgForeground, "foreground", &WindowCore::Foreground},
    {kMsgSaveSettings, "save settings", &WindowCore::SaveSettingsMessage},
    {kMsgSetOwner, "set owner", &WindowCore::SetOwner},
    {kMsgEnableWindow, "enable window", &WindowCore::EnableWindow},
    {kMsgPanImage, "pan image", &WindowCore::PanImage},
    {kMsgPaneFade, "pane fade", &WindowCore::PaneFade},
    {kMsgWindowFade, "window fade", &WindowCore::WindowFade},
    {kMsgRotate, "rotate", &WindowCore::Rotate},
    {kMsgHsv, "hue/saturation/value", &WindowCore::Hsv},
    {kMsgTransition, "transition", &WindowCore::Transition},
    {kMsgAddMenuItem, "add menu item", &WindowCore::AddMenuItem},
    {kMsgDeleteMenuItems, "delete menu items", &WindowCore::DeleteMenuItems},
    {kMsgSetMenuState, "set menu item state", &WindowCore::SetMenuState},
    {kMsgGetMenuState, "get menu item state", &WindowCore::GetMenuState},
    {kMsgPopupMenu, "pop-up menu", &WindowCore::Popup},
    {kMsgCursor, "cursor", &WindowCore::Cursor},
    {kMsgSetImage, "set image", &WindowCore::SetImage},
    {kMsgSetMask, "set mask", &WindowCore::SetMask},
    {kMsgTextFormat, "text format", &WindowCore::TextFormat},
    {kMsgSetText, "set text", &WindowCore::SetText},
    {kMsgColour, "colour", &WindowCore::Colour},
    {kMsgFillColour, "fill colour", &WindowCore::FillColour},
    {kMsgKeyColour, "key colour", &WindowCore::KeyColour},
    {kMsgFont, "font", &WindowCore::Font},
    {kMsgGetPanePos, "get pane position", &WindowCore::GetPanePos},
    {kMsgSetPanePos, "set pane position", &WindowCore::SetPanePos},
    {kMsgGetPaneSize, "get pane size", &WindowCore::GetPaneSize},
    {kMsgSetPaneSize, "set pane size", &WindowCore::SetPaneSize},
    {kMsgResizePane, "resize pane", &WindowCore::ResizePane},
    {kMsgPixel, "pixel", &WindowCore::Pixel},
    {kMsgFill, "fill", &WindowCore::Fill},
    {kMsgInvert, "invert", &WindowCore::Invert},
    {kMsgLine, "line", &WindowCore::Line},
    {kMsgLineWidth, "line width", &WindowCore::LineWidth},
    {kMsgClear, "clear", &WindowCore::Clear},
    {kMsgPolygon, "polygon", &WindowCore::Polygon},
    {kMsgEllipse, "ellipse", &WindowCore::Ellipse},
    {kMsgGradient, "gradient", &WindowCore::Gradient},
    {kMsgHitTest, "hit test", &WindowCore::HitTest},
    {kMsgScroll, "scroll", &WindowCore::Scroll},
    {kMsgTextShadow, "text shadow", &WindowCore::TextShadow},
    {kMsgBlit, "blit", &WindowCore::Blit},
    {kMsgDrawingMode, "drawing mode", &WindowCore::DrawingMode},
    {kMsgBehaviour, "behaviour", &WindowCore::Behaviour},
    {kMsgWheelInput, "wheel input", &WindowCore::WheelInput},
    {kMsgKeyInput, "key input", &WindowCore::KeyInput},
};

// The four opacity ids must stay consecutive and in rising order, because Command uses their
// distance from kMenu25 as an array index. Script items start at 256, clear of the fixed ids, so
// they fall through to Command's default case.
enum MenuId {
    kMenuAbout = 128,
    kMenu25 = 129,
    kMenu50 = 130,
    kMenu75 = 131,
    kMenu100 = 132,
    kMenuTaskbar = 133,
    kMenuLock = 134,
    kMenuTopmost = 135,
    kMenuClose = 136,
    kMenuFirstItem = 256,
};

// 64 << 20 is 67,108,864, the size limit handed to ReadWholeFile for the settings file.
constexpr size_t kMaxSettingsFile = 64u << 20;

// A section name that would forge other lines of the INI text is neither read nor written.
bool UsableSection(std::string_view name) {
    // A ']' would close the section header early and a line break would start a new line: the name
    // "a]\n[b" would open a second section. An empty name passes this test.
    return name.find_first_of("]\r\n") == std::string_view::npos;
}

// A missing key and a value that ParseInt rejects both give the fallback. value has no initial
// value, so it may be read only after ParseInt has succeeded.
int IntOr(const IniText& ini, const std::string& section, const char* key, int fallback) {
    int32_t value;
    std::optional<std::string> text = ini.Get(section, key);
    return text && ParseInt(*text, value) ? value : fallback;
}

}  // namespace

// A rectangle at exactly (0, 0) counts as having no position and gets a random place on the
// screen; one non-zero coordinate is enough for both to be taken as given.
void DefaultPosition(const PixelRect& rect, const PixelRect& screen, uint32_t random1, uint32_t random2,
                     int& x, int& y) {
    if (rect.left != 0 || rect.top != 0) {
        x = rect.left;
        y = rect.top;
        return;
    }
    // The difference is taken in 64 bits so that extreme rectangles cannot overflow it. With a
    // screen 1920 wide and a window of 400 the span is 1520, and a random 5000 gives 5000 % 1520 =
    // 440. A window as large as the screen or larger sits at the screen's edge, which also keeps
    // the modulus from being zero.
    const int64_t spanX = int64_t(screen.Width()) - rect.Width();
    const int64_t spanY = int64_t(screen.Height()) - rect.Height();
    x = screen.left + (spanX > 0 ? int(random1 % uint32_t(spanX)) : 0);
    y = screen.top + (spanY > 0 ? int(random2 % uint32_t(spanY)) : 0);
}

// Only the top-left corner is tested, so a window may still hang over the right or bottom edge. On
// a desktop from 0 to 1920 with a width of 400, x = 1900 stays as it is, while x = 1920 becomes
// 1520.
void KeepOnDesktop(const PixelRect& desktop, int width, int height, int& x, int& y) {
    if (x < desktop.left)
        x = desktop.left;
    else if (x >= desktop.right)
        x = desktop.right - width;
    if (y < desktop.top)
        y = desktop.top;
    else if (y >= desktop.bottom)
        y = desktop.bottom - height;
}

// Cuts the title at the first space followed by '(', '[' or '-', so "Player 2 (demo)" becomes
// "Player 2". The search starts at index 1, so a title with a leading space is never cut down to
// nothing.
std::string ShortTitle(const std::string& title) {
    for (size_t i = 1; i + 1 < title.size(); ++i)
        if (title[i] == ' ' && (title[i + 1] == '(' || title[i + 1] == '[' || title[i + 1] == '-'))
            return title.substr(0, i);
    return title;
}

// The backend is held by reference and must outlive the core, whose destructor still calls it.
WindowCore::WindowCore(WindowBackend& backend, Config config)
    : backend_(backend), config_(std::move(config)) {
    backend_.SetSink(this);
}

// FinishDestroy removes the window it is given from the list, which is what ends this loop; it
// also saves each window's settings. The sink is detached only after the native windows have been
// destroyed.
WindowCore::~WindowCore() {
    while (!windows_.empty()) FinishDestroy(*windows_.front());
    backend_.SetSink(nullptr);
}

// A window waiting for destruction is treated as unknown, so nothing new starts on it. The pointer
// is borrowed and is good only until FinishDestroy runs for that window.
Window* WindowCore::FindWindow(uintptr_t handle) {
    for (auto& w : windows_)
        if (w->handle == handle && !w->destroyPending) return w.get();
    return nullptr;
}

// The same lookup for toolkit calls: a late report for a window that is going away finds nothing
// and is dropped by the caller.
Window* WindowCore::FindNative(NativeId native) {
    for (auto& w : windows_)
        if (w->native == native && !w->destroyPending) return w.get();
    return nullptr;
}

// The index spans the panes of all windows, so a handler must still check that the pane belongs to
// its own window, as DeletePane does.
Pane* WindowCore::FindPane(uintptr_t handle) {
    auto found = panes_.find(handle);
    return found == panes_.end() ? nullptr : found->second;
}

// Without a queue the event is dropped.
void WindowCore::Post(const EventRecord& record) {
    if (config_.queue) EventPost(*config_.queue, record);
}

// The text goes to standard error before the box, because the box blocks until it is dismissed.
void WindowCore::Fatal() {
    static constexpr char kText[] = "A fatal exception has occurred.";
    WriteStream(2, std::string(kText) + "\n");
    if (config_.showBoxes) backend_.FatalBox(kText, "Pelk");
    // An ended process that failed must not look like a clean end to the shell that started it.
    EndProcessNow(1);
}

// busy counts nested handlers of one window. If a handler sends its own window another message,
// busy is 2; a destroy request in the inner one only sets the flag, the inner return leaves 1, and
// the outer return reaches 0 and frees the window. Callers must therefore not touch the window
// after this returns.
void WindowCore::Guarded(Window& window, const std::function<void()>& fn) {
    ++window.busy;
    try {
        fn();
    } catch (...) {
        // An exception from a handler is never passed on to the sender or to the toolkit; it goes
        // to Fatal instead.
        Fatal();
    }
    if (--window.busy == 0 && window.destroyPending) FinishDestroy(window);
}

// Returns 0 when the rectangle is empty or the toolkit refuses the window. A saved coordinate wins
// over the requested or random one, and the result is then pulled back onto the desktop, since the
// screens may have changed since it was saved.
uintptr_t WindowCore::CreateWindow(const WindowCreateRequest& request) {
    auto window = std::make_unique<Window>();
    Window& w = *window;
    // The cut name is also the settings section, so names that differ only beyond kMaxObjectName
    // share one set of saved values.
    w.name = request.name.substr(0, kMaxObjectName);
    w.width = request.rect.Width();
    w.height = request.rect.Height();
    if (w.width < 1 || w.height < 1) return 0;
    const std::vector<ScreenInfo> screens = backend_.Screens();
    // Stands in when the backend reports no screen, so that a position can still be worked out.
    const PixelRect primary = screens.empty() ? PixelRect{0, 0, 640, 480} : screens.front().geometry;
    DefaultPosition(request.rect, primary, request.random1, request.random2, w.x, w.y);
    WindowSettings settings;
    ReadSettings(w.name, settings);
    w.x = settings.x.value_or(w.x);
    w.y = settings.y.value_or(w.y);
    KeepOnDesktop(backend_.VirtualDesktop(), w.width, w.height, w.x, w.y);
    w.bits = PixelBuffer(w.width, w.height);
    w.alpha = uint8_t(std::clamp(settings.alpha, 0, 255));
    w.taskbar = settings.taskbar;
    w.topmost = settings.topmost;
    w.locked = settings.locked;
    w.title = request.title;

    NativeWindowSpec spec;
    spec.title = request.title;
    spec.x = w.x;
    spec.y = w.y;
    spec.width = w.width;
    spec.height = w.height;
    spec.taskbar = w.taskbar;
    spec.topmost = w.topmost;
    spec.icon = request.icon;
    // The handle is taken and the window listed only after this succeeds, so a refusal leaves
    // nothing to undo.
    w.native = backend_.Create(spec);
    if (!w.native) return 0;
    w.handle = nextWindow_++;
    // Only the owning pointer moves; the Window object stays where it is, so w remains valid
    // below.
    windows_.push_back(std::move(window));
    // Pushed before Show so that the native window already has its image and place when it
    // appears.
    Push(w);
    backend_.Show(w.native);
    return w.handle;
}

// An unknown window and an unknown message both give 0, which handlers return as well, so 0 alone
// does not tell the sender what happened.
intptr_t WindowCore::Send(uintptr_t handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Window* window = FindWindow(handle);
    if (!window) return 0;
    const MessageRow* row = nullptr;
    // The scan does not stop at a match, so of two rows with the same number the later would win;
    // numbers must be unique.
    for (const MessageRow& r : kMessages)
        if (r.number == message) row = &r;
    if (!row) return 0;
    intptr_t result = 0;
    // result lives outside the window because Guarded may free the window before the value is
    // returned.
    Guarded(*window, [&] { result = (this->*row->handler)(*window, wParam, lParam); });
    return result;
}

// Rebuilds the whole buffer each time, drawing panes in list order, so a later pane covers an
// earlier one.
void WindowCore::Compose(Window& w) {
    // Changes made while the count is below one stay in the window and its panes, and show at the
    // first Compose after it rises again.
    if (w.updateCount < 1) return;
    std::fill(w.bits.pixels.begin(), w.bits.pixels.end(), 0u);
    for (auto& p : w.panes) {
        Pane& pane = *p;
        if (pane.alpha == 0) continue;
        // With both flags set the pane is drawn opaque at 255 whatever its own alpha, except that
        // an alpha of 0 has already hidden it above.
        if ((pane.flags & kKeyColorMode) && (pane.flags & kOpaqueMode)) {
            DrawPane(w.bits, pane.bits, pane.x, pane.y, 255, PaneDraw::Opaque);
            pane.flags &= ~kPixelsChanged;
        } else if (pane.flags & kKeyColorMode) {
            // The conversion is stored in the pane's own pixels, so it runs once after a change
            // and later compositions reuse it. Code that draws into such a pane must set
            // kPixelsChanged again.
            if (pane.flags & kPixelsChanged) ConvertKeyColour(pane.bits, pane.keyColor);
            pane.flags &= ~kPixelsChanged;
            DrawPane(w.bits, pane.bits, pane.x, pane.y, pane.alpha, PaneDraw::KeyColour);
        } else {
            DrawPane(w.bits, pane.bits, pane.x, pane.y, pane.alpha, PaneDraw::Premultiplied);
        }
    }
    Push(w);
}

void WindowCore::Push(Window& w) {
    // At full opacity the composed pixels are what the screen gets, without a copy.
    const PixelBuffer* shown = &w.bits;
    // scratch_ is shared by all windows, so its contents are good only until the next Push; w.bits
    // keeps the unscaled pixels.
    if (w.alpha < 255) {
        ApplyOpacity(w.bits, w.alpha, scratch_);
        shown = &scratch_;
    }
    // Position travels with the image, which is why a move also has to come through here.
    backend_.Flush(w.native, w.x, w.y, *shown);
    // Transparent pixels let clicks through; without a compositor the same mask is the window's shape.
    std::vector<PixelRect> mask = Coverage(*shown);
    auto same = [](const PixelRect& a, const PixelRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    // The mask is sent only when it differs from the last one sent, or when maskKnown is false.
    // The four-iterator form of std::equal also copes with lists of different lengths.
    if (!w.maskKnown || !std::equal(mask.begin(), mask.end(), w.inputMask.begin(), w.inputMask.end(), same)) {
        backend_.SetInputMask(w.native, mask);
        w.inputMask = std::move(mask);
        w.maskKnown = true;
    }
}

// When there is no path, the section name is unusable or the file cannot be read, out keeps the
// defaults it came with.
void WindowCore::ReadSettings(const std::string& section, WindowSettings& out) const {
    if (config_.settingsPath.empty() || !UsableSection(section)) return;
    std::string text;
    int error;
    if (!ReadWholeFile(config_.settingsPath, text, error, kMaxSettingsFile)) return;
    const IniText ini = IniText::Parse(text);
    int32_t v;
    // Each coordinate stays unset when missing or malformed, so CreateWindow can fall back for x
    // and y separately.
    if (auto x = ini.Get(section, "pos.x"); x && ParseInt(*x, v)) out.x = v;
    if (auto y = ini.Get(section, "pos.y"); y && ParseInt(*y, v)) out.y = v;
    // The file can be edited by hand: a stored 300 becomes 255 and a stored -5 becomes 0.
    out.alpha = std::clamp(IntOr(ini, section, "alpha", 255), 0, 255);
    out.taskbar = IntOr(ini, section, "taskbar", 0) != 0;
    out.topmost = IntOr(ini, section, "topmost", 0) != 0;
    out.locked = IntOr(ini, section, "locked", 0) != 0;
}

void WindowCore::SaveSettings(const Window& w) {
    const std::string& path = config_.settingsPath;
    // The directory is created for its owner only (0700).
    if (path.empty() || !UsableSection(w.name) || !MakeDirectories(DirectoryPart(path), 0700)) return;
    int error = 0;
    RewriteFileLocked(
        path,
        [&](std::string& text) {
            // The text handed in is parsed again and only this window's keys are set, so the
            // sections of other windows carry over.
            IniText ini = IniText::Parse(text);
            ini.Set(w.name, "pos.x", FormatInt(w.x));
            ini.Set(w.name, "pos.y", FormatInt(w.y));
            ini.Set(w.name, "alpha", FormatInt(w.alpha));
            ini.Set(w.name, "taskbar", w.taskbar ? "1" : "0");
            ini.Set(w.name, "topmost", w.topmost ? "1" : "0");
            ini.Set(w.name, "locked", w.locked ? "1" : "0");
            text = ini.Serialize();
            return true;
        },
        error);
}

// Drops what refers to the pane (mouse capture, queued events, the index entry) but does not free
// it. The caller removes it from w.panes afterwards, because its handle is still needed here.
void WindowCore::FreePane(Window& w, Pane& pane) {
    if (w.capturedPane == &pane) {
        w.capturedPane = nullptr;
        w.captureMode = 0;
    }
    if (config_.queue) EventCancel(*config_.queue, -1, w.handle, pane.handle);
    panes_.erase(pane.handle);
}

// The order matters: settings are saved while the window still exists, the index entries go before
// the panes they point to, and the list entry goes last because that frees w. Neither w nor its
// panes may be used after this.
void WindowCore::FinishDestroy(Window& w) {
    SaveSettings(w);
    if (config_.queue) EventCancel(*config_.queue, -1, w.handle, 0);
    for (auto& pane : w.panes) panes_.erase(pane->handle);
    backend_.Destroy(w.native);
    windows_.remove_if([&](const std::unique_ptr<Window>& p) { return p.get() == &w; });
}

// Messages.

intptr_t WindowCore::UpdateCount(Window& w, uintptr_t, intptr_t lParam) {
    // A non-zero lParam adds one and zero takes one away, so holds nest: from 1, two holds give -1
    // and it takes two releases to get back to 1. Only then does Compose draw, once for all the
    // changes in between.
    w.updateCount += lParam ? 1 : -1;
    Compose(w);
    return 0;
}

// lParam must point to a CreatePaneBlock. Returns the new pane's handle, or 0 when no usable size
// results. The part of the image shown is an explicit source rectangle, a corner, or the whole
// image; without an image the rectangle itself must give the size.
intptr_t WindowCore::CreatePane(Window& w, uintptr_t, intptr_t lParam) {
    const CreatePaneBlock& b = *reinterpret_cast<const CreatePaneBlock*>(lParam);
    int width = b.rect.Width(), height = b.rect.Height();
    PixelRect source;
    if (b.image) {
        const PixelBuffer& image = *b.image;
        if (b.source) {
            source = *b.source;
            if (source.Width() < 1 || source.Height() < 1) return 0;
            // Each missing side is filled in by itself: a 200x100 source with a width of 50 and no
            // height gives a 50x100 pane, squeezed in one direction.
            if (width < 1) width = source.Width();
            if (height < 1) height = source.Height();
        } else if (b.corner >= 1 && b.corner <= 4) {
            // A corner needs a full pane size that fits inside the image. Corners 1 to 4 are
            // top-left, top-right, bottom-left and bottom-right: a 50x20 pane at corner 4 of a
            // 200x100 image takes the part starting at (150, 80).
            if (width < 1 || height < 1 || image.width < width || image.height < height) return 0;
            const int left = (b.corner == 2 || b.corner == 4) ? image.width - width : 0;
            const int top = (b.corner == 3 || b.corner == 4) ? image.height - height : 0;
            source = {left, top, left + width, top + height};
        } else {
            source = {0, 0, image.width, image.height};
            if (width < 1) width = image.width;
            if (height < 1) height = image.height;
        }
    }
    // The limit is 2^26 pixels, so 8192x8192 is just allowed. The product is formed in 64 bits
    // because two large ints could overflow.
    if (width < 1 || height < 1 || int64_t(width) * height > (int64_t(1) << 26)) return 0;

    auto pane = std::make_unique<Pane>();
    pane->name = b.name.substr(0, kMaxObjectName);
    pane->window = &w;
    pane->handle = nextPane_++;
    pane->x = b.rect.left;
    pane->y = b.rect.top;
    pane->width = width;
    pane->height = height;
    pane->bits = PixelBuffer(width, height, kDefaultKeyColour);
    if (b.image) {
        StretchInto(pane->bits, *b.image, source);
        // With both flags off, Compose draws the image through its premultiplied branch.
        pane->flags &= ~(kKeyColorMode | kOpaqueMode);
    }
    // Inserting before the named pane draws the new one first and so beneath it. If no pane has
    // that name, find_if returns the end and the new pane lands on top. The name is cut to the
    // same length as stored names, or long ones would never match.
    auto at = w.panes.end();
    if (b.beneath)
        at = std::find_if(w.panes.begin(), w.panes.end(), [&](const std::unique_ptr<Pane>& p) {
            return EqualNoCase(p->name, b.beneath->substr(0, kMaxObjectName));
        });
    // Taken before the move, which leaves pane empty.
    Pane* made = pane.get();
    w.panes.insert(at, std::move(pane));
    panes_[made->handle] = made;
    Compose(w);
    return intptr_t(made->handle);
}

// An unknown handle or another window's pane is ignored. FreePane must come before remove_if,
// which destroys the pane.
intptr_t WindowCore::DeletePane(Window& w, uintptr_t, intptr_t lParam) {
    Pane* pane = FindPane(uintptr_t(lParam));
    if (!pane || pane->window != &w) return 0;
    FreePane(w, *pane);
    w.panes.remove_if([&](const std::unique_ptr<Pane>& p) { return p.get() == pane; });
    Compose(w);
    return 0;
}

// The flag takes effect at once for lookups: further messages to this handle, even from inside the
// same handler, find no window.
intptr_t WindowCore::DestroyWindow(Window& w, uintptr_t, intptr_t) {
    // Finished by Guarded once every handler running for the window has unwound.
    w.destroyPending = true;
    return 0;
}

intptr_t WindowCore::GetWindowPos(Window& w, uintptr_t, intptr_t lParam) {
    auto& out = *reinterpret_cast<PointBlock*>(lParam);
    out = {w.x, w.y};
    return 0;
}

// The position is not limited to the desktop here. It reaches the toolkit through Compose, so
// during an update hold the window stays where it is.
intptr_t WindowCore::SetWindowPos(Window& w, uintptr_t, intptr_t lParam) {
    const auto& in = *reinterpret_cast<const PointBlock*>(lParam);
    w.x = in.x;
    w.y = in.y;
    Compose(w);
    return 0;
}

intptr_t WindowCore::GetWindowSize(Window& w, uintptr_t, intptr_t lParam) {
    auto& out = *reinterpret_cast<PointBlock*>(lParam);
    out = {w.width, w.height};
    return 0;
}

// An empty size or one above 2^26 pixels is ignored and leaves the window as it was.
intptr_t WindowCore::SetWindowSize(Window& w, uintptr_t, intptr_t lParam) {
    const auto& in = *reinterpret_cast<const PointBlock*>(lParam);
    if (in.x < 1 || in.y < 1 || int64_t(in.x) * in.y > (int64_t(1) << 26)) return 0;
    w.width = in.x;
    w.height = in.y;
    w.bits = PixelBuffer(in.x, in.y);
    // Forces Push to send the input mask again even if its rectangles come out the same.
    w.maskKnown = false;
    Compose(w);
    return 0;
}

intptr_t WindowCore::AcceptDrops(Window& w, uintptr_t, intptr_t lParam) {
    backend_.SetAcceptDrops(w.native, lParam != 0);
    return 0;
}

intptr_t WindowCore::Title(Window& w, uintptr_t, intptr_t lParam) {
    w.title = *reinterpret_cast<const std::string*>(lParam);
    backend_.SetTitle(w.native, w.title);
    return 0;
}

intptr_t WindowCore::Foreground(Window& w, uintptr_t, intptr_t) {
    backend_.Activate(w.native);
    return 0;
}

intptr_t WindowCore::SaveSettingsMessage(Window& w, uintptr_t, intptr_t) {
    SaveSettings(w);
    return 0;
}

// The topmost state is copied from the owner at this moment; a handle of 0 or an unknown one
// clears it. An owned window gives up its taskbar entry, and BuildWindowMenu leaves out both
// toggles for it.
intptr_t WindowCore::SetOwner(Window& w, uintptr_t, intptr_t lParam) {
    Window* owner = FindWindow(uintptr_t(lParam));
    w.owner = uintptr_t(lParam);
    w.topmost = owner && owner->topmost;
    backend_.SetTopmost(w.native, w.topmost);
    if (w.taskbar) {
        w.taskbar = false;
        backend_.SetTaskbar(w.native, false);
    }
    return 0;
}

intptr_t WindowCore::EnableWindow(Window& w, uintptr_t, intptr_t lParam) {
    w.enabled = lParam != 0;
    backend_.SetEnabled(w.native, w.enabled);
    return 0;
}

// The window menu.

std::vector<MenuEntry> WindowCore::BuildWindowMenu(Window& w) {
    const std::string title = ShortTitle(w.title);
    std::vector<MenuEntry> menu;
    auto item = [](int id, std::string text, bool checked = false) {
        MenuEntry e;
        e.id = id;
        e.text = std::move(text);
        e.checked = checked;
        return e;
    };
    MenuEntry separator;
    separator.kind = MenuEntry::Kind::Separator;
    // A script that does not use event reading gets only the Close item.
    if (config_.usesEventGet) {
        menu.push_back(item(kMenuAbout, "About " + title + "..."));
        menu.push_back(separator);
        MenuEntry opacity;
        opacity.kind = MenuEntry::Kind::Submenu;
        opacity.text = "Window Opacity";
        // The marks compare exact values, the same four that Command fades to; at any other
        // opacity, such as 200, none is checked.
        opacity.children = {item(kMenu100, "100%", w.alpha == 255), item(kMenu75, "75%", w.alpha == 192),
                            item(kMenu50, "50%", w.alpha == 128), item(kMenu25, "25%", w.alpha == 64)};
        menu.push_back(std::move(opacity));
        if (!w.owner) menu.push_back(item(kMenuTaskbar, "Taskbar Icon", w.taskbar));
        menu.push_back(item(kMenuLock, "Lock Window", w.locked));
        if (!w.owner) menu.push_back(item(kMenuTopmost, "Always on Top", w.topmost));
        if (!w.menuItems.empty()) {
            menu.push_back(separator);
            // Borrowed pointers for BuildItemMenu; w.menuItems keeps ownership.
            std::vector<MenuItem*> own;
            for (auto& i : w.menuItems) own.push_back(i.get());
            // The window menu and its opacity submenu are the first two menus.
            for (MenuEntry& e : BuildItemMenu(own, kMenuFirstItem, 2)) menu.push_back(std::move(e));
        }
        menu.push_back(separator);
    }
    menu.push_back(item(kMenuClose, "Close " + title));
    return menu;
}

void WindowCore::Command(Window& w, int id) {
    switch (id) {
        case kMenuAbout:
            Post({kEventAbout, w.handle, 0, 0, 0});
            return;
        case kMenu25:
        case kMenu50:
        case kMenu75:
        case kMenu100: {
            // Indexed by distance from kMenu25: the 75% item is 131 - 129 = 2, which gives 192.
            static constexpr uint8_t kTargets[] = {64, 128, 192, 255};
            WindowFade(w, kTargets[id - kMenu25], 250);
            return;
        }
        case kMenuTaskbar:
            w.taskbar = !w.taskbar;
            backend_.SetTaskbar(w.native, w.taskbar);
            return;
        case kMenuLock:
            w.locked = !w.locked;
            return;
        case kMenuTopmost:
            w.topmost = !w.topmost;
            backend_.SetTopmost(w.native, w.topmost);
            return;
        case kMenuClose:
            // The request comes back later from the event loop as CloseRequested, so the menu and
            // the window's own close control take the same path.
            backend_.PostClose(w.native);
            return;
        default:
            // The event carries the item's lasting handle, not its menu id, and MenuItemName turns
            // that handle back into a name. An id with no matching item does nothing.
            for (auto& own : w.menuItems)
                if (own->id == id) Post({kEventMenu, w.handle, own->handle, 0, 0});
    }
}

// Codes beyond the table count as not held.
bool WindowCore::KeyDown(uint32_t keyCode) const {
    return keyCode < keys_.size() && keys_[keyCode];
}

// Searches every window, since the event gives only the item's handle; the name is empty if the
// item has been deleted in the meantime.
std::string WindowCore::MenuItemName(uintptr_t item) const {
    for (auto& w : windows_)
        for (auto& own : w->menuItems)
            if (own->handle == item) return own->name;
    return {};
}

// What the toolkit reports.

void WindowCore::CloseRequested(NativeId native) {
    Window* w = FindNative(native);
    if (!w) return;
    Guarded(*w, [&] {
        // The window is not destroyed here: a script that reads events is told and decides for
        // itself, otherwise the run is stopped.
        if (config_.usesEventGet) {
            // Purging has to come before the post, or it would discard the close event too.
            if (config_.queue) EventPurgeAll(*config_.queue);
            Post({kEventClose, w->handle, 0, 0, 0});
        } else if (config_.startup) {
            StopRun(*config_.startup, true);
        }
    });
}

void WindowCore::ContextMenuRequested(NativeId native) {
    Window* w = FindNative(native);
    if (!w) return;
    // No menu opens while a mouse capture is active in any window, not just this one.
    for (auto& other : windows_)
        if (other->captureMode != 0) return;
    Guarded(*w, [&] { backend_.PopupMenu(w->native, BuildWindowMenu(*w)); });
}

void WindowCore::MenuChosen(NativeId native, int id) {
    if (Window* w = FindNative(native)) Guarded(*w, [&] { Command(*w, id); });
}

void WindowCore::FocusChanged(NativeId native, bool gained) {
    // Only posts an event and touches nothing in the window afterwards, so it needs no Guarded.
    if (Window* w = FindNative(native)) Post({kEventFocus, w->handle, 0, gained ? 1u : 0u, 0});
}

void WindowCore::KeyChanged(NativeId native, uint32_t keyCode, bool down) {
    // The key table is shared by all windows, so a key pressed over one and released over another
    // is still cleared.
    if (keyCode < keys_.size()) keys_[keyCode] = down;
}

void WindowCore::FilesDropped(NativeId native, const std::vector<std::string>& paths) {
    Window* w = FindNative(native);
    if (!w) return;
    Guarded(*w, [&] {
        backend_.Activate(w->native);
        // One event per path, in the order given, each with its own text.
        for (const std::string& path : paths) Post({kEventDrop, w->handle, 0, NewEventText(path), 0});
    });
}

void WindowCore::ScreensChanged() {
    const PixelRect desktop = backend_.VirtualDesktop();
    // Nothing in the loop body may mark the window for destruction, because Guarded would then
    // erase the list entry the loop is standing on.
    for (auto& w : windows_) {
        if (w->destroyPending) continue;
        Guarded(*w, [&] {
            KeepOnDesktop(desktop, w->width, w->height, w->x, w->y);
            Compose(*w);
        });
    }
}

}  // namespace pelk
