/*
 * Records in memory what the window code asks of its backend, so that a test can inspect the
 * public fields afterwards. Create hands out an id and starts a record under it; later calls with
 * that id overwrite parts of the record, so only the latest image, mask, title or flag remains.
 * Answers flow the other way through fields the test fills beforehand, such as the menu pick, the
 * cursor position and the screen rectangles. Nothing here calls the sink; its pointer is only
 * stored for the test.
 */
#pragma once
// A window backend without a display: it keeps what the core shows, so tests read the pixels, masks and
// menus the core produced.
#include <algorithm>
#include <map>

#include "windows/window_backend.h"

namespace pelk::test {

class FakeBackend final : public WindowBackend {
  public:
    struct Native {
        NativeWindowSpec spec;
        int x = 0, y = 0;
        PixelBuffer shown;
        std::vector<PixelRect> mask;
        bool visible = false, taskbar = false, topmost = false, closePosted = false;
        CursorShape cursor = CursorShape::Arrow;
        bool cursorVisible = true;
    };

    PixelRect screen{0, 0, 1024, 768};
    PixelRect desktop{0, 0, 1024, 768};
    // Methods reach their record through operator[], so a call with an id that was never created,
    // or was destroyed, adds a default record instead of failing.
    std::map<NativeId, Native> windows;
    std::vector<MenuEntry> lastMenu;
    // The pop-up menu shown last, where, and what the user picks in it (nullopt: Escape).
    std::vector<MenuEntry> trackedMenu;
    int trackedX = 0, trackedY = 0;
    // TrackMenu returns this at once and leaves it set, so the same pick answers each later menu
    // until the test changes it.
    std::optional<int> pick;
    WindowSink* sink = nullptr;
    // Keyed by the timer number alone: the window id is ignored, so equal numbers on two windows
    // share one entry, and starting a timer again replaces its period.
    std::map<int, int> timers;  // running timers and their periods
    bool captured = false;
    int cursorX = 0, cursorY = 0;

    void SetSink(WindowSink* s) override { sink = s; }
    NativeId Create(const NativeWindowSpec& spec) override {
        // The id must stay the same for all three assignments, so next_ advances only in the
        // return. Ids begin at 1 and are not reused after Destroy.
        windows[next_].spec = spec;
        windows[next_].taskbar = spec.taskbar;
        windows[next_].topmost = spec.topmost;
        return next_++;
    }
    void Destroy(NativeId id) override { windows.erase(id); }
    void Show(NativeId id) override { windows[id].visible = true; }
    void Flush(NativeId id, int x, int y, const PixelBuffer& image) override {
        windows[id].x = x;
        windows[id].y = y;
        windows[id].shown = image;
    }
    void SetInputMask(NativeId id, const std::vector<PixelRect>& mask) override { windows[id].mask = mask; }
    void SetTitle(NativeId id, const std::string& title) override { windows[id].spec.title = title; }
    void SetTopmost(NativeId id, bool on) override { windows[id].topmost = on; }
    void SetTaskbar(NativeId id, bool on) override { windows[id].taskbar = on; }
    void SetEnabled(NativeId, bool) override {}
    void SetAcceptDrops(NativeId, bool) override {}
    void Activate(NativeId) override {}
    void PopupMenu(NativeId, const std::vector<MenuEntry>& entries) override { lastMenu = entries; }
    std::optional<int> TrackMenu(NativeId, int x, int y, const std::vector<MenuEntry>& entries,
                                 int) override {
        trackedMenu = entries;
        trackedX = x;
        trackedY = y;
        return pick;
    }
    void SetCursor(NativeId id, CursorShape shape, bool on) override {
        windows[id].cursor = shape;
        windows[id].cursorVisible = on;
    }
    void PostClose(NativeId id) override { windows[id].closePosted = true; }
    void StartTimer(NativeId, int timer, int period) override { timers[timer] = period; }
    void StopTimer(NativeId, int timer) override { timers.erase(timer); }
    void CaptureMouse(NativeId, bool on) override { captured = on; }
    // Shapes and text come from the toolkit; here a shape covers its points' bounding box and text
    // covers nothing, which is enough for the core's own rules.
    void CoverShape(const ShapeSpec& shape, bool, int width, int height, CoverageMask& out) override {
        // Sizing and zeroing come before the early return, so a mask reused from an earlier call
        // holds no old coverage even when the shape has no points.
        out.width = width;
        out.height = height;
        out.values.assign(size_t(width) * size_t(height), 0);
        if (shape.points.empty()) return;
        // The box leaves out its right and bottom edges: points (2,3) and (5,7) cover columns 2 to
        // 4 and rows 3 to 6. A horizontal or vertical line therefore covers nothing.
        auto [l, t] = shape.points.front();
        int r = l, b = t;
        for (auto [x, y] : shape.points)
            l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        // Clamping to the mask keeps points outside it from indexing past the values, and keeps x
        // and y non-negative for the size_t casts.
        for (int y = std::max(t, 0); y < std::min(b, height); ++y)
            for (int x = std::max(l, 0); x < std::min(r, width); ++x)
                out.values[size_t(y) * size_t(width) + size_t(x)] = 255;
    }
    void CoverText(const std::string&, const FontSpec*, uint32_t, int width, int height,
                   CoverageMask& out) override {
        out.width = width;
        out.height = height;
        out.values.assign(size_t(width) * size_t(height), 0);
        // Marks one pixel at column 1, row 1, whatever the text: with width 10 that is index 11.
        // Masks of 2 or less either way stay all zero.
        if (width > 2 && height > 2) out.values[size_t(width) + 1] = 255;
    }
    std::vector<ScreenInfo> Screens() override { return {{screen, screen}}; }
    PixelRect VirtualDesktop() override { return desktop; }
    void CursorPosition(int& x, int& y) override {
        x = cursorX;
        y = cursorY;
    }
    std::optional<bool> ModifierDown(uint32_t) override { return false; }
    std::optional<int> MouseSpeed() override { return std::nullopt; }
    bool SetMouseSpeed(int) override { return false; }
    void SetClipboardText(const std::string&) override {}
    std::optional<std::string> ClipboardText() override { return std::nullopt; }
    bool DecodeIcon(const std::string&, PixelBuffer&) override { return false; }
    void FatalBox(const std::string&, const std::string&) override {}
    void InformationBox(const std::string&, const std::string&) override {}

  private:
    NativeId next_ = 1;
};

}  // namespace pelk::test
