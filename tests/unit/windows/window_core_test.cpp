/*
 * Drives the window core against a fake backend, which records what would reach the native windows
 * and through whose sink the tests play the part of the desktop. Requests go in through
 * CreateWindow and Send; results are read from the core's own Window and Pane objects, from the
 * backend's recorded windows and menu, from the event queue and from the settings file. Core() has
 * to run before the other helpers, because they use the core it builds.
 */
#include "windows/window_core.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runtime/startup.h"
#include "support/scratch_dir.h"
#include "unit/windows/fake_backend.h"

namespace pelk {
namespace {

using test::FakeBackend;

// Holds everything the core is wired to, so a test can reach both sides of it.
class WindowCoreTest : public test::ScratchTest {
  protected:
    void TearDown() override { core_.reset(); }
    // Builds a new core, and may be called again within a test to change the configuration. Window
    // handles and references from the previous core are then stale, while the queue, startup state
    // and backend carry on.
    WindowCore& Core(bool usesEventGet = true) {
        WindowCore::Config config;
        config.settingsPath = settings_;
        config.usesEventGet = usesEventGet;
        config.queue = queue_;
        config.startup = &startup_;
        // Without this, the assignment below would construct the new core before destroying the
        // old one, and two would be attached to the same backend at once.
        core_.reset();
        core_ = std::make_unique<WindowCore>(backend_, config);
        return *core_;
    }
    // The random numbers default to 0, so placement is repeatable. The title carries two markers
    // that the menu tests expect to be cut off, leaving "Clock".
    uintptr_t Create(const std::string& name, PixelRect rect, uint32_t r1 = 0, uint32_t r2 = 0) {
        WindowCreateRequest request;
        request.name = name;
        request.rect = rect;
        request.title = "Clock (2) - demo";
        request.random1 = r1;
        request.random2 = r2;
        return core_->CreateWindow(request);
    }
    // The message carries the address of a block on this stack frame, which works because Send
    // answers with the new pane's handle before the block goes away. A refused pane yields 0,
    // which comes back as nullptr.
    Pane* AddPane(uintptr_t window, const std::string& name, PixelRect rect,
                  const PixelBuffer* image = nullptr) {
        CreatePaneBlock block;
        block.name = name;
        block.rect = rect;
        block.image = image;
        return core_->FindPane(uintptr_t(core_->Send(window, kMsgCreatePane, 0, intptr_t(&block))));
    }
    // The window must exist: a destroyed handle would make FindWindow return nullptr, which is
    // dereferenced here.
    const FakeBackend::Native& Shown(uintptr_t window) {
        return backend_.windows.at(core_->FindWindow(window)->native);
    }

    // Declared before core_, as are the startup state and the queue, so that they outlive the core
    // that refers to them.
    FakeBackend backend_;
    Startup startup_;
    std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
    std::unique_ptr<WindowCore> core_;
    const std::string settings_ = Path("settings/test.ini");
};

TEST_F(WindowCoreTest, ComposeStacksPanesWithOpacityModesAndClipping) {
    Core();
    const uintptr_t w = Create("main", {10, 10, 14, 12});
    PixelBuffer blue(4, 2, 0xFF0000FF);
    Pane* bottom = AddPane(w, "bottom", {0, 0, 0, 0}, &blue);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->width, 4);  // the size came from the image
    // Starts one column left of the window, so its pixel 0 is clipped and its pixels 1 and 2 land
    // in window columns 0 and 1.
    Pane* top = AddPane(w, "top", {-1, 0, 2, 1});
    ASSERT_NE(top, nullptr);
    // Drawing writes straight colours with alpha 0; the conversion at the next compose makes them
    // opaque, and only the key colour stays transparent.
    top->bits.At(1, 0) = 0x00C86432;
    top->bits.At(2, 0) = 0x00C86432;
    // Direct writes to the bits go unnoticed, so the flag has to be set by hand for the next
    // compose to convert them.
    top->flags |= kPixelsChanged;
    top->alpha = 128;
    Window& window = *core_->FindWindow(w);
    core_->Compose(window);
    const PixelBuffer& shown = Shown(w).shown;
    EXPECT_EQ(shown.At(0, 0), 0xFF643298u);  // (200,100,50) at 128 over blue
    EXPECT_EQ(shown.At(1, 0), 0xFF643298u);
    EXPECT_EQ(shown.At(2, 0), 0xFF0000FFu);  // beyond the pane
    EXPECT_EQ(shown.At(0, 1), 0xFF0000FFu);

    top->flags |= kOpaqueMode;
    core_->Compose(window);
    EXPECT_EQ(Shown(w).shown.At(0, 0), 0xFFC86432u);  // copied opaque, opacity not applied
    top->alpha = 0;
    core_->Compose(window);
    EXPECT_EQ(Shown(w).shown.At(0, 0), 0xFF0000FFu);  // opacity 0 draws nothing, even opaque

    // The window opacity scales the pushed image, the composed buffer stays.
    window.alpha = 128;
    // Push alone, without Compose: FF0000FF at opacity 128 goes out as 80000080, because alpha and
    // colour are both scaled.
    core_->Push(window);
    EXPECT_EQ(Shown(w).shown.At(3, 1), 0x80000080u);
    EXPECT_EQ(window.bits.At(3, 1), 0xFF0000FFu);
}

TEST_F(WindowCoreTest, UpdateCountNestsAndInputMaskFollowsCoverage) {
    Core();
    const uintptr_t w = Create("main", {5, 5, 9, 9});
    EXPECT_TRUE(Shown(w).mask.empty());
    PixelBuffer dot(2, 2, 0xFF00FF00);
    // A last argument of 0 holds updates back and 1 lets them go again. Two holds need two
    // releases before the new pane is shown.
    core_->Send(w, kMsgUpdateCount, 0, 0);
    core_->Send(w, kMsgUpdateCount, 0, 0);
    AddPane(w, "dot", {1, 1, 3, 3}, &dot);
    core_->Send(w, kMsgUpdateCount, 0, 1);
    EXPECT_EQ(Shown(w).shown.At(1, 1), 0u);  // still one false too many
    core_->Send(w, kMsgUpdateCount, 0, 1);
    EXPECT_EQ(Shown(w).shown.At(1, 1), 0xFF00FF00u);
    // The mask follows the composed pixels, so it is the pane's rectangle and not the whole 4 x 4
    // window.
    ASSERT_EQ(Shown(w).mask.size(), 1u);
    EXPECT_EQ(Shown(w).mask[0].left, 1);
    EXPECT_EQ(Shown(w).mask[0].right, 3);
}

TEST_F(WindowCoreTest, CreatePaneGeometryRules) {
    Core();
    const uintptr_t w = Create("main", {5, 5, 50, 50});
    PixelBuffer image(8, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) image.At(x, y) = Argb(255, x, y, 0);
    CreatePaneBlock block;
    block.name = "corner";
    block.rect = {0, 0, 3, 2};
    block.image = &image;
    block.corner = 4;
    Pane* corner = core_->FindPane(uintptr_t(core_->Send(w, kMsgCreatePane, 0, intptr_t(&block))));
    ASSERT_NE(corner, nullptr);
    // The 3 x 2 block at the bottom right of the 8 x 6 image starts at (8 - 3, 6 - 2) = (5, 4).
    EXPECT_EQ(corner->bits.At(0, 0), Argb(255, 5, 4, 0));  // the bottom-right 3 x 2 block, unscaled
    EXPECT_FALSE(corner->flags & kKeyColorMode);
    block.rect = {0, 0, 9, 2};  // wider than the image
    block.name = "too wide";
    EXPECT_EQ(core_->Send(w, kMsgCreatePane, 0, intptr_t(&block)), 0);
    block.corner = 0;
    // Left equals right, so the source has no width and the pane is refused, even with an image
    // present.
    PixelRect empty{2, 2, 2, 5};
    block.source = &empty;
    EXPECT_EQ(core_->Send(w, kMsgCreatePane, 0, intptr_t(&block)), 0);
    // Zero width and no image to take a size from.
    EXPECT_EQ(AddPane(w, "no size", {3, 3, 3, 9}), nullptr);

    // Inserted beneath an existing pane: it lies under it in the stack.
    Pane* a = AddPane(w, "a", {0, 0, 1, 1});
    // Upper case on purpose: the pane is called "a", and the lookup ignores case.
    std::string beneath = "A";
    // Clears the corner, source and image left from the refused requests above.
    block = {};
    block.name = "b";
    block.rect = {0, 0, 1, 1};
    block.beneath = &beneath;
    Pane* b = core_->FindPane(uintptr_t(core_->Send(w, kMsgCreatePane, 0, intptr_t(&block))));
    ASSERT_NE(b, nullptr);
    // The list runs from bottom to top, so the last pane is the one in front.
    const auto& panes = core_->FindWindow(w)->panes;
    EXPECT_EQ(std::prev(panes.end())->get(), a);
    EXPECT_EQ(std::prev(panes.end(), 2)->get(), b);
}

TEST_F(WindowCoreTest, SettingsAreWrittenOnDestroyAndUsedAtTheNextCreate) {
    Core();
    uintptr_t w = Create("main", {100, 120, 140, 150});
    Window& window = *core_->FindWindow(w);
    window.alpha = 200;
    window.locked = true;
    PointBlock to{300, 310};
    core_->Send(w, kMsgSetWindowPos, 0, intptr_t(&to));
    // Writes the settings and frees the window, so the reference above must not be used after
    // this.
    core_->Send(w, kMsgDestroyWindow, 0, 0);
    EXPECT_EQ(core_->FindWindow(w), nullptr);
    EXPECT_TRUE(backend_.windows.empty());
    std::ifstream in(settings_);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[main]\npos.x=300\npos.y=310\nalpha=200\ntaskbar=0\ntopmost=0\nlocked=1\n");

    // The saved position wins over the requested one, and over the default placement a corner of
    // (0, 0) would otherwise bring.
    w = Create("main", {0, 0, 40, 30});
    Window& again = *core_->FindWindow(w);
    EXPECT_EQ(again.x, 300);
    EXPECT_EQ(again.y, 310);
    EXPECT_EQ(again.alpha, 200);
    EXPECT_TRUE(again.locked);
}

TEST_F(WindowCoreTest, SavedPositionOffTheDesktopIsPulledToItsEdge) {
    std::filesystem::create_directories(Path("settings"));
    std::ofstream(settings_) << "[far]\npos.x=5000\npos.y=-900\nalpha=999\n[partly]\npos.x=1000\npos.y=700\n";
    Core();
    // The window is 100 x 50 and the saved point lies wholly outside the desktop, so each
    // coordinate moves to the nearest value that shows the whole window.
    Window& far = *core_->FindWindow(Create("far", {1, 1, 101, 51}));
    EXPECT_EQ(far.x, 1024 - 100);
    EXPECT_EQ(far.y, 0);
    EXPECT_EQ(far.alpha, 255);  // clamped
    // Columns 1000 to 1023 are still on the desktop, which is enough to keep the saved position.
    Window& partly = *core_->FindWindow(Create("partly", {1, 1, 101, 51}));
    EXPECT_EQ(partly.x, 1000);  // only partly off: left where it is
    EXPECT_EQ(partly.y, 700);
}

TEST(Placement, DefaultPositionRule) {
    const PixelRect screen{0, 0, 1024, 768};
    int x, y;
    // A corner of (0, 0) asks for a random place: each number is reduced modulo the free space,
    // 1024 - 100 = 924 and 768 - 50 = 718, giving (152, 282).
    DefaultPosition({0, 0, 100, 50}, screen, 2000, 1000, x, y);
    EXPECT_EQ(x, 2000 % 924);
    EXPECT_EQ(y, 1000 % 718);
    // One nonzero coordinate is enough to make the corner literal, so y stays 0 and is not
    // randomised.
    DefaultPosition({7, 0, 100, 50}, screen, 2000, 1000, x, y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 0);
    // As wide or as high as the screen: that coordinate is the screen's edge, no division by zero.
    DefaultPosition({0, 0, 1024, 900}, screen, 2000, 1000, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(WindowCoreTest, CloseWithEventGetQueuesOneCloseAndPurgesTheRest) {
    Core(true);
    const uintptr_t w = Create("main", {1, 1, 11, 11});
    // Two waiting timer events that the close must sweep away, or the script would handle them
    // before it.
    EventPost(*queue_, {kEventTimer, 0, 0, 0, 0});
    EventPost(*queue_, {kEventTimer, 0, 0, 0, 0});
    backend_.sink->CloseRequested(core_->FindWindow(w)->native);
    EventRecord r;
    ASSERT_TRUE(EventTake(*queue_, r));
    EXPECT_EQ(r.kind, kEventClose);
    EXPECT_EQ(r.window, w);
    EXPECT_FALSE(EventTake(*queue_, r));
    EXPECT_NE(core_->FindWindow(w), nullptr);  // closing never destroys the window
    EXPECT_FALSE(startup_.runFlags & kRunAbort);
}

TEST_F(WindowCoreTest, CloseWithoutEventGetStopsTheRun) {
    Core(false);
    const uintptr_t w = Create("main", {1, 1, 11, 11});
    // With no event loop to hear of the close, it sets the abort flag and signals the abort event,
    // and the queue stays empty.
    backend_.sink->CloseRequested(core_->FindWindow(w)->native);
    EXPECT_TRUE(startup_.runFlags & kRunAbort);
    EXPECT_TRUE(startup_.abortEvent.IsSet());
    EXPECT_FALSE(EventPending(*queue_));
}

// Flattens the top level of a menu for comparison; the entries of submenus are left out.
std::vector<std::string> Texts(const std::vector<MenuEntry>& menu) {
    std::vector<std::string> out;
    for (const MenuEntry& e : menu) out.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.text);
    return out;
}

TEST_F(WindowCoreTest, WindowMenuEntriesAndCommands) {
    Core(false);
    uintptr_t w = Create("main", {1, 1, 11, 11});
    backend_.sink->ContextMenuRequested(core_->FindWindow(w)->native);
    EXPECT_EQ(Texts(backend_.lastMenu), (std::vector<std::string>{"Close Clock"}));

    // The second core starts without windows, so the window has to be created anew.
    Core(true);
    w = Create("main", {1, 1, 11, 11});
    Window& window = *core_->FindWindow(w);
    window.alpha = 192;
    auto item = std::make_unique<MenuItem>();
    item->handle = 77;
    item->text = "Reset";
    window.menuItems.push_back(std::move(item));
    backend_.sink->ContextMenuRequested(window.native);
    EXPECT_EQ(Texts(backend_.lastMenu),
              (std::vector<std::string>{"About Clock...", "-", "Window Opacity", "Taskbar Icon",
                                        "Lock Window", "Always on Top", "-", "Reset", "-", "Close Clock"}));
    const MenuEntry& opacity = backend_.lastMenu[2];
    ASSERT_EQ(opacity.children.size(), 4u);
    EXPECT_TRUE(opacity.children[1].checked);  // 75%
    EXPECT_FALSE(opacity.children[0].checked);

    // Custom items are numbered from 256, so this is the first one, and the event carries its
    // handle, 77. The lower numbers used below are built-in commands.
    backend_.sink->MenuChosen(window.native, 256);
    backend_.sink->MenuChosen(window.native, 128);
    EventRecord r;
    ASSERT_TRUE(EventTake(*queue_, r));
    EXPECT_EQ(r.kind, kEventMenu);
    EXPECT_EQ(r.item, 77u);
    ASSERT_TRUE(EventTake(*queue_, r));
    EXPECT_EQ(r.kind, kEventAbout);

    // The opacity and topmost commands act on the window at once instead of queuing an event for
    // the script.
    backend_.sink->MenuChosen(window.native, 129);
    EXPECT_EQ(window.alpha, 64);
    backend_.sink->MenuChosen(window.native, 135);
    EXPECT_TRUE(window.topmost);
    EXPECT_TRUE(backend_.windows[window.native].topmost);
    // Close is posted to the native window and not carried out inside the menu callback.
    backend_.sink->MenuChosen(window.native, 136);
    EXPECT_TRUE(backend_.windows[window.native].closePosted);

    // An owned window has no taskbar or topmost entries.
    const uintptr_t child = Create("child", {1, 1, 5, 5});
    // The owner became topmost through command 135 above, which is what lets the copy be seen
    // here.
    core_->Send(child, kMsgSetOwner, 0, intptr_t(w));
    EXPECT_TRUE(core_->FindWindow(child)->topmost);  // copied from the owner
    EXPECT_EQ(Texts(core_->BuildWindowMenu(*core_->FindWindow(child))),
              (std::vector<std::string>{"About Clock...", "-", "Window Opacity", "Lock Window", "-",
                                        "Close Clock"}));
}

TEST(ShortTitle, CutsBeforeTheFirstMarker) {
    EXPECT_EQ(ShortTitle("Clock (2)"), "Clock");
    EXPECT_EQ(ShortTitle("Clock - the big one"), "Clock");
    // The earliest marker in the text counts, whichever kind it is.
    EXPECT_EQ(ShortTitle("Clock [x] (y)"), "Clock");
    // Cutting at the very start would leave an empty title, so the text is kept whole.
    EXPECT_EQ(ShortTitle(" (start)"), " (start)");
    EXPECT_EQ(ShortTitle("Plain"), "Plain");
}

TEST_F(WindowCoreTest, DeletingAPaneCancelsItsEventsAndReleasesTheCapture) {
    Core();
    const uintptr_t w = Create("main", {1, 1, 11, 11});
    Pane* pane = AddPane(w, "button", {0, 0, 2, 2});
    Window& window = *core_->FindWindow(w);
    // Capture is set by hand, as if a mouse button were held on the pane. A pointer left here
    // after the deletion would dangle.
    window.capturedPane = pane;
    window.captureMode = 1;
    EventPost(*queue_, {kEventClicked, w, pane->handle, 1, 1});
    core_->Send(w, kMsgDeletePane, 0, intptr_t(pane->handle));
    EXPECT_EQ(window.capturedPane, nullptr);
    EXPECT_EQ(window.captureMode, 0);
    EventRecord r;
    // The queued click keeps its place but changes its kind, so a reader still takes one event and
    // can tell that it no longer applies.
    ASSERT_TRUE(EventTake(*queue_, r));
    EXPECT_EQ(r.kind, kEventCancelled);
}

TEST_F(WindowCoreTest, ScreenChangeBringsWindowsBack) {
    Core();
    const uintptr_t w = Create("main", {900, 700, 1000, 750});
    // The desktop must shrink before the signal, since the core measures against it when told. The
    // window then lies wholly outside and moves to (800 - 100, 600 - 50).
    backend_.desktop = {0, 0, 800, 600};
    backend_.sink->ScreensChanged();
    EXPECT_EQ(core_->FindWindow(w)->x, 700);
    EXPECT_EQ(core_->FindWindow(w)->y, 550);
    // The native window has to move as well, not just the core's record of it.
    EXPECT_EQ(Shown(w).x, 700);
}

}  // namespace
}  // namespace pelk
