#pragma once
// 32-bit pixel buffers as the window layer keeps them: one uint32_t per pixel, 0xAARRGGBB (in memory
// blue, green, red, alpha), rows top row first. Window buffers and image panes hold premultiplied
// colours; key-colour panes hold straight colours with alpha 0 or 255.
#include <cstdint>
#include <string>
#include <vector>

namespace pelk {

struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    PixelBuffer() = default;
    PixelBuffer(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
    uint32_t& At(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool Empty() const { return width <= 0 || height <= 0; }
};

struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

inline constexpr uint32_t Alpha(uint32_t p) {
    return p >> 24;
}
inline constexpr uint32_t Red(uint32_t p) {
    return (p >> 16) & 0xFF;
}
inline constexpr uint32_t Green(uint32_t p) {
    return (p >> 8) & 0xFF;
}
inline constexpr uint32_t Blue(uint32_t p) {
    return p & 0xFF;
}
inline constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}
// d(v) of the blend rules: v / 255 truncated.
inline constexpr uint32_t Div255(uint32_t v) {
    return v / 255;
}

// Each colour channel multiplied by alpha / 255 (truncated).
uint32_t Premultiply(uint32_t straight);

// Key-colour conversion: every pixel that differs from the key colour (0x00RRGGBB, alpha 0 included)
// becomes opaque.
void ConvertKeyColour(PixelBuffer& pane, uint32_t keyColour);

// Blends a straight-colour pixel of coverage sA, scaled by opacity, over a premultiplied destination.
uint32_t BlendStraight(uint32_t source, uint32_t opacity, uint32_t destination);
// The same for a premultiplied source pixel.
uint32_t BlendPremultiplied(uint32_t source, uint32_t opacity, uint32_t destination);

enum class PaneDraw { Opaque, KeyColour, Premultiplied };
// Draws a pane's pixels at (x, y) into the window buffer, clipped to it.
void DrawPane(PixelBuffer& window, const PixelBuffer& pane, int x, int y, uint32_t opacity, PaneDraw mode);

// Scales the source rectangle of src into the whole of dst (nearest pixel, as a plain stretch does).
void StretchInto(PixelBuffer& dst, const PixelBuffer& src, const PixelRect& from);

// Every pixel's colours multiplied by a constant alpha (the window opacity), into out.
void ApplyOpacity(const PixelBuffer& in, uint32_t opacity, PixelBuffer& out);

// The pixels with alpha above 0 as rectangles (runs of a row, merged with identical runs of the rows
// below): the window's input mask.
std::vector<PixelRect> Coverage(const PixelBuffer& buffer);

}  // namespace pelk
