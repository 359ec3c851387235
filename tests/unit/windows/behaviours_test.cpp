// The pointer state machine fed with synthetic presses, moves, releases and timer ticks.
#include <gtest/gtest.h>

#include "runtime/startup.h"
#include "unit/windows/fake_backend.h"
#include "windows/key_codes.h"
#include "windows/window_core.h"

namespace pelk {
namespace {

using test::FakeBackend;

// An event reduced to the fields the tests compare, so that a whole list can be checked with one
// EXPECT_EQ. For an event of the window itself, such as kEventClose, pane is 0.
struct Seen {
    uintptr_t kind;
    uintptr_t pane;
    intptr_t a, b;
    bool operator==(const Seen&) const = default;
};

class BehaviourTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WindowCore::Config config;
        config.queue = queue_;
        config.usesEventGet = true;
        core_ = std::make_unique<WindowCore>(backend_, config);
        WindowCreateRequest request;
        request.name = "w";
        // The window's origin is at (100, 50) on the screen, so screen point (104, 54) is (4, 4)
        // inside it.
        request.rect = {100, 50, 140, 90};
        window_ = core_->CreateWindow(request);
        native_ = core_->FindWindow(window_)->native;
    }
    // Creates a pane and sets its behaviour through the core's messages, whose last argument is
    // the address of a local block. The pixels are made opaque so that the alpha hit test finds
    // the pane at any point; a test can then clear single pixels.
    Pane* Add(PixelRect rect, int behaviour) {
        CreatePaneBlock block;
        block.name = "p" + std::to_string(++count_);
        block.rect = rect;
        Pane* p = core_->FindPane(uintptr_t(core_->Send(window_, kMsgCreatePane, 0, intptr_t(&block))));
        std::fill(p->bits.pixels.begin(), p->bits.pixels.end(), 0xFF000000u);
        DrawBlock b;
        b.pane = p->handle;
        b.value = behaviour;
        core_->Send(window_, kMsgBehaviour, 0, intptr_t(&b));
        return p;
    }
    // Drains the queue, so a second call returns just what was reported since the first. A call
    // whose result is ignored discards earlier events.
    std::vector<Seen> Events() {
        std::vector<Seen> out;
        EventRecord r;
        while (EventTake(*queue_, r)) out.push_back({r.kind, r.item, intptr_t(r.a), intptr_t(r.b)});
        return out;
    }

    // Keep backend_ and queue_ above core_: members are destroyed in reverse order, so the core
    // goes first, while what it was built with still exists.
    FakeBackend backend_;
    std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
    std::unique_ptr<WindowCore> core_;
    uintptr_t window_ = 0;
    NativeId native_ = 0;
    int count_ = 0;
};

TEST_F(BehaviourTest, AClickGivesDownOutClickedAndTheNextMoveOverAgain) {
    Pane* b = Add({10, 10, 20, 20}, 1);
    core_->MouseMoved(native_, 12, 13);
    core_->MousePressed(native_, 12, 13, false);
    EXPECT_TRUE(backend_.captured);
    core_->MouseReleased(native_, 14, 15);
    EXPECT_FALSE(backend_.captured);
    const uintptr_t h = b->handle;
    // Positions are relative to the pane: window point (12, 13) less the pane's origin (10, 10) is
    // (2, 3). The release reports the mouseout before the click.
    EXPECT_EQ(Events(), (std::vector<Seen>{{kEventMouseOver, h, 2, 3},
                                           {kEventMouseDown, h, 2, 3},
                                           {kEventMouseOut, h, 4, 5},
                                           {kEventClicked, h, 4, 5}}));
    EXPECT_EQ(b->mouseState, 6);
    // The pointer has not left the button, but the click ended its hover, so this move counts as a
    // new entry.
    core_->MouseMoved(native_, 11, 11);
    EXPECT_EQ(Events(), (std::vector<Seen>{{kEventMouseOver, h, 1, 1}}));
}

TEST_F(BehaviourTest, PressSlideOffReleaseGivesNoClick) {
    Pane* b = Add({10, 10, 20, 20}, 1);
    core_->MousePressed(native_, 12, 12, false);
    core_->MouseMoved(native_, 30, 12);
    core_->MouseMoved(native_, 31, 12);  // still off: nothing more
    core_->MouseReleased(native_, 30, 12);
    const uintptr_t h = b->handle;
    // With no move before the press there is no mouseover. The slide to x 30 is reported at 30 -
    // 10 = 20, outside the pane.
    EXPECT_EQ(Events(), (std::vector<Seen>{{kEventMouseDown, h, 2, 2}, {kEventMouseOut, h, 20, 2}}));
    EXPECT_EQ(b->mouseState, 0);
}

TEST_F(BehaviourTest, TheUpperOfTwoButtonsTakesThePressAndTheLowerLosesItsHover) {
    Pane* lower = Add({0, 0, 20, 20}, 1);
    core_->MouseMoved(native_, 2, 2);
    Pane* upper = Add({5, 5, 15, 15}, 1);
    // Throws away the lower button's mouseover, leaving the press to be checked alone.
    Events();
    core_->MousePressed(native_, 6, 6, false);
    // The same window point (6, 6) is (1, 1) in the upper pane and (6, 6) in the lower. The press
    // is reported before the hover it ends.
    EXPECT_EQ(Events(), (std::vector<Seen>{{kEventMouseDown, upper->handle, 1, 1},
                                           {kEventMouseOut, lower->handle, 6, 6}}));
}

TEST_F(BehaviourTest, TransparentPixelsFallThroughAndCtrlDragsTheWindow) {
    Pane* b = Add({0, 0, 10, 10}, 1);
    b->bits.At(1, 1) = 0;  // transparent with the alpha hit test on
    core_->MousePressed(native_, 1, 1, false);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(core_->FindWindow(window_)->captureMode, 4);
    core_->MouseMoved(native_, 4, 6);  // the window follows the pointer
    // The pointer went from (1, 1) to (4, 6), so the window moves by (3, 5) from (100, 50).
    EXPECT_EQ(backend_.windows[native_].x, 103);
    EXPECT_EQ(backend_.windows[native_].y, 55);
    core_->MouseReleased(native_, 1, 1);
    core_->MousePressed(native_, 5, 5, true);  // Ctrl over a button: a drag, no mousedown
    EXPECT_TRUE(Events().empty());
    // Locking takes effect in the middle of a drag: the next move leaves the window where it was.
    core_->FindWindow(window_)->locked = true;
    core_->MouseMoved(native_, 9, 9);
    EXPECT_EQ(backend_.windows[native_].x, 103);
}

TEST_F(BehaviourTest, ARepeatingPaneRepeatsOnItsTimer) {
    Pane* r = Add({0, 0, 10, 10}, 3);
    core_->MousePressed(native_, 3, 3, false);
    // The first wait is 500; after a tick the timer is set again with 50.
    EXPECT_EQ(backend_.timers[1], 500);
    backend_.cursorX = 104;
    backend_.cursorY = 54;
    core_->TimerFired(native_, 1);
    EXPECT_EQ(backend_.timers[1], 50);
    core_->TimerFired(native_, 1);
    // The fake cursor is in screen coordinates, so 200 is 100 in the window, off the pane. This
    // tick gives a mouseout instead of a repeat.
    backend_.cursorX = 200;
    core_->TimerFired(native_, 1);
    core_->MouseReleased(native_, 50, 4);
    // Looks the timer up with count, because operator[] would create the missing entry.
    EXPECT_EQ(backend_.timers.count(1), 0u);
    const uintptr_t h = r->handle;
    // The script took nothing meanwhile, so the press and both ticks on the pane coalesce into one entry.
    EXPECT_EQ(Events(),
              (std::vector<Seen>{
                  {kEventMouseDown, h, 4, 4}, {kEventMouseOut, h, 100, 4}, {kEventMouseUp, h, 50, 4}}));
    EXPECT_EQ(r->mouseState, 3);
}

TEST_F(BehaviourTest, InteractivePanesReportEveryMove) {
    Pane* p = Add({0, 0, 10, 10}, 2);
    core_->MouseMoved(native_, 1, 1);
    core_->MouseMoved(native_, 2, 1);
    core_->MousePressed(native_, 2, 2, false);
    core_->MouseMoved(native_, 30, 30);
    core_->MouseReleased(native_, 31, 31);
    const uintptr_t h = p->handle;
    // Waiting events of one kind merge and keep the latest position: the two moves become a
    // mouseover at (2, 1), and the move with the button held turns the mousedown's (2, 2) into
    // (30, 30). Leaving the pane while pressed gives no mouseout here.
    EXPECT_EQ(Events(),
              (std::vector<Seen>{
                  {kEventMouseOver, h, 2, 1}, {kEventMouseDown, h, 30, 30}, {kEventMouseUp, h, 31, 31}}));
}

TEST_F(BehaviourTest, KeysGoToTheTopmostKeyPaneAndWheelToTheHitOne) {
    struct Case {
        uint32_t vk;
        bool shift, ctrl, alt, caps;
        uint32_t code;
    } cases[] = {
        {'A', true, false, false, false, 0x100041},   {'A', false, false, false, true, 0x100041},
        {0x09, true, true, false, false, 0x10100009}, {'1', false, false, false, true, 0x31},
        {0x25, false, false, true, false, 0x1000025},
    };
    // Shift adds 0x100000, Ctrl 0x10000000 and Alt 0x1000000 to the key. Caps Lock counts as Shift
    // for the letter but not for the digit.
    for (const Case& c : cases) EXPECT_EQ(KeyEventCode(c.vk, c.shift, c.ctrl, c.alt, c.caps), c.code) << c.vk;

    core_->KeyPressed(native_, 'A', false, false, false, false);  // no key pane: ignored
    Pane* lower = Add({0, 0, 5, 5}, 0);
    Pane* upper = Add({20, 20, 25, 25}, 0);
    lower->flags |= kPaneKeyInput | kPaneWheelInput;
    upper->flags |= kPaneKeyInput;
    core_->KeyPressed(native_, 0x10, true, false, false, false);  // Shift alone reports nothing
    core_->KeyPressed(native_, 'A', true, false, false, false);
    // The wheel comes in screen coordinates: (102, 52) is (2, 2) in the window, over the lower
    // pane. The turn of -240 arrives as one event.
    core_->WheelTurned(native_, 102, 52, -240);
    core_->WheelTurned(native_, 121, 71, 120);  // over a pane without wheel input
    EXPECT_EQ(Events(), (std::vector<Seen>{{kEventKey, upper->handle, 0x100041, 0},
                                           {kEventWheel, lower->handle, -240, 0}}));
    // Alt with this key asks the window to close, and the key pane gets no key event for it.
    core_->KeyPressed(native_, 0x73, false, false, true, false);
    EXPECT_EQ(Events(), (std::vector<Seen>{{kEventClose, 0, 0, 0}}));
}

}  // namespace
}  // namespace pelk
