// Pane drawing on the core with a toolkit that only reports shapes by their bounding boxes: the mode
// switches, the pixel rules and the animations' end states.
#include "windows/drawing.h"

#include <gtest/gtest.h>

#include "unit/windows/fake_backend.h"
#include "windows/window_core.h"

namespace pelk {
namespace {

using test::FakeBackend;

// Each test gets a fresh core on a fake backend and one 8 by 4 window, and drives panes purely by
// messages, then reads the resulting pixels and flags straight from the Pane. backend_ is declared
// before core_, so it is destroyed after the core that was built on it.
class DrawingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WindowCore::Config config;
        config.queue = std::make_shared<EventQueue>();
        core_ = std::make_unique<WindowCore>(backend_, config);
        WindowCreateRequest request;
        request.name = "w";
        request.rect = {10, 10, 18, 14};
        window_ = core_->CreateWindow(request);
    }
    // Sends the create message and turns the handle it answers into a Pane pointer. Names count up
    // as p1, p2 and so on, so several panes can share a window. Leaving out the image gives a
    // key-colour pane; passing one gives an image pane.
    Pane* Add(PixelRect rect, const PixelBuffer* image = nullptr) {
        CreatePaneBlock block;
        block.name = "p" + std::to_string(++count_);
        block.rect = rect;
        block.image = image;
        return core_->FindPane(uintptr_t(core_->Send(window_, kMsgCreatePane, 0, intptr_t(&block))));
    }
    // The block is taken by value, so the handle goes into a copy and one block can be reused for
    // several messages. The rectangles and images it points to still belong to the caller and must
    // live until Send returns.
    void Send(Pane* pane, uint32_t message, DrawBlock block = {}) {
        block.pane = pane->handle;
        core_->Send(window_, message, 0, intptr_t(&block));
    }
    DrawBlock Value(int v) {
        DrawBlock b;
        b.value = v;
        return b;
    }

    FakeBackend backend_;
    std::unique_ptr<WindowCore> core_;
    uintptr_t window_ = 0;
    int count_ = 0;
};

TEST_F(DrawingTest, LineOnAnImagePaneErasesTheImage) {
    PixelBuffer image(8, 4, 0xFF102030);
    Pane* p = Add({0, 0, 8, 4}, &image);
    ASSERT_FALSE(p->flags & kKeyColorMode);
    Send(p, kMsgColour, Value(0x00FF00));
    DrawBlock line;
    line.points = {{0, 1}, {3, 2}};
    Send(p, kMsgLine, line);
    EXPECT_TRUE(p->flags & kKeyColorMode);
    // After the compose only the line's pixels are opaque; the image is gone.
    EXPECT_EQ(p->bits.At(0, 1), 0xFF00FF00u);
    // Both pixels held the image's 0xFF102030 and lie outside the line's box: (0, 0) is above its
    // first row and (5, 3) is to the right and below.
    EXPECT_EQ(p->bits.At(5, 3), kDefaultKeyColour);
    EXPECT_EQ(p->bits.At(0, 0), kDefaultKeyColour);
}

TEST_F(DrawingTest, BltOnADrawnKeyPaneErasesTheDrawings) {
    Pane* p = Add({0, 0, 8, 4});
    Send(p, kMsgFillColour, Value(0x123456));
    Send(p, kMsgFill);
    PixelBuffer image(2, 2, 0x80404040);
    DrawBlock blit;
    // The 2 by 2 source is doubled to 4 by 4, so (3, 3) is the last column and row it covers and
    // column 4 is the first one left bare.
    PixelRect to{0, 0, 4, 4}, from{0, 0, 2, 2};
    blit.rect = &to;
    blit.source = &from;
    blit.image = &image;
    blit.value = 255;
    Send(p, kMsgBlit, blit);
    EXPECT_FALSE(p->flags & kKeyColorMode);
    EXPECT_EQ(p->bits.At(3, 3), 0x80404040u);
    EXPECT_EQ(p->bits.At(4, 0), 0u);  // the fill is gone, not kept under the image
    // A constant opacity scales the per-pixel alpha; out-of-range opacities are clamped.
    blit.value = 1000;
    // The pane is emptied before each new blit; otherwise the half-transparent image would blend
    // over the previous result and the expected values would not hold.
    Send(p, kMsgClear);
    Send(p, kMsgBlit, blit);
    EXPECT_EQ(p->bits.At(0, 0), 0x80404040u);
    blit.value = 127;
    Send(p, kMsgClear);
    Send(p, kMsgBlit, blit);
    // Integer arithmetic truncates: 128 * 127 = 16256, and 16256 / 255 gives 63.
    EXPECT_EQ(Alpha(p->bits.At(0, 0)), 0x80u * 127 / 255);
}

TEST_F(DrawingTest, KeyColourClearsAKeyPaneAndOnlyStoresOnAnImagePane) {
    Pane* key = Add({0, 0, 2, 2});
    Send(key, kMsgFill);
    Send(key, kMsgKeyColour, Value(0x00FF00));
    // The fill had made this pixel opaque. Finding the new key colour with alpha 0 shows that the
    // drawing was erased, not merely that the key was remembered.
    EXPECT_EQ(key->bits.At(1, 1), 0x00FF00u);
    PixelBuffer image(2, 2, 0xFF0000FF);
    Pane* picture = Add({0, 0, 2, 2}, &image);
    Send(picture, kMsgKeyColour, Value(0x00FF00));
    EXPECT_EQ(picture->keyColor, 0x00FF00u);
    EXPECT_EQ(picture->bits.At(1, 1), 0xFF0000FFu);
}

TEST_F(DrawingTest, DrawingModeSwitches) {
    Pane* p = Add({0, 0, 2, 2});
    Send(p, kMsgFill);
    Send(p, kMsgDrawingMode, Value(2));  // already key colour: opaque, pixels kept
    EXPECT_TRUE(p->flags & kOpaqueMode);
    EXPECT_EQ(p->bits.At(0, 0), 0xFF000000u);
    // Mode 0 leaves neither flag set and wipes the pixels to 0, whereas mode 1 below wipes them to
    // the key colour. Only the step to mode 2, taken from key-colour mode, keeps what was drawn.
    Send(p, kMsgDrawingMode, Value(0));
    EXPECT_EQ(p->flags & (kKeyColorMode | kOpaqueMode), 0u);
    EXPECT_EQ(p->bits.At(0, 0), 0u);
    Send(p, kMsgDrawingMode, Value(1));
    EXPECT_TRUE(p->flags & kKeyColorMode);
    EXPECT_FALSE(p->flags & kOpaqueMode);
    EXPECT_EQ(p->bits.At(0, 0), kDefaultKeyColour);
}

TEST_F(DrawingTest, InvertInBothModes) {
    PixelBuffer image(1, 1, Argb(128, 100, 50, 25));
    Pane* picture = Add({0, 0, 1, 1}, &image);
    Send(picture, kMsgInvert);
    // Image pixels are premultiplied, so a channel is inverted against alpha and not against 255:
    // 128 - 100 = 28, 128 - 50 = 78, 128 - 25 = 103. Inverting against 255 would give colours
    // larger than the alpha.
    EXPECT_EQ(picture->bits.At(0, 0), Argb(128, 28, 78, 103));
    Pane* key = Add({0, 0, 2, 1});
    key->bits.At(0, 0) = 0xFF102030;
    Send(key, kMsgInvert);
    // On a key pane the channels invert against 255, for example 0x10 becomes 0xEF, and the alpha
    // byte stays as it was.
    EXPECT_EQ(key->bits.At(0, 0), 0xFFEFDFCFu);
    EXPECT_EQ(key->bits.At(1, 0), 0x0000FF00u);  // the key colour inverted, still transparent
}

TEST_F(DrawingTest, SetTextFillsWithTheBackgroundRuleAndKeysIt) {
    struct Case {
        uint32_t pen, background;
    } cases[] = {
        {0xFFFFFF, 0x7F7F7F},  // value 100 becomes 50
        {0x000000, 0x7F7F7F},  // value 0 becomes 50
        {0xFF0000, 0x7F0000},  // hue and saturation kept
    };
    // Halving the full value gives 127.5, which truncates to 127, or 0x7F. The first two rows show
    // white and black text getting the same grey.
    for (const Case& c : cases) EXPECT_EQ(TextBackground(c.pen), c.background) << std::hex << c.pen;
    Pane* p = Add({0, 0, 4, 4});
    Send(p, kMsgColour, Value(0x00FF00));
    // The fill colour is what the shadow is drawn in; it does not become the background, which is
    // derived from the pen.
    Send(p, kMsgFillColour, Value(0x0000FF));
    Send(p, kMsgTextShadow, Value(1));
    DrawBlock text;
    text.text = "x";
    Send(p, kMsgSetText, text);
    // The fake toolkit covers pixel (1, 1): pen there, the shadow one down and right, the
    // background keyed out everywhere else.
    EXPECT_EQ(p->bits.At(1, 1), 0xFF00FF00u);
    EXPECT_EQ(p->bits.At(2, 2), 0xFF0000FFu);
    EXPECT_EQ(p->bits.At(3, 3), kDefaultKeyColour);
    EXPECT_EQ(p->bits.At(0, 0), kDefaultKeyColour);
}

TEST_F(DrawingTest, GradientRunsFromPenToFillInItsDirection) {
    Pane* p = Add({0, 0, 3, 5});
    Send(p, kMsgColour, Value(0xFF0000));
    Send(p, kMsgFillColour, Value(0x0000FF));
    Send(p, kMsgGradient);  // up: pen at the top
    EXPECT_EQ(p->bits.At(1, 0), 0xFFFF0000u);
    EXPECT_EQ(p->bits.At(1, 4), 0xFF0000FFu);
    // Row 2 is halfway down rows 0 to 4. Half of 255 is 127.5; blue arrives at 127 and red at 128,
    // so the two still add up to 255.
    EXPECT_EQ(p->bits.At(1, 2), 0xFF80007Fu);
    DrawBlock right;
    right.direction = 3;  // fill at the left
    Send(p, kMsgGradient, right);
    EXPECT_EQ(p->bits.At(0, 3), 0xFF0000FFu);
    EXPECT_EQ(p->bits.At(2, 3), 0xFFFF0000u);
}

TEST_F(DrawingTest, ScrollWithAndWithoutWrap) {
    Pane* p = Add({0, 0, 1, 4});
    // Each row carries its own number in the blue byte, so the order after a scroll can be read
    // back directly.
    for (int y = 0; y < 4; ++y) p->bits.At(0, y) = 0xFF000000u | uint32_t(y);
    auto column = [&] {
        std::vector<uint32_t> out;
        for (int y = 0; y < 4; ++y) out.push_back(p->bits.At(0, y) & 0xFF);
        return out;
    };
    DrawBlock up;
    up.value = 3;
    up.direction = 0;
    up.wrap = true;
    Send(p, kMsgScroll, up);
    // Scrolling up by 3 with wrap puts old row (y + 3) % 4 at row y, hence 3, 0, 1, 2.
    EXPECT_EQ(column(), (std::vector<uint32_t>{3, 0, 1, 2}));
    up.value = 4;  // the full height does nothing
    Send(p, kMsgScroll, up);
    EXPECT_EQ(column(), (std::vector<uint32_t>{3, 0, 1, 2}));
    DrawBlock down;
    down.value = 1;
    down.direction = 1;
    down.milliseconds = 30;  // animated: the same end state
    Send(p, kMsgScroll, down);
    // The column helper keeps only the low byte, so the exposed row is compared in full here. Its
    // 0xFF in the next check is the blue byte of the key colour; old row 2 has dropped off the
    // bottom.
    EXPECT_EQ(p->bits.At(0, 0), kDefaultKeyColour);
    EXPECT_EQ(column(), (std::vector<uint32_t>{0xFF, 3, 0, 1}));
}

TEST_F(DrawingTest, SetMaskTakesTheImageAlpha) {
    PixelBuffer image(2, 1, Argb(200, 200, 100, 0));
    Pane* picture = Add({0, 0, 2, 1}, &image);
    PixelBuffer mask(2, 1, 0);
    // The mask's colour is deliberately not zero, to show that only its alpha is used.
    mask.At(1, 0) = Argb(128, 1, 2, 3);
    DrawBlock block;
    block.image = &mask;
    Send(picture, kMsgSetMask, block);
    EXPECT_EQ(picture->bits.At(0, 0), 0u);
    // The straight colour (255, 127, 0) takes alpha 128 once, not the old 200 as well.
    EXPECT_EQ(picture->bits.At(1, 0), Argb(128, 128, 63, 0));
}

TEST_F(DrawingTest, ResizeShowsTheCornerOfTheImage) {
    PixelBuffer image(6, 6, 0);
    // The low byte encodes the position as y * 16 + x, so one pixel tells which part of the image
    // is shown.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) image.At(x, y) = 0xFF000000u | uint32_t(y * 16 + x);
    Pane* p = Add({0, 0, 2, 2});
    DrawBlock block;
    // The rectangle holds edges, not sizes: 1 to 4 and 1 to 3 make the pane 3 wide and 2 high.
    PixelRect target{1, 1, 4, 3};
    block.rect = &target;
    block.image = &image;
    block.corner = 4;
    block.milliseconds = 30;
    Send(p, kMsgResizePane, block);
    EXPECT_EQ(p->x, 1);
    EXPECT_EQ(p->width, 3);
    EXPECT_EQ(p->height, 2);
    // Corner 4 is the bottom right: the visible part starts at x = 6 - 3 = 3 and y = 6 - 2 = 4.
    EXPECT_EQ(p->bits.At(0, 0), 0xFF000000u | (4 * 16 + 3));
    PixelBuffer small(2, 2, 0xFFFFFFFF);  // smaller than the target: nothing more happens
    block.image = &small;
    Send(p, kMsgResizePane, block);
    EXPECT_EQ(p->width, 3);
}

}  // namespace
}  // namespace pelk
