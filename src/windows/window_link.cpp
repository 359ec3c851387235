// The window and tray backends of the toolkit plugin: every call goes through the plugin's C window
// and tray tables, and the toolkit's reports come back through C sinks to the core's WindowSink and
// the tray icon's TraySink.
#include <algorithm>
#include <deque>

#include "windows/toolkit_table.h"
#include "windows/tray_backend.h"
#include "windows/window_backend.h"

namespace pelk {

namespace {

// The result borrows the buffer's storage, so the image must outlive the table call that receives
// it and must not be resized meanwhile.
PelkPixels Pixels(const PixelBuffer& image) {
    return {image.width, image.height, image.pixels.data()};
}

// The table describes a rectangle by position and size, the core by its edges: left 10 and right
// 30 become x 10 and width 20.
PelkRect FromPixelRect(const PixelRect& r) {
    return {r.left, r.top, r.Width(), r.Height()};
}

// The inverse of FromPixelRect: x 10 with width 20 gives left 10 and right 30.
PixelRect ToPixelRect(const PelkRect& r) {
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// The context is the pointer that SetSink registered as a WindowSink*. The cast back from void* is
// only right while exactly that type goes in.
WindowSink& SinkOf(void* context) {
    return *static_cast<WindowSink*>(context);
}

// The entries are positional and must keep the order of the fields of PelkWindowSink, after its
// size. The lambdas capture nothing, which is what lets them become plain C function pointers; the
// sink reaches them as the context.
const PelkWindowSink kSink = {
    sizeof(PelkWindowSink),
    [](void* c, uintptr_t w) { SinkOf(c).CloseRequested(w); },
    [](void* c, uintptr_t w) { SinkOf(c).ContextMenuRequested(w); },
    [](void* c, uintptr_t w, int id) { SinkOf(c).MenuChosen(w, id); },
    [](void* c, uintptr_t w, int gained) { SinkOf(c).FocusChanged(w, gained != 0); },
    [](void* c, uintptr_t w, uint32_t keyCode, int down) { SinkOf(c).KeyChanged(w, keyCode, down != 0); },
    [](void* c, uintptr_t w, const PelkText* paths, size_t count) {
        // The sink takes std::string paths, so the C array is converted before the call.
        SinkOf(c).FilesDropped(w, FromC(paths, count));
    },
    [](void* c) { SinkOf(c).ScreensChanged(); },
    [](void* c, uintptr_t w, int x, int y, int ctrl) { SinkOf(c).MousePressed(w, x, y, ctrl != 0); },
    [](void* c, uintptr_t w, int x, int y) { SinkOf(c).MouseMoved(w, x, y); },
    [](void* c, uintptr_t w, int x, int y) { SinkOf(c).MouseReleased(w, x, y); },
    [](void* c, uintptr_t w, int x, int y, int delta) { SinkOf(c).WheelTurned(w, x, y, delta); },
    [](void* c, uintptr_t w, uint32_t keyCode, uint32_t m) {
        // The modifiers arrive as one bit set. Each mask leaves zero or a non-zero bit, which
        // becomes the matching bool, in the order shift, ctrl, alt, caps.
        SinkOf(c).KeyPressed(w, keyCode, m & kPelkShift, m & kPelkCtrl, m & kPelkAlt, m & kPelkCaps);
    },
    [](void* c, uintptr_t w, int timer) { SinkOf(c).TimerFired(w, timer); },
};

// A menu tree as the table's entries; the entries point into the store, which lives for the call.
class CMenu {
  public:
    explicit CMenu(const std::vector<MenuEntry>& entries) : top_(Level(entries)) {}
    const PelkMenuEntry* Entries() const { return top_.data(); }
    size_t Count() const { return top_.size(); }

  private:
    // Works depth first: a submenu's level is complete and stored before the entry that points at
    // it is added. For a top item holding a submenu of two items, the two-item level goes into the
    // store and the one-item level is returned to become the top.
    std::vector<PelkMenuEntry> Level(const std::vector<MenuEntry>& entries) {
        std::vector<PelkMenuEntry> level;
        for (const MenuEntry& e : entries) {
            PelkMenuEntry c{static_cast<int>(e.kind), e.id, CText(e.text), e.checked, e.disabled, nullptr, 0};
            if (!e.children.empty()) {
                // Growing a deque at its end does not move the elements it already holds, and the
                // address of a level's array is kept in its parent entry. A container that
                // relocated or copied its levels could leave those pointers dangling.
                const std::vector<PelkMenuEntry>& children = store_.emplace_back(Level(e.children));
                c.children = children.data();
                c.childCount = children.size();
            }
            level.push_back(c);
        }
        return level;
    }
    // Must stay declared before top_: members are initialised in declaration order, and building
    // top_ already fills this store.
    std::deque<std::vector<PelkMenuEntry>> store_;
    std::vector<PelkMenuEntry> top_;
};

// Called back by the table with the finished mask. The values are copied here, so nothing refers
// to the caller's array afterwards. Both factors are widened first so that the product is not
// computed in int.
void CopyCoverage(void* context, int width, int height, const uint8_t* values) {
    CoverageMask& out = *static_cast<CoverageMask*>(context);
    out.width = width;
    out.height = height;
    out.values.assign(values, values + static_cast<size_t>(width) * static_cast<size_t>(height));
}

// The buffer is sized from the reported width and height before the copy, and its size decides how
// many pixels are read. The source must therefore hold that many in one unbroken run, without
// padding between rows.
void CopyPixels(void* context, const PelkPixels* image) {
    PixelBuffer& out = *static_cast<PixelBuffer*>(context);
    out = PixelBuffer(image->width, image->height);
    std::copy(image->pixels, image->pixels + out.pixels.size(), out.pixels.begin());
}

class WindowLink final : public WindowBackend {
  public:
    explicit WindowLink(const PelkWindowTable& table) : t_(table) {}

    // The sink itself travels as the context and comes back as the first argument of the
    // callbacks. A null sink clears both the function table and the context.
    void SetSink(WindowSink* sink) override { t_.setSink(sink ? &kSink : nullptr, sink); }
    NativeId Create(const NativeWindowSpec& spec) override {
        // This view is a local of the whole function because the specification below holds its
        // address until create returns. Without an icon the specification gets a null pointer
        // instead.
        const PelkPixels icon = spec.icon ? Pixels(*spec.icon) : PelkPixels{};
        const PelkWindowSpec c{CText(spec.title), spec.x,       spec.y,       spec.width,
                               spec.height,       spec.taskbar, spec.topmost, spec.icon ? &icon : nullptr};
        return t_.create(&c);
    }
    void Destroy(NativeId window) override { t_.destroy(window); }
    void Show(NativeId window) override { t_.show(window); }
    void Flush(NativeId window, int x, int y, const PixelBuffer& image) override {
        const PelkPixels pixels = Pixels(image);
        t_.flush(window, x, y, &pixels);
    }
    void SetInputMask(NativeId window, const std::vector<PixelRect>& mask) override {
        // The rectangles are converted into a temporary array that lives only until setInputMask
        // returns. An empty mask is passed on as a count of 0.
        std::vector<PelkRect> rects;
        for (const PixelRect& r : mask) rects.push_back(FromPixelRect(r));
        t_.setInputMask(window, rects.data(), rects.size());
    }
    void SetTitle(NativeId window, const std::string& title) override {
        t_.setTitle(window, title.data(), title.size());
    }
    void SetTopmost(NativeId window, bool topmost) override { t_.setTopmost(window, topmost); }
    void SetTaskbar(NativeId window, bool taskbar) override { t_.setTaskbar(window, taskbar); }
    void SetEnabled(NativeId window, bool enabled) override { t_.setEnabled(window, enabled); }
    void SetAcceptDrops(NativeId window, bool accept) override { t_.setAcceptDrops(window, accept); }
    void Activate(NativeId window) override { t_.activate(window); }
    void PopupMenu(NativeId window, const std::vector<MenuEntry>& entries) override {
        const CMenu menu(entries);
        t_.popupMenu(window, menu.Entries(), menu.Count());
    }
    std::optional<int> TrackMenu(NativeId window, int x, int y, const std::vector<MenuEntry>& entries,
                                 int cancelFd) override {
        const CMenu menu(entries);
        int chosen = 0;
        // A zero return means no answer and becomes nullopt, which keeps it apart from a chosen
        // id, even an id of 0.
        if (!t_.trackMenu(window, x, y, menu.Entries(), menu.Count(), cancelFd, &chosen)) return std::nullopt;
        return chosen;
    }
    void SetCursor(NativeId window, CursorShape shape, bool visible) override {
        t_.setCursor(window, static_cast<int>(shape), visible);
    }
    void PostClose(NativeId window) override { t_.postClose(window); }
    void StartTimer(NativeId window, int timer, int periodMs) override {
        t_.startTimer(window, timer, periodMs);
    }
    void StopTimer(NativeId window, int timer) override { t_.stopTimer(window, timer); }
    void CaptureMouse(NativeId window, bool capture) override { t_.captureMouse(window, capture); }

    void CoverShape(const ShapeSpec& shape, bool pen, int width, int height, CoverageMask& out) override {
        // The points are flattened to x, y, x, y, but the count passed below is in points, not
        // ints: (1,2) and (3,4) become 1, 2, 3, 4 with a count of 2.
        std::vector<int> points;
        for (const auto& [x, y] : shape.points) points.insert(points.end(), {x, y});
        const PelkShape c{static_cast<int>(shape.kind), points.data(), shape.points.size(), shape.penWidth};
        t_.coverShape(&c, pen, width, height, CopyCoverage, &out);
    }
    void CoverText(const std::string& text, const FontSpec* font, uint32_t format, int width, int height,
                   CoverageMask& out) override {
        // Declared outside the if because the call below takes its address. A null font is passed
        // on as null, not as a zeroed description.
        PelkFont c{};
        if (font)
            c = {CText(font->face), font->height,     font->weight,     font->italic,
                 font->underline,   font->escapement, font->orientation};
        t_.coverText(text.data(), text.size(), font ? &c : nullptr, format, width, height, CopyCoverage,
                     &out);
    }

    std::vector<ScreenInfo> Screens() override {
        // Eight entries are tried first. If the table reports more, say 10, the array grows to 10
        // and is filled by a second call.
        std::vector<PelkScreen> screens(8);
        const size_t count = t_.screens(screens.data(), screens.size());
        if (count > screens.size()) {
            screens.resize(count);
            t_.screens(screens.data(), screens.size());
        }
        // Drops the unused entries: with 3 screens the 8 slots shrink to 3. The minimum keeps the
        // count from ever enlarging the array here.
        screens.resize(std::min(count, screens.size()));
        std::vector<ScreenInfo> out;
        for (const PelkScreen& s : screens)
            out.push_back({ToPixelRect(s.geometry), ToPixelRect(s.available)});
        return out;
    }
    PixelRect VirtualDesktop() override {
        PelkRect r{};
        t_.virtualDesktop(&r);
        return ToPixelRect(r);
    }
    void CursorPosition(int& x, int& y) override { t_.cursorPosition(&x, &y); }
    std::optional<bool> ModifierDown(uint32_t keyCode) override {
        // Three answers share one int: a negative value means the state is not known and becomes
        // nullopt, 0 is up and anything else is down.
        const int down = t_.modifierDown(keyCode);
        if (down < 0) return std::nullopt;
        return down != 0;
    }
    std::optional<int> MouseSpeed() override {
        const int speed = t_.mouseSpeed();
        // Zero and negative speeds count as no answer, so a caller that gets a value gets one of
        // at least 1.
        if (speed <= 0) return std::nullopt;
        return speed;
    }
    bool SetMouseSpeed(int speed) override { return t_.setMouseSpeed(speed) != 0; }

    void SetClipboardText(const std::string& text) override { t_.setClipboardText(text.data(), text.size()); }
    std::optional<std::string> ClipboardText() override {
        std::string text;
        // The return value, not the text, decides whether there is a result, so an empty text can
        // still be told from no text at all.
        if (!t_.clipboardText(AssignText, &text)) return std::nullopt;
        return text;
    }

    bool DecodeIcon(const std::string& bytes, PixelBuffer& out) override {
        // The pixels come back through CopyPixels, which replaces the contents of out; if the
        // table does not call it, out stays as the caller passed it.
        return t_.decodeIcon(bytes.data(), bytes.size(), CopyPixels, &out) != 0;
    }
    void FatalBox(const std::string& text, const std::string& caption) override {
        t_.fatalBox(text.data(), text.size(), caption.data(), caption.size());
    }
    void InformationBox(const std::string& text, const std::string& caption) override {
        t_.informationBox(text.data(), text.size(), caption.data(), caption.size());
    }

  private:
    // Held by reference, so the table must outlive this object.
    const PelkWindowTable& t_;
};

TraySink& TraySinkOf(void* context) {
    return *static_cast<TraySink*>(context);
}

// Laid out like kSink: the size first, then the callbacks in the order of the fields of
// PelkTraySink.
const PelkTraySink kTraySink = {
    sizeof(PelkTraySink),
    [](void* c, int click) { TraySinkOf(c).TrayClicked(static_cast<TrayClick>(click)); },
    [](void* c, int id) { TraySinkOf(c).TrayMenuChosen(id); },
};

class TrayLink final : public TrayBackend {
  public:
    explicit TrayLink(const PelkTrayTable& table) : t_(table) {}

    std::string Unavailable() override {
        // Stays empty unless the table hands a text to AssignText during the call.
        std::string why;
        t_.unavailable(AssignText, &why);
        return why;
    }
    // The icon view, the menu and the specification are locals that end with this call. The sink
    // is kept as the context for later clicks, so it must not be null and must live as long as
    // those can arrive.
    void Show(const TraySpec& spec, TraySink* sink) override {
        const PelkPixels icon = spec.icon ? Pixels(*spec.icon) : PelkPixels{};
        const CMenu menu(spec.menu);
        const PelkTraySpec c{spec.icon ? &icon : nullptr, CText(spec.toolTip), menu.Entries(), menu.Count()};
        t_.show(&c, &kTraySink, sink);
    }
    void Hide() override { t_.hide(); }

  private:
    const PelkTrayTable& t_;
};

}  // namespace

// The backend keeps a reference to the table, not a copy, so the caller must keep the table alive
// for as long as the backend.
std::unique_ptr<WindowBackend> MakeWindowLink(const PelkWindowTable& table) {
    return std::make_unique<WindowLink>(table);
}

// As with the window backend, the table is referenced and must outlive the returned object.
std::unique_ptr<TrayBackend> MakeTrayLink(const PelkTrayTable& table) {
    return std::make_unique<TrayLink>(table);
}

}  // namespace pelk
