// Effects, menu items, the pop-up menu and cursors on the window core, with a fake toolkit and a clock
// that moves only when an effect sleeps.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/startup.h"
#include "unit/windows/fake_backend.h"
#include "windows/window_core.h"

namespace pelk {
namespace {

using test::FakeBackend;

// Each test gets a core with a fake toolkit, a 4 by 4 window at (100, 50) and a clock the test
// owns. Effects draw a frame, then sleep; the sleep hook is where tests look at the frame or
// request a stop. Results are read from the core's own state, from the picture the fake window
// shows, and from the event queue.
class EffectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WindowCore::Config config;
        config.queue = queue_;
        // The core gets the address of the fixture's Startup, so a test can set abortEvent while
        // an effect is running.
        config.startup = &startup_;
        config.usesEventGet = true;
        config.timing.now = [this] { return now_; };
        // onStep_ runs before the clock moves, so a callback sees the frame just drawn together
        // with the time it was drawn for. Nothing really waits: a 100000 ms effect costs only its
        // steps.
        config.timing.sleep = [this](int ms) {
            if (onStep_) onStep_();
            now_ += ms;
        };
        core_ = std::make_unique<WindowCore>(backend_, config);
        WindowCreateRequest request;
        request.name = "main";
        request.rect = {100, 50, 104, 54};
        window_ = core_->CreateWindow(request);
        ASSERT_NE(window_, 0u);
    }
    Pane* AddPane(const std::string& name, PixelRect rect, const PixelBuffer* image = nullptr) {
        CreatePaneBlock block;
        block.name = name;
        block.rect = rect;
        block.image = image;
        return core_->FindPane(uintptr_t(core_->Send(window_, kMsgCreatePane, 0, intptr_t(&block))));
    }
    // Blocks travel as plain addresses in lParam, so the core can write answers back into them, as
    // the menu state query and the pop-up menu do.
    intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return core_->Send(window_, message, wParam, lParam);
    }
    Window& W() { return *core_->FindWindow(window_); }
    // Looks up the fake native window on each call. Its shown picture is the composed window, as
    // opposed to the pixels of a single pane.
    FakeBackend::Native& Shown() { return backend_.windows.at(W().native); }

    FakeBackend backend_;
    Startup startup_;
    std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
    std::unique_ptr<WindowCore> core_;
    uintptr_t window_ = 0;
    // Tests that look for a certain moment count from this start value; time 1010, for example, is
    // 10 ms into the first effect.
    double now_ = 1000;
    std::function<void()> onStep_;
};

// A 4 x 4 image whose every pixel is different and opaque.
PixelBuffer Numbered(uint32_t base) {
    PixelBuffer image(4, 4);
    // The low part is base + y * 4 + x, so base 0x100 gives 0x100 to 0x10F. Bases at least 16
    // apart never share a pixel value, which lets a test tell two images apart.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) image.At(x, y) = 0xFF000000 | (base + uint32_t(y * 4 + x));
    return image;
}

TEST_F(EffectsTest, WindowFadeStepsByTheClockAndEndsExactlyAtTheClampedTarget) {
    std::vector<int> seen;
    // Records the opacity as each step leaves it. The final step is not followed by a sleep, so
    // the end value is absent from the list and is checked on the window itself.
    onStep_ = [&] { seen.push_back(W().alpha); };
    Send(kMsgWindowFade, 0, 100);
    // f = 0, 0.1, ... 0.9 then the final step: trunc((0 - 255) * f + 255).
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen.front(), 255);
    // At f = 0.1 the formula gives 255 - 25.5 = 229.5, truncated to 229; at f = 0.9 it gives 25.5,
    // truncated to 25.
    EXPECT_EQ(seen[1], 229);
    EXPECT_EQ(seen.back(), 25);
    EXPECT_EQ(W().alpha, 0);

    struct Case {
        intptr_t target, ms;
        int expected;
    };
    for (Case c : {Case{300, 0, 255}, Case{-5, 0, 0}, Case{128, -20, 128}}) {
        seen.clear();
        // A target of -5 passes through an unsigned parameter as a huge number. Ending at 0 and
        // not at 255 shows that it is read back as signed before it is clamped.
        Send(kMsgWindowFade, uintptr_t(c.target), c.ms);
        EXPECT_TRUE(seen.empty()) << "a duration below 1 is only the final step";
        EXPECT_EQ(W().alpha, c.expected) << c.target;
    }
}

TEST_F(EffectsTest, StopRequestEndsAnEffectAtItsFinalStep) {
    int steps = 0;
    onStep_ = [&] {
        // The stop is raised during the second sleep, so an effect that checks after sleeping
        // takes exactly two steps, although 100000 ms would need thousands.
        if (++steps == 2) startup_.abortEvent.Set();
    };
    // Runs one effect and answers how often it slept. The event is reset afterwards; left set, it
    // would cut the next effect short before its second step.
    auto stopped = [&](uint32_t message, const void* block) {
        steps = 0;
        Send(message, 0, intptr_t(block));
        startup_.abortEvent.Reset();
        return steps;
    };
    Pane* pane = AddPane("p", {0, 0, 4, 4});
    PaneFadeBlock fade{pane->handle, 0, 100000};
    EXPECT_EQ(stopped(kMsgPaneFade, &fade), 2);
    // Only a tiny part of the fade time has passed, so an opacity of 0 can only come from the jump
    // to the final step.
    EXPECT_EQ(pane->alpha, 0);

    // The animated drawing operations stop the same way, at their end state.
    Pane* strip = AddPane("s", {0, 0, 1, 4});
    for (int y = 0; y < 4; ++y) strip->bits.At(0, y) = 0xFF000000u | uint32_t(y);
    DrawBlock scroll;
    scroll.pane = strip->handle;
    scroll.value = 1;
    scroll.direction = 0;  // up
    scroll.wrap = true;
    scroll.milliseconds = 100000;
    EXPECT_EQ(stopped(kMsgScroll, &scroll), 2);
    // One row up with wrap: old row 1 is now at the top and old row 0 has come round to the
    // bottom.
    EXPECT_EQ(strip->bits.At(0, 0) & 0xFF, 1u);
    EXPECT_EQ(strip->bits.At(0, 3) & 0xFF, 0u);

    const PixelBuffer image = Numbered(0x10);
    // Edges 1 to 3 and 1 to 4 make a pane 2 wide and 3 high. The 4 by 4 image is larger than that
    // both ways; an image smaller than the target would make the resize do nothing.
    PixelRect target{1, 1, 3, 4};
    DrawBlock resize;
    resize.pane = strip->handle;
    resize.rect = &target;
    resize.image = &image;
    resize.corner = 1;
    resize.milliseconds = 100000;
    EXPECT_EQ(stopped(kMsgResizePane, &resize), 2);
    EXPECT_EQ(strip->x, 1);
    EXPECT_EQ(strip->width, 2);
    EXPECT_EQ(strip->height, 3);
}

TEST_F(EffectsTest, PaneFadeToZeroHidesThePane) {
    PixelBuffer red(4, 4, 0xFFFF0000);
    Pane* pane = AddPane("p", {0, 0, 4, 4}, &red);
    // Confirms that the pane was visible to begin with, so the 0 at the end is the effect of the
    // fade.
    EXPECT_EQ(Shown().shown.At(1, 1), 0xFFFF0000u);
    PaneFadeBlock fade{pane->handle, 0, 50};
    Send(kMsgPaneFade, 0, intptr_t(&fade));
    EXPECT_EQ(pane->alpha, 0);
    // Nothing lies beneath the pane, so once its opacity is 0 the composed window has no colour
    // left here.
    EXPECT_EQ(Shown().shown.At(1, 1), 0u);
}

TEST_F(EffectsTest, EveryTransitionEndsEqualToTheImageAndStartsFromAnEmptyKeyPane) {
    const PixelBuffer image = Numbered(0x100);
    PixelBuffer expected(4, 4);
    // The expected picture comes from the same stretch function at a scale of 1, and the final
    // frames must match it pixel for pixel.
    StretchInto(expected, image, {0, 0, 4, 4});
    // Relies on the transition kinds being consecutive values from up to fade; a kind added
    // outside that range would not be tested.
    for (int kind = kTransitionUp; kind <= kTransitionFade; ++kind) {
        // A new pane for each kind, since a finished transition leaves its pane out of key-colour
        // mode and holding the image.
        Pane* pane = AddPane("t" + std::to_string(kind), {0, 0, 4, 4});
        pane->bits.At(0, 0) = 0x00123456;  // a drawing: it must not take part
        std::vector<PixelBuffer> frames;
        onStep_ = [&] { frames.push_back(pane->bits); };
        TransitionBlock block{pane->handle, &image, kind, 40};
        Send(kMsgTransition, 0, intptr_t(&block));
        // The effects step every 10 ms, so 40 ms gives frames at f = 0, 0.25, 0.5 and 0.75, with
        // the final state following outside the list.
        ASSERT_EQ(frames.size(), 4u) << kind;
        EXPECT_EQ(frames.front().pixels, PixelBuffer(4, 4).pixels) << "f = 0 shows only the cleared pane";
        EXPECT_EQ(pane->bits.pixels, expected.pixels) << kind;
        EXPECT_EQ(pane->flags & kKeyColorMode, 0u);
    }
    // The last callback refers to variables that ended with the loop and must not be called again.
    onStep_ = nullptr;
}

TEST_F(EffectsTest, TransitionUpPushesTheOldPictureOutAtTheTop) {
    const PixelBuffer before = Numbered(0x100), after = Numbered(0x200);
    Pane* pane = AddPane("p", {0, 0, 4, 4}, &before);
    PixelBuffer half;
    onStep_ = [&] {
        // The clock starts at 1000 and moves 10 ms in the first sleep, so this catches the second
        // frame: (1010 - 1000) / 20 = 0.5.
        if (now_ == 1010) half = pane->bits;  // f = 0.5
    };
    TransitionBlock block{pane->handle, &after, kTransitionUp, 20};
    Send(kMsgTransition, 0, intptr_t(&block));
    // The width is set only when a frame was caught, so this stops the test if the effect stepped
    // at other times than expected.
    ASSERT_EQ(half.width, 4);
    for (int x = 0; x < 4; ++x) {
        // At half time the old picture has moved up by 4 * 0.5 = 2 rows, so pane row 0 shows its
        // row 2.
        EXPECT_EQ(half.At(x, 0), before.At(x, 2));
        EXPECT_EQ(half.At(x, 1), before.At(x, 3));
        EXPECT_EQ(half.At(x, 2), after.At(x, 0));  // image rows 0..2 scaled into pane rows 2..4
        EXPECT_EQ(half.At(x, 3), after.At(x, 1));
    }
}

TEST_F(EffectsTest, PanImageInterpolatesTheSourceAndIgnoresEmptyRectangles) {
    const PixelBuffer image = Numbered(0x100);
    Pane* pane = AddPane("p", {0, 0, 2, 2});
    std::vector<PixelBuffer> frames;
    onStep_ = [&] { frames.push_back(pane->bits); };
    // The first rectangle is the source at the start, the second the source at the end. Halfway
    // between them lies {1, 1, 3, 3}, which is why the second frame begins at image pixel (1, 1).
    PanImageBlock block{pane->handle, &image, {0, 0, 2, 2}, {2, 2, 4, 4}, 20};
    Send(kMsgPanImage, 0, intptr_t(&block));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].At(0, 0), image.At(0, 0));
    EXPECT_EQ(frames[1].At(0, 0), image.At(1, 1));  // halfway: left and top at 1
    // The end source {2, 2, 4, 4} is as large as the pane, so pane pixel (1, 1) is image pixel (2
    // + 1, 2 + 1).
    EXPECT_EQ(pane->bits.At(1, 1), image.At(3, 3));

    frames.clear();
    // Left and right are both 0, so the start rectangle has no width. The whole effect is skipped:
    // no step is taken and the earlier picture stays.
    PanImageBlock empty{pane->handle, &image, {0, 0, 0, 2}, {2, 2, 4, 4}, 20};
    Send(kMsgPanImage, 0, intptr_t(&empty));
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(pane->bits.At(1, 1), image.At(3, 3));
}

TEST_F(EffectsTest, RotateTurnsClockwiseAndLeavesUnmappedPixelsTransparent) {
    PixelBuffer square(3, 3);
    // Each pixel's low bits are its index, counted row by row, so a pixel found after the turn
    // names the place it came from.
    for (int i = 0; i < 9; ++i) square.pixels[size_t(i)] = 0xFF000000u + uint32_t(i);
    PixelBuffer turned = square;
    RotatePixels(turned, 90, 1, 1);
    // A quarter turn clockwise: the bottom-left corner comes to the top left, and so on round. The edge
    // midpoints sit where cos 90 degrees is a hair above 0, so nearest-pixel sampling may take their
    // neighbour: only the corners and the centre are exact.
    const std::pair<int, uint32_t> exact[] = {{0, 6}, {2, 0}, {4, 4}, {6, 8}, {8, 2}};
    // Each pair is a target index and the source index it must show: index 2, the top right
    // corner, takes index 0, the old top left one.
    for (auto [at, source] : exact) EXPECT_EQ(turned.pixels[size_t(at)], 0xFF000000u + source) << at;

    PixelBuffer corner = square;
    // With the centre in the corner, most of the square turns out of view. Target (1, 0) would
    // take its colour from (0, -1), which does not exist, so it becomes transparent and does not
    // repeat the edge.
    RotatePixels(corner, 90, 0, 0);
    EXPECT_EQ(corner.At(0, 0), square.At(0, 0));
    EXPECT_EQ(corner.At(1, 0), 0u) << "its source lies above the pane";

    // Through the message the pane is recomposed.
    PixelBuffer image(4, 4, 0);
    image.At(0, 0) = 0xFFFFFFFF;
    Pane* pane = AddPane("p", {0, 0, 4, 4}, &image);
    // A half turn about (2, 2) makes target (x, y) take source (4 - x, 4 - y). The single white
    // pixel at (0, 0) would be needed only by (4, 4), one past the last column and row.
    RotateBlock block{pane->handle, 180, 2, 2};
    Send(kMsgRotate, 0, intptr_t(&block));
    // (0, 0) would land on (4, 4), outside the pane: the picture is gone, also from the window.
    EXPECT_EQ(pane->bits.pixels, PixelBuffer(4, 4).pixels);
    EXPECT_EQ(Shown().shown.At(0, 0), 0u);
}

TEST_F(EffectsTest, HsvShiftsColoursAndKeepsAlpha) {
    struct Case {
        uint32_t in;
        // Says how the pixel is stored. Premultiplied colours have to be divided by alpha before
        // the shift and multiplied by it afterwards; key-pane colours are used as they are, even
        // with alpha 0.
        bool premultiplied;
        double dh, ds, dv;
        uint32_t out;
        // The largest difference allowed in a colour channel. Truncating in both conversions, for
        // instance, takes 0x40 at alpha 0x80 to 127 and back to 63, one less than it began.
        int tolerance;
    };
    const Case cases[] = {
        {0x00FF0000, false, 180, 0, 0, 0x0000FFFF, 0},   // red to cyan, key-colour alpha kept
        {0xFFFF0000, false, 540, 0, 0, 0xFF00FFFF, 0},   // a shift past 360 wraps
        {0xFFFF0000, false, -120, 0, 0, 0xFF0000FF, 0},  // below 0 wraps
        {0xFFC86432, false, 0, 0, 0, 0xFFC86432, 1},     // identity up to truncation
        {0x80402010, true, 0, 0, 0, 0x80402010, 1},      // premultiplied round trip
        {0xFF808080, false, 0, 0, -100, 0xFF000000, 0},  // value clamped at 0
        {0x00000000, true, 90, 50, 50, 0x00000000, 0},   // nothing behind alpha 0
    };
    for (const Case& c : cases) {
        PixelBuffer p(1, 1, c.in);
        ShiftHsv(p, c.premultiplied, c.dh, c.ds, c.dv);
        const uint32_t got = p.At(0, 0);
        // Alpha gets no tolerance, because the shift must not touch it.
        EXPECT_EQ(Alpha(got), Alpha(c.out)) << std::hex << c.in;
        EXPECT_NEAR(int(Red(got)), int(Red(c.out)), c.tolerance) << std::hex << c.in;
        EXPECT_NEAR(int(Green(got)), int(Green(c.out)), c.tolerance) << std::hex << c.in;
        EXPECT_NEAR(int(Blue(got)), int(Blue(c.out)), c.tolerance) << std::hex << c.in;
    }
}

// Builds menu items from name and text pairs; their other fields keep their defaults, so the items
// start without an id from BuildItemMenu.
std::vector<MenuItem> Items(std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::vector<MenuItem> out;
    for (auto [name, text] : rows) {
        MenuItem item;
        item.name = name;
        item.text = text;
        out.push_back(item);
    }
    return out;
}

TEST_F(EffectsTest, BuildItemMenuFollowsTheStructureMarkers) {
    auto items = Items({{"a", ">Colours"},
                        {"r", "Red"},
                        {"g", "Green"},
                        {"b", "<Colours"},
                        {"s", "-"},
                        {"q", "Quit"},
                        {"o", ">Open"},
                        {"lost", "Lost"}});
    std::vector<MenuItem*> list;
    // BuildItemMenu works on pointers because it writes the ids it hands out back into the items,
    // which the checks on items[0] and items[7] read.
    for (auto& i : items) list.push_back(&i);
    const std::vector<MenuEntry> menu = BuildItemMenu(list, 1024, 1);
    // The three entries are Colours, the separator and Quit. The submenu opened by ">Open" has no
    // closing marker, so neither it nor its content appears.
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].kind, MenuEntry::Kind::Submenu);
    EXPECT_EQ(menu[0].text, "Colours");
    ASSERT_EQ(menu[0].children.size(), 2u);
    EXPECT_EQ(menu[0].children[0].text, "Red");
    EXPECT_EQ(menu[0].children[0].id, 1024);
    EXPECT_EQ(menu[0].children[1].id, 1025);
    EXPECT_EQ(menu[1].kind, MenuEntry::Kind::Separator);
    // The separator takes no id, so the count goes 1024 for Red, 1025 for Green, 1026 for Quit and
    // 1027 for Lost.
    EXPECT_EQ(menu[2].text, "Quit");
    EXPECT_EQ(items[0].id, 0);  // markers get no id
    EXPECT_EQ(items[7].id, 1027) << "an unclosed submenu's items are numbered but never shown";

    // Ten menus at most: further openers are ignored and their items stay in the current menu.
    std::vector<MenuItem> deep;
    // Twelve openers and later twelve closers, three of each more than the nesting limit can use;
    // the surplus ones must do no harm.
    for (int i = 0; i < 12; ++i) deep.push_back(Items({{"x", ">"}})[0]);
    deep.push_back(Items({{"leaf", "Leaf"}})[0]);
    for (int i = 0; i < 12; ++i) deep.push_back(Items({{"y", "<Sub"}})[0]);
    list.clear();
    // The addresses are taken only after deep is complete, since a push_back that reallocates
    // would leave earlier pointers dangling.
    for (auto& i : deep) list.push_back(&i);
    std::vector<MenuEntry> nested = BuildItemMenu(list, 1, 1);
    int depth = 0;
    // Follows the first entry of each level for as long as it is a submenu. The empty check comes
    // first because front() on an empty vector is undefined.
    for (const std::vector<MenuEntry>* level = &nested;
         !level->empty() && level->front().kind == MenuEntry::Kind::Submenu; level = &level->front().children)
        ++depth;
    // The outermost menu counts as one of the ten, which leaves room for nine below it.
    EXPECT_EQ(depth, 9);
}

TEST_F(EffectsTest, WindowMenuItemsAddCheckDeleteAndPostTheirChoice) {
    // The blocks store the addresses of these names, so the strings must stay alive through the
    // messages that use them.
    const std::string first = "first", rule = "rule", second = "second", ghost = "ghost";
    MenuItemBlock add;
    add.name = &first;
    add.text = "First";
    EXPECT_EQ(Send(kMsgAddMenuItem, 0, intptr_t(&add)), 0);
    add.name = &rule;
    add.text = "-";
    EXPECT_EQ(Send(kMsgAddMenuItem, 0, intptr_t(&add)), 0);
    add.text = "Again";
    const std::string upper = "RULE";
    add.name = &upper;
    EXPECT_EQ(Send(kMsgAddMenuItem, 0, intptr_t(&add)), 1) << "a separator's name counts, in any case";
    MenuItemBlock insert;
    insert.name = &second;
    insert.text = "Second";
    // Naming an existing item here puts the new one in front of it. The order becomes second,
    // first, rule, and later checks by index and id depend on it.
    insert.before = &first;
    insert.disabled = true;
    Send(kMsgAddMenuItem, 0, intptr_t(&insert));
    // Second, first and rule; the refused duplicate left nothing behind.
    ASSERT_EQ(W().menuItems.size(), 3u);
    EXPECT_EQ(W().menuItems[0]->name, "second");

    // No name is set, so the change reaches the whole list, the separator included.
    MenuItemBlock all;
    all.setChecked = 1;
    Send(kMsgSetMenuState, 0, intptr_t(&all));
    for (auto& item : W().menuItems) EXPECT_TRUE(item->checked) << item->name;

    MenuItemBlock query;
    query.name = &second;
    // The return value tells only whether the item was found, 0 for yes and 1 for no; its states
    // are written into the block.
    EXPECT_EQ(Send(kMsgGetMenuState, 0, intptr_t(&query)), 0);
    EXPECT_TRUE(query.checked);
    EXPECT_TRUE(query.disabled);
    query.name = &ghost;
    EXPECT_EQ(Send(kMsgGetMenuState, 0, intptr_t(&query)), 1);

    // The window menu lists the items after its own entries, numbered from 256.
    const std::vector<MenuEntry> menu = core_->BuildWindowMenu(W());
    // Found by its text, since the window's own entries come first and their number should not
    // matter here.
    auto at = std::find_if(menu.begin(), menu.end(), [](const MenuEntry& e) { return e.text == "Second"; });
    ASSERT_NE(at, menu.end());
    EXPECT_EQ(at->id, 256);
    EXPECT_TRUE(at->disabled);
    // Ids follow the list order: second has 256, so 257 is first. The choice is put into the event
    // queue and stays there until it is fetched or cancelled.
    core_->MenuChosen(W().native, 257);
    EXPECT_EQ(EventCount(*queue_, kEventMenu), 1u);
    EXPECT_EQ(core_->MenuItemName(W().menuItems[1]->handle), "first");

    MenuItemBlock remove;
    remove.name = &first;
    Send(kMsgDeleteMenuItems, 0, intptr_t(&remove));
    EXPECT_EQ(EventCount(*queue_, kEventMenu), 0u) << "the queued choice of a deleted item is cancelled";
    // As with the state change, a block without a name stands for the whole list.
    MenuItemBlock everything;
    Send(kMsgDeleteMenuItems, 0, intptr_t(&everything));
    EXPECT_TRUE(W().menuItems.empty());
}

TEST_F(EffectsTest, PopupOpensAtThePanePointAndAnswersTheChosenItem) {
    Pane* pane = AddPane("p", {2, 3, 4, 4});
    std::vector<MenuItem> list = Items({{"sep", "-"}, {"one", "One"}, {"two", "Two"}});
    // With the separator taking no id, One gets 1024 and Two gets 1025, so the pick set below
    // stands for Two.
    backend_.pick = 1025;
    PopupBlock block;
    block.pane = pane->handle;
    block.x = 5;
    block.y = 10;
    block.items = &list;
    Send(kMsgPopupMenu, 0, intptr_t(&block));
    // The point is relative to the pane, so the window's and the pane's origins are added: 100 + 2
    // + 5 = 107 across and 50 + 3 + 10 = 63 down.
    EXPECT_EQ(backend_.trackedX, 100 + 2 + 5);
    EXPECT_EQ(backend_.trackedY, 50 + 3 + 10);
    // The answer is a position in the caller's list, not a menu id. The separator counts as
    // position 0, which makes Two position 2.
    EXPECT_EQ(block.chosen, 2);
    ASSERT_EQ(backend_.trackedMenu.size(), 3u);

    backend_.pick = std::nullopt;  // Escape
    Send(kMsgPopupMenu, 0, intptr_t(&block));
    // The block still held 2 from the first run, so a cancelled menu has to overwrite it.
    EXPECT_EQ(block.chosen, -1);
}

TEST_F(EffectsTest, CursorCountAndShape) {
    // The first parameter selects the operation: 1 sets the shape given in the second, 0 adds the
    // second to a show count.
    Send(kMsgCursor, 1, intptr_t(CursorShape::Hand));
    EXPECT_EQ(Shown().cursor, CursorShape::Hand);
    EXPECT_TRUE(Shown().cursorVisible);
    Send(kMsgCursor, 0, -1);
    Send(kMsgCursor, 0, -1);
    Send(kMsgCursor, 0, 1);
    // The count has gone 0, -1, -2, -1, and the cursor stays hidden while it is negative. One more
    // show brings it to 0 and the cursor back.
    EXPECT_FALSE(Shown().cursorVisible) << "hidden twice, shown once";
    Send(kMsgCursor, 0, 1);
    EXPECT_TRUE(Shown().cursorVisible);
    // Hiding and showing must leave the shape alone, so the hand chosen at the start is still set.
    EXPECT_EQ(Shown().cursor, CursorShape::Hand);
}

}  // namespace
}  // namespace pelk
