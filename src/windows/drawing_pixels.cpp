/*
 * Changes pane pixels in memory, without composing the window or calling the toolkit. A pane is in
 * one of two modes: key-colour panes hold straight colours with the key as their transparent
 * value, image panes hold premultiplied pixels with 0 as theirs. Switching modes erases the pane,
 * since pixels of one kind make no sense as the other. Rectangles are half-open and must be
 * clipped with ClipToPane before the fill, clear, invert and gradient functions get them, while
 * BlendScaled clips for itself and serves both showing an image and reading a mask.
 */
#include <algorithm>
#include <cmath>

#include "windows/drawing.h"

namespace pelk {

namespace {

uint32_t TransparentValue(const Pane& pane) {
    return (pane.flags & kKeyColorMode) ? (pane.keyColor & 0xFFFFFF) : 0u;
}

// Interpolates each channel in whole numbers and leaves alpha 0. Halfway from 0 to 255 gives 127,
// and halfway from 255 to 0 gives 128. With steps at 0 the start colour is returned, which avoids
// a division by zero.
uint32_t Mix(uint32_t from, uint32_t to, int64_t step, int64_t steps) {
    auto channel = [&](int shift) {
        const int64_t a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
        return uint32_t(steps > 0 ? a + (b - a) * step / steps : a) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

}  // namespace

PixelRect ClipToPane(const Pane& pane, const PixelRect* rect) {
    PixelRect r = rect ? *rect : PixelRect{0, 0, pane.bits.width, pane.bits.height};
    r.left = std::clamp(r.left, 0, pane.bits.width);
    // The lower limit is the left edge just clamped, so a reversed or outside rectangle comes out
    // empty and never negative. In a pane 100 wide, 120 to 150 becomes 100 to 100, and -5 to 20
    // becomes 0 to 20.
    r.right = std::clamp(r.right, r.left, pane.bits.width);
    r.top = std::clamp(r.top, 0, pane.bits.height);
    r.bottom = std::clamp(r.bottom, r.top, pane.bits.height);
    return r;
}

void EnterKeyColourMode(Pane& pane) {
    // Leaving early lets several drawings build up on one pane; the erase below happens on the
    // first one after image mode.
    if (pane.flags & kKeyColorMode) return;
    pane.flags |= kKeyColorMode;
    std::fill(pane.bits.pixels.begin(), pane.bits.pixels.end(), pane.keyColor & 0xFFFFFF);
}

void EnterImageMode(Pane& pane) {
    if (!(pane.flags & kKeyColorMode)) return;
    // The opaque switch and the pending conversion apply to key-colour pixels, so they end
    // together with that mode.
    pane.flags &= ~(kKeyColorMode | kOpaqueMode | kPixelsChanged);
    std::fill(pane.bits.pixels.begin(), pane.bits.pixels.end(), 0u);
}

void ShowImage(Pane& pane, const PixelBuffer& image, const PixelRect& from) {
    EnterImageMode(pane);
    // EnterImageMode does nothing for a pane already in image mode, so the old picture is erased
    // here. Without this it would show through the transparent parts of the new one.
    std::fill(pane.bits.pixels.begin(), pane.bits.pixels.end(), 0u);
    BlendScaled(pane.bits, {0, 0, pane.bits.width, pane.bits.height}, image, from, 255);
}

// Modes other than 0 share key-colour mode and differ in the opaque flag alone, so moving between
// 1 and 2 keeps the drawing.
void SetDrawingMode(Pane& pane, int mode) {
    if (mode == 0) {
        EnterImageMode(pane);
        pane.flags &= ~kOpaqueMode;
        return;
    }
    EnterKeyColourMode(pane);
    if (mode == 2)
        pane.flags |= kOpaqueMode;
    else
        pane.flags &= ~kOpaqueMode;
}

void FillPixels(Pane& pane, const PixelRect& r, uint32_t argb) {
    for (int y = r.top; y < r.bottom; ++y)
        std::fill(&pane.bits.At(r.left, y), &pane.bits.At(r.left, y) + r.Width(), argb);
}

void ClearPixels(Pane& pane, const PixelRect& r) {
    FillPixels(pane, r, TransparentValue(pane));
}

void InvertPixels(Pane& pane, const PixelRect& r) {
    const bool key = pane.flags & kKeyColorMode;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            uint32_t& p = pane.bits.At(x, y);
            if (key) {
                // Flips the three colour channels and keeps alpha: 0x102030 becomes 0xEFDFCF.
                p ^= 0xFFFFFFu;
                continue;
            }
            const uint32_t a = Alpha(p);
            auto channel = [&](uint32_t c) {
                // A premultiplied channel is brought back to its straight value, inverted and
                // multiplied again. With alpha 128, a channel of 64 is 127 straight, 128 inverted
                // and 64 once more. Fully transparent pixels stay 0.
                const uint32_t straight = a ? std::min(c * 255 / a, 255u) : 0u;
                return (255 - straight) * a / 255;
            };
            p = Argb(a, channel(Red(p)), channel(Green(p)), channel(Blue(p)));
        }
}

void GradientPixels(Pane& pane, const PixelRect& r, Direction direction) {
    const bool vertical = direction == Direction::Up || direction == Direction::Down;
    // Up and left start with the pen colour at the top or left edge; down and right start there
    // with the fill colour.
    const bool penFirst = direction == Direction::Up || direction == Direction::Left;
    const uint32_t start = penFirst ? pane.color : pane.fillColor;
    const uint32_t end = penFirst ? pane.fillColor : pane.color;
    // One less than the extent, so the last row or column gets exactly the end colour: 5 rows make
    // 4 steps. A single row gets the start colour.
    const int64_t steps = (vertical ? r.Height() : r.Width()) - 1;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            pane.bits.At(x, y) = Mix(start, end, vertical ? y - r.top : x - r.left, steps);
}

void ScrollPixels(Pane& pane, int n, Direction direction, bool wrap) {
    PixelBuffer& b = pane.bits;
    const bool vertical = direction == Direction::Up || direction == Direction::Down;
    const int extent = vertical ? b.height : b.width;
    if (n < 1 || n >= extent) return;
    const uint32_t blank = TransparentValue(pane);
    // Reading from a copy is needed because a wrapped row or column would otherwise be overwritten
    // before it is read.
    const PixelBuffer old = b;
    // Where each new row or column is read from: content moving up or left reads n further on.
    const int shift = (direction == Direction::Up || direction == Direction::Left) ? n : extent - n;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const int along = vertical ? y : x;
            const int from = along + shift;
            // With an extent of 10 and n = 3, moving down makes row 3 read old row 0, and rows 0
            // to 2 are vacated. They take old rows 7 to 9 when wrapping. Moving up vacates rows 7
            // to 9 instead.
            const bool vacated =
                direction == Direction::Up || direction == Direction::Left ? from >= extent : along < n;
            if (vacated && !wrap) {
                b.At(x, y) = blank;
                continue;
            }
            const int source = from % extent;
            b.At(x, y) = vertical ? old.At(x, source) : old.At(source, y);
        }
}

// Scales by picking the nearest source pixel toward the top left, without smoothing: 2 columns
// spread over 4 are read as 0, 0, 1, 1. The ratio comes from the unclipped rectangles, so a target
// partly outside the buffer keeps its scale. Source positions outside the image leave the target
// unchanged.
void BlendScaled(PixelBuffer& dst, const PixelRect& to, const PixelBuffer& src, const PixelRect& from,
                 uint32_t opacity) {
    const int64_t tw = to.Width(), th = to.Height(), fw = from.Width(), fh = from.Height();
    if (tw <= 0 || th <= 0 || fw <= 0 || fh <= 0 || opacity == 0) return;
    const int x0 = std::max(0, to.left), x1 = std::min(dst.width, to.right);
    const int y0 = std::max(0, to.top), y1 = std::min(dst.height, to.bottom);
    for (int y = y0; y < y1; ++y) {
        const int64_t sy = from.top + (y - to.top) * fh / th;
        if (sy < 0 || sy >= src.height) continue;
        for (int x = x0; x < x1; ++x) {
            const int64_t sx = from.left + (x - to.left) * fw / tw;
            if (sx < 0 || sx >= src.width) continue;
            const uint32_t s = src.At(int(sx), int(sy));
            if (Alpha(s)) dst.At(x, y) = BlendPremultiplied(s, opacity, dst.At(x, y));
        }
    }
}

void MaskPixels(Pane& pane, const PixelBuffer& image, const PixelRect& from) {
    // The image is first scaled into an empty buffer of the pane's size, so places it does not
    // cover get alpha 0 and become transparent.
    PixelBuffer mask(pane.bits.width, pane.bits.height, 0);
    BlendScaled(mask, {0, 0, mask.width, mask.height}, image, from, 255);
    const bool key = pane.flags & kKeyColorMode;
    for (size_t i = 0; i < mask.pixels.size(); ++i) {
        const uint32_t m = Alpha(mask.pixels[i]);
        uint32_t& p = pane.bits.pixels[i];
        if (key) {
            // Key-colour pixels are straight, so alpha can be replaced without touching the
            // colour.
            p = (m << 24) | (p & 0xFFFFFF);
            continue;
        }
        // Image pixels are premultiplied: their straight colour takes the new alpha, or they would
        // be darkened twice.
        const uint32_t a = Alpha(p);
        auto channel = [&](uint32_t c) { return Div255((a ? std::min(c * 255 / a, 255u) : 0u) * m); };
        p = Argb(m, channel(Red(p)), channel(Green(p)), channel(Blue(p)));
    }
}

// Converts to hue, saturation and value, moves the value and converts back, so the hue is kept.
// White and black both give 0x7F7F7F, and pure red gives 0x7F0000.
uint32_t TextBackground(uint32_t rgb) {
    const double r = Red(rgb) / 255.0, g = Green(rgb) / 255.0, b = Blue(rgb) / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b}), delta = max - min;
    double hue = 0;
    if (delta > 0) {
        if (max == r)
            hue = 60 * std::fmod((g - b) / delta, 6.0);
        else if (max == g)
            hue = 60 * ((b - r) / delta + 2);
        else
            hue = 60 * ((r - g) / delta + 4);
        // The remainder keeps the sign of g - b, so reds leaning to blue come out negative: -30
        // becomes 330.
        if (hue < 0) hue += 360;
    }
    const double saturation = max > 0 ? delta / max : 0;
    double value = max * 100;
    // Moving down from 50 upward and up below it keeps the value within 0..100.
    value = value >= 50 ? value - 50 : value + 50;
    const double v = value / 100, c = v * saturation;
    const double h = hue / 60, xc = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = v - c;
    double rr = 0, gg = 0, bb = 0;
    switch (int(h) % 6) {
        case 0:
            rr = c, gg = xc;
            break;
        case 1:
            rr = xc, gg = c;
            break;
        case 2:
            gg = c, bb = xc;
            break;
        case 3:
            gg = xc, bb = c;
            break;
        case 4:
            rr = xc, bb = c;
            break;
        default:
            rr = c, bb = xc;
            break;
    }
    auto channel = [](double x) { return uint32_t(std::clamp(x * 255, 0.0, 255.0)); };
    return Argb(0, channel(rr + m), channel(gg + m), channel(bb + m));
}

// Mask and pane may differ in size, so just their common area is painted, while the mask is
// indexed by its own width. Coverage runs from 0 to 255: colour 200 over 100 at coverage 128 gives
// 150. Uncovered pixels keep their value, alpha included.
void PaintCoverage(Pane& pane, const CoverageMask& mask, uint32_t rgb) {
    const int w = std::min(mask.width, pane.bits.width), h = std::min(mask.height, pane.bits.height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = mask.values[size_t(y) * size_t(mask.width) + size_t(x)];
            if (c == 0) continue;
            uint32_t& p = pane.bits.At(x, y);
            auto channel = [&](int shift) {
                const uint32_t s = (rgb >> shift) & 0xFF, d = (p >> shift) & 0xFF;
                return ((s * c + d * (255 - c)) / 255) << shift;
            };
            p = channel(16) | channel(8) | channel(0);
        }
}

}  // namespace pelk
