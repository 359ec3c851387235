/*
 * Checks pixel drawing against arithmetic done one pixel at a time. Fixed cases first pin down the
 * two blend rules; repeatable mixed pixels then go through whole-pane drawing and through the span
 * sets, with those blend rules as the reference. The remaining tests cover opacity scaling,
 * stretching and the rectangles that describe a buffer's covered area. A pixel is a 32-bit value
 * with alpha in the top byte, then red, green and blue, and alpha 0 counts as transparent.
 */
#include "windows/pixels.h"

#include <gtest/gtest.h>

#include "windows/pixel_spans.h"

namespace pelk {
namespace {

// The source carries plain colours, while destination and result are premultiplied. In the first
// case the blue channel is (50 * 128 + 255 * 127) / 255 = 152, or 0x98. In the last, alpha is 128
// + 128 * 127 / 255 = 191 (0xBF) and blue is 128 * 127 / 255 = 63 (0x3F), both rounded down.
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
    // Opacity 0 silences the source even though its own alpha is 128, so the destination comes
    // back unchanged.
    EXPECT_EQ(BlendPremultiplied(0x80808080, 0, 0xFF000000), 0xFF000000u);
    // A malformed channel above its alpha is clamped instead of overflowing.
    EXPECT_EQ(BlendPremultiplied(0x10FF0000, 255, 0), 0x10100000u);
}

TEST(DrawPane, ClipsToTheWindowOnEverySide) {
    PixelBuffer pane(3, 3, 0xFF112233);
    // The 3x3 pane at -2 or 3 leaves a single row or column inside the 4x4 window, so the first
    // four positions each show one corner pixel. The last two miss the window entirely and must
    // draw nothing.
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

    // Conversion has to come before a KeyColour draw, which skips pixels by their alpha alone:
    // 0x00123456 would be left out until it becomes 0xFF123456. The key pixel keeps alpha 0 and so
    // stays invisible.
    ConvertKeyColour(pane, 0xFF00FF);
    EXPECT_EQ(pane.At(0, 0), 0x00FF00FFu);
    EXPECT_EQ(pane.At(1, 0), 0xFF123456u);
    PixelBuffer keyed(2, 1, 0xFF000000);
    DrawPane(keyed, pane, 0, 0, 255, PaneDraw::KeyColour);
    EXPECT_EQ(keyed.At(0, 0), 0xFF000000u);
    EXPECT_EQ(keyed.At(1, 0), 0xFF123456u);
}

// Pixels of every kind in runs of 1 to 16: transparent, opaque, translucent and premultiplied channels
// above their alpha, so that the span loops meet whole blocks of each kind and every mixture.
PixelBuffer MixedPixels(int width, int height, uint32_t seed) {
    PixelBuffer b(width, height);
    uint32_t kind = 0, left = 0;
    for (uint32_t& p : b.pixels) {
        // The sequence depends on the seed alone, so a failing case gives the same pixels on every
        // run.
        seed = seed * 1103515245u + 12345u;
        // The counter starts at 0, so the first pixel picks a kind. The decrement wraps around at
        // 0, but the counter is set again at once; a value of n makes a run of n + 1 pixels.
        if (left-- == 0) {
            kind = (seed >> 28) % 4;
            left = (seed >> 8) % 16;
        }
        const uint32_t colours = (seed >> 4) & 0xFFFFFF;
        // Transparent pixels keep random colour bits, so code that tests the whole value for zero
        // instead of the alpha gets caught. Kinds 2 and 3 both take the last branch, whose alpha
        // may be anything from 0 to 255.
        p = kind == 0 ? colours : kind == 1 ? (0xFF000000u | colours) : ((seed << 5) & 0xFF000000u) | colours;
    }
    return b;
}

TEST(DrawPane, BlendsWholeRowsAsEachPixelAlone) {
    for (PaneDraw mode : {PaneDraw::Premultiplied, PaneDraw::KeyColour})
        for (uint32_t opacity : {1u, 77u, 128u, 254u, 255u})
            for (int width : {1, 3, 4, 5, 8, 13}) {
                const PixelBuffer pane = MixedPixels(width, 2, opacity * 31 + uint32_t(width));
                // The backdrop is three columns wider and one row taller than the pane. Drawn at
                // (1, 1), the pane leaves one column free on the left, two on the right and the
                // top row, where a write outside the pane would show.
                const PixelBuffer below = MixedPixels(width + 3, 3, 7);
                PixelBuffer window = below;
                DrawPane(window, pane, 1, 1, opacity, mode);
                for (int y = 0; y < window.height; ++y)
                    for (int x = 0; x < window.width; ++x) {
                        uint32_t expected = below.At(x, y);
                        const bool inside = x >= 1 && x <= width && y >= 1;
                        // The pane is read only where it covers the window; elsewhere a source of
                        // 0 has no alpha, so the backdrop is expected unchanged. No lower bound on
                        // the rows is needed, as pane and window end together.
                        const uint32_t s = inside ? pane.At(x - 1, y - 1) : 0;
                        if (Alpha(s))
                            expected = mode == PaneDraw::Premultiplied
                                           ? BlendPremultiplied(s, opacity, expected)
                                           : BlendStraight(s, opacity, expected);
                        ASSERT_EQ(window.At(x, y), expected) << "mode " << int(mode) << " opacity " << opacity
                                                             << " width " << width << " at " << x << "," << y;
                    }
            }
}

uint32_t Scaled(uint32_t p, uint32_t opacity) {
    // Multiplying before dividing keeps the precision, and the result is rounded down: 200 at
    // opacity 77 gives 15400 / 255 = 60. Opacity 255 returns the channel exactly.
    auto scaled = [&](uint32_t c) { return c * opacity / 255; };
    return Argb(scaled(Alpha(p)), scaled(Red(p)), scaled(Green(p)), scaled(Blue(p)));
}

// Each span set this processor runs, the baseline included, called directly: every length up to two
// blocks of the widest set and more, held pixel by pixel to the per-pixel rules, with the pixels past
// the span left alone.
TEST(PixelSpans, EverySetGivesThePerPixelRulesAtEveryLength) {
    constexpr size_t kGuard = 3;
    // With an empty list the loops below would check nothing and the test would still pass.
    ASSERT_FALSE(RunnablePixelSpans().empty());
    for (const PixelSpans* spans : RunnablePixelSpans())
        for (uint32_t opacity : {0u, 1u, 77u, 128u, 254u, 255u})
            for (size_t count = 0; count <= 21; ++count) {
                const PixelBuffer src = MixedPixels(int(count + kGuard), 1, opacity * 97 + uint32_t(count));
                const PixelBuffer below = MixedPixels(int(count + kGuard), 1, uint32_t(count) + 3);
                // One signature lets a single loop check all four kinds. The scale and opaque
                // rules ignore the old destination, and opaque ignores the opacity too; the two
                // blends leave the destination alone where the source alpha is 0.
                struct Kind {
                    const char* name;
                    PixelSpan span;
                    uint32_t (*rule)(uint32_t source, uint32_t opacity, uint32_t destination);
                } kinds[] = {
                    {"premultiplied", spans->premultiplied,
                     [](uint32_t s, uint32_t o, uint32_t d) {
                         return Alpha(s) ? BlendPremultiplied(s, o, d) : d;
                     }},
                    {"straight", spans->straight,
                     [](uint32_t s, uint32_t o, uint32_t d) {
                         return Alpha(s) ? BlendStraight(s, o, d) : d;
                     }},
                    {"scale", spans->scale, [](uint32_t s, uint32_t o, uint32_t) { return Scaled(s, o); }},
                    {"opaque", spans->opaque, [](uint32_t s, uint32_t, uint32_t) { return s | 0xFF000000u; }},
                };
                for (const Kind& kind : kinds) {
                    // Each kind starts from a fresh copy because the span writes in place, while
                    // the expected values come from the untouched backdrop.
                    std::vector<uint32_t> dst = below.pixels;
                    kind.span(dst.data(), src.pixels.data(), count, opacity);
                    for (size_t i = 0; i < dst.size(); ++i)
                        ASSERT_EQ(dst[i], i < count ? kind.rule(src.pixels[i], opacity, below.pixels[i])
                                                    : below.pixels[i])
                            << spans->name << " " << kind.name << " opacity " << opacity << " count " << count
                            << " at " << i;
                }
                // Key-colour conversion: the transparent pixels become the key colour or, one in three,
                // its colours with an alpha of 1; every pixel but the key is made opaque, nothing past
                // count is touched.
                constexpr uint32_t kKey = 0xFF00FF;
                std::vector<uint32_t> keyed = src.pixels;
                // The variant with alpha 1 differs from the key only in its top byte. The
                // comparison covers all 32 bits, so 0x01FF00FF is no key pixel and must become
                // 0xFFFF00FF.
                for (size_t i = 0; i < keyed.size(); ++i)
                    if (!Alpha(keyed[i])) keyed[i] = i % 3 ? kKey : kKey | 0x01000000u;
                const std::vector<uint32_t> unconverted = keyed;
                spans->keyColour(keyed.data(), count, kKey);
                for (size_t i = 0; i < keyed.size(); ++i) {
                    const uint32_t p = unconverted[i];
                    ASSERT_EQ(keyed[i], i < count && p != kKey ? p | 0xFF000000u : p)
                        << spans->name << " key colour, count " << count << " at " << i;
                }
                // The coverage runs from every start: they stop at the first pixel of the other kind
                // and never look past count.
                for (size_t start = 0; start < count; ++start)
                    for (bool covered : {false, true}) {
                        // A run may be empty: if the pixel at start is already of the other kind,
                        // the expected end is start itself.
                        size_t expected = start;
                        while (expected < count && (Alpha(src.pixels[expected]) != 0) == covered) ++expected;
                        // coverageRun returns a length counted from the pointer it is given, so
                        // start is added to compare positions. It gets count - start, at least 1
                        // here, and the guard pixels beyond may continue the run without being
                        // counted.
                        ASSERT_EQ(start + spans->coverageRun(&src.pixels[start], count - start, covered),
                                  expected)
                            << spans->name << " covered " << covered << " count " << count << " from "
                            << start;
                    }
            }
}

TEST(ApplyOpacity, ScalesEveryChannelOfEveryPixel) {
    const PixelBuffer in = MixedPixels(13, 3, 5);
    PixelBuffer out;
    for (uint32_t opacity : {0u, 1u, 128u, 254u, 255u}) {
        // The same output buffer serves every opacity, so each call must replace all of the
        // previous result.
        ApplyOpacity(in, opacity, out);
        ASSERT_EQ(out.pixels.size(), in.pixels.size());
        for (size_t i = 0; i < in.pixels.size(); ++i) {
            EXPECT_EQ(out.pixels[i], Scaled(in.pixels[i], opacity))
                << "opacity " << opacity << " pixel " << i;
        }
    }
}

TEST(Stretch, NearestPixelFromTheSourceRectangle) {
    PixelBuffer image(2, 2);
    image.At(0, 0) = 1;
    image.At(1, 0) = 2;
    image.At(0, 1) = 3;
    image.At(1, 1) = 4;
    PixelBuffer twice(4, 2);
    // The rectangle reads left, top, right, bottom, with the last two exclusive. Two source
    // columns spread over four, so each is repeated; rows map one to one.
    StretchInto(twice, image, {0, 0, 2, 2});
    EXPECT_EQ(twice.pixels, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
    PixelBuffer corner(1, 1);
    StretchInto(corner, image, {1, 1, 2, 2});
    EXPECT_EQ(corner.At(0, 0), 4u);
    // Columns and rows outside the image stay transparent.
    PixelBuffer wider(4, 2, 9);
    // Source columns -1 to 2 map one to one onto the four target columns, and only 0 and 1 exist
    // in the image. The target starts filled with 9, so the zeros prove that outside pixels are
    // cleared and not just skipped.
    StretchInto(wider, image, {-1, 0, 3, 2});
    EXPECT_EQ(wider.pixels, (std::vector<uint32_t>{0, 1, 2, 0, 0, 3, 4, 0}));
    PixelBuffer lower(2, 2, 9);
    StretchInto(lower, image, {0, -1, 2, 1});
    EXPECT_EQ(lower.pixels, (std::vector<uint32_t>{0, 0, 1, 2}));
}

TEST(Coverage, MergesEqualRunsOfAdjacentRows) {
    PixelBuffer b(4, 3);
    // ##..
    // ##.#
    // ...#
    b.At(0, 0) = b.At(1, 0) = b.At(0, 1) = b.At(1, 1) = 0xFF000000;
    // Alpha 1 is enough to count as covered. Row 1 holds two runs: columns 0 to 1 extend the
    // rectangle begun in row 0, while column 3 starts a second one that row 2 extends. The areas
    // are 4 and 2.
    b.At(3, 1) = b.At(3, 2) = 0x01000000;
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

TEST(Coverage, RectanglesCoverEachCoveredPixelOnce) {
    for (int width : {1, 7, 8, 9, 37}) {
        const PixelBuffer b = MixedPixels(width, 6, uint32_t(width));
        std::vector<int> times(b.pixels.size());
        // Right and bottom edges are exclusive. Counting visits per pixel exposes a gap as 0, an
        // overlap as 2 or more, and a rectangle spilling onto a transparent pixel as a count where
        // 0 is expected.
        for (const PixelRect& r : Coverage(b))
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) ++times[size_t(y) * size_t(width) + size_t(x)];
        for (size_t i = 0; i < b.pixels.size(); ++i)
            ASSERT_EQ(times[i], Alpha(b.pixels[i]) ? 1 : 0) << "width " << width << " pixel " << i;
    }
    // A buffer with rows but no columns has no runs and yields no rectangles.
    EXPECT_TRUE(Coverage(PixelBuffer(0, 3)).empty());
}

}  // namespace
}  // namespace pelk
