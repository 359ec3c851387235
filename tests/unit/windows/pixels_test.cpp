/*
 * Checks the pixel routines on small hand-filled buffers, with no window or toolkit involved.
 * Pixels are 32-bit values with alpha in the top byte, and composed destinations hold colours
 * already multiplied by their alpha. The tests go from blending single pixels to drawing a pane
 * into a window buffer, then to stretching an image and reducing a buffer to the rectangles it
 * covers.
 */
#include "windows/pixels.h"

#include <gtest/gtest.h>

namespace pelk {
namespace {

// The source colour is multiplied by alpha times opacity, the destination is taken as already
// multiplied. In the last case alpha is 128 + 128 * 127 / 255, about 191.75, and the expected BF
// (191) shows that the fraction is dropped.
TEST(Blend, StraightSourceOverDestination) {
    struct Case {
        uint32_t source, opacity, destination, expected;
    } cases[] = {
        // Both opaque: the old rule and standard "over" agree.
        {0xFFC86432, 128, 0xFF0000FF, 0xFF643298},
        {0xFFC86432, 255, 0xFF0000FF, 0xFFC86432},
        {0xFFC86432, 0, 0xFF0000FF, 0xFF0000FF},
        // Over an empty area the colour keeps its own coverage, no fading through black.
        {0xFFFFFFFF, 128, 0x00000000, 0x80808080},
        // A translucent source over a translucent destination.
        {0x80FF0000, 255, 0x80000080, 0xBF80003F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlendStraight(c.source, c.opacity, c.destination), c.expected) << std::hex << c.source;
}

TEST(Blend, PremultipliedSourceIsNotMultipliedTwice) {
    // Half-covered white, premultiplied (alpha 128, channels 128), over black.
    EXPECT_EQ(BlendPremultiplied(0x80808080, 255, 0xFF000000), 0xFF808080u);
    EXPECT_EQ(BlendPremultiplied(0x80808080, 0, 0xFF000000), 0xFF000000u);
    // A malformed channel above its alpha is clamped instead of overflowing.
    EXPECT_EQ(BlendPremultiplied(0x10FF0000, 255, 0), 0x10100000u);
}

TEST(DrawPane, ClipsToTheWindowOnEverySide) {
    // A 3 x 3 pane in a 4 x 4 window: the first four offsets leave one corner pixel visible, the
    // last two leave nothing, and no write may fall outside the buffer.
    PixelBuffer pane(3, 3, 0xFF112233);
    for (auto [x, y] :
         std::vector<std::pair<int, int>>{{-2, -2}, {3, 3}, {-2, 3}, {3, -2}, {9, 9}, {-9, 0}}) {
        PixelBuffer window(4, 4);
        DrawPane(window, pane, x, y, 255, PaneDraw::Opaque);
        for (int wy = 0; wy < 4; ++wy)
            for (int wx = 0; wx < 4; ++wx) {
                const bool inside = wx >= x && wx < x + 3 && wy >= y && wy < y + 3;
                EXPECT_EQ(window.At(wx, wy), inside ? 0xFF112233u : 0u)
                    << x << "," << y << " at " << wx << "," << wy;
            }
    }
}

TEST(DrawPane, OpaqueModeForcesAlphaAndKeyColourSkipsTransparentPixels) {
    PixelBuffer pane(2, 1);
    pane.At(0, 0) = 0x00FF00FF;  // key colour, still transparent
    pane.At(1, 0) = 0x00123456;  // drawn, not converted yet
    PixelBuffer opaque(2, 1);
    DrawPane(opaque, pane, 0, 0, 255, PaneDraw::Opaque);
    EXPECT_EQ(opaque.At(0, 0), 0xFFFF00FFu);
    EXPECT_EQ(opaque.At(1, 0), 0xFF123456u);

    // Changes the pane in place, giving alpha 255 to pixels that differ from the key. The opaque
    // draw had to come first to see the unconverted pixels.
    ConvertKeyColour(pane, 0xFF00FF);
    EXPECT_EQ(pane.At(0, 0), 0x00FF00FFu);
    EXPECT_EQ(pane.At(1, 0), 0xFF123456u);
    PixelBuffer keyed(2, 1, 0xFF000000);
    DrawPane(keyed, pane, 0, 0, 255, PaneDraw::KeyColour);
    EXPECT_EQ(keyed.At(0, 0), 0xFF000000u);
    EXPECT_EQ(keyed.At(1, 0), 0xFF123456u);
}

TEST(Stretch, NearestPixelFromTheSourceRectangle) {
    PixelBuffer image(2, 2);
    image.At(0, 0) = 1;
    image.At(1, 0) = 2;
    image.At(0, 1) = 3;
    image.At(1, 1) = 4;
    PixelBuffer twice(4, 2);
    // Four columns from two: target column x reads source column x * 2 / 4, giving 0, 0, 1, 1.
    StretchInto(twice, image, {0, 0, 2, 2});
    EXPECT_EQ(twice.pixels, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
    PixelBuffer corner(1, 1);
    // Right and bottom are exclusive, so this rectangle is the single pixel (1, 1).
    StretchInto(corner, image, {1, 1, 2, 2});
    EXPECT_EQ(corner.At(0, 0), 4u);
}

TEST(Coverage, MergesEqualRunsOfAdjacentRows) {
    PixelBuffer b(4, 3);
    // ##..
    // ##.#
    // ...#
    b.At(0, 0) = b.At(1, 0) = b.At(0, 1) = b.At(1, 1) = 0xFF000000;
    // An alpha of 1 is enough to count as covered.
    b.At(3, 1) = b.At(3, 2) = 0x01000000;
    // Row by row there are four runs; joining equal ones downwards leaves a 2 x 2 and a 1 x 2
    // rectangle, 6 pixels together.
    std::vector<PixelRect> mask = Coverage(b);
    ASSERT_EQ(mask.size(), 2u);
    int covered = 0;
    for (const PixelRect& r : mask) covered += r.Width() * r.Height();
    EXPECT_EQ(covered, 6);
    EXPECT_EQ(mask[0].left, 0);
    EXPECT_EQ(mask[0].bottom, 2);
    EXPECT_EQ(mask[1].left, 3);
    EXPECT_EQ(mask[1].top, 1);
    EXPECT_EQ(mask[1].bottom, 3);
    EXPECT_TRUE(Coverage(PixelBuffer(5, 5)).empty());
}

}  // namespace
}  // namespace pelk
