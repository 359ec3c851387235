#include "windows/pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/machine.h"

namespace pelk {

uint32_t Premultiply(uint32_t p) {
    const uint32_t a = Alpha(p);
    if (a == 255) return p;
    return Argb(a, Red(p) * a / 255, Green(p) * a / 255, Blue(p) * a / 255);
}

void ConvertKeyColour(PixelBuffer& pane, uint32_t keyColour) {
    const uint32_t key = keyColour & 0xFFFFFF;
    for (uint32_t& p : pane.pixels)
        if (p != key) p |= 0xFF000000u;
}

namespace {

// Standard premultiplied "over": the destination keeps its share 255 - a of every channel, so an
// empty destination adds nothing and a translucent one is not darkened twice.
uint32_t Over(uint32_t a, uint32_t r, uint32_t g, uint32_t b, uint32_t d) {
    const uint32_t rest = 255 - a;
    return Argb(a + Div255(Alpha(d) * rest), r + Div255(Red(d) * rest), g + Div255(Green(d) * rest),
                b + Div255(Blue(d) * rest));
}

}  // namespace

uint32_t BlendStraight(uint32_t s, uint32_t opacity, uint32_t d) {
    const uint32_t a = Div255(Alpha(s) * opacity);
    return Over(a, Div255(Red(s) * a), Div255(Green(s) * a), Div255(Blue(s) * a), d);
}

uint32_t BlendPremultiplied(uint32_t s, uint32_t opacity, uint32_t d) {
    const uint32_t a = Div255(Alpha(s) * opacity);
    // A premultiplied channel never exceeds its alpha; clamping keeps a malformed one from wrapping.
    auto channel = [&](uint32_t c) { return std::min(Div255(c * opacity), a); };
    return Over(a, channel(Red(s)), channel(Green(s)), channel(Blue(s)), d);
}

namespace {

// The span loops work on four or eight pixels at a time, each channel in a 16-bit lane so that the
// product of two channels fits; the last pixels of a span go through the per-pixel rules above. They
// are built for the processor's baseline and, on x86-64, once more for AVX2 (SpanLoopsFor, below).

typedef uint8_t PixelBytes __attribute__((vector_size(16)));
typedef uint16_t PixelLanes __attribute__((vector_size(32)));
constexpr size_t kLanePixels = 4;
// Eight pixels for the plain scaling, which GCC turns into the better code at that width; the blends'
// shuffles and compares it handles well only at four.
typedef uint8_t WidePixelBytes __attribute__((vector_size(32)));
typedef uint16_t WidePixelLanes __attribute__((vector_size(64)));
constexpr size_t kWidePixels = 8;
static_assert(std::endian::native == std::endian::little, "a pixel's alpha is its fourth byte in memory");

// Vectors pass by reference: by value they would take another calling convention in the AVX2 build.
template <class Bytes = PixelBytes, class Lanes>
[[gnu::always_inline]] inline void LoadLanes(const uint32_t* p, Lanes& out) {
    Bytes bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    out = __builtin_convertvector(bytes, Lanes);
}
template <class Bytes = PixelBytes, class Lanes>
[[gnu::always_inline]] inline void StoreLanes(uint32_t* p, const Lanes& lanes) {
    const Bytes bytes = __builtin_convertvector(lanes, Bytes);
    std::memcpy(p, &bytes, sizeof bytes);
}
// Div255 of every lane, exact for the products of two channels: (v + 1 + v / 256) / 256.
template <class Lanes>
[[gnu::always_inline]] inline void Div255Lanes(Lanes& v) {
    v = (v + 1 + (v >> 8)) >> 8;
}
// Each pixel's alpha lane copied into its four lanes.
[[gnu::always_inline]] inline void AlphaLanes(const PixelLanes& v, PixelLanes& out) {
    out = __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
}
// Whether the four pixels from p are all transparent: they leave the destination as it is.
[[gnu::always_inline]] inline bool Transparent(const uint32_t* p) {
    return ((p[0] | p[1] | p[2] | p[3]) >> 24) == 0;
}
// The destination's share: d * (255 - a) / 255 added to the source's channels, as Over does.
[[gnu::always_inline]] inline void OverLanes(uint32_t* dst, const PixelLanes& source, const PixelLanes& a) {
    PixelLanes d;
    LoadLanes(dst, d);
    d *= 255 - a;
    Div255Lanes(d);
    StoreLanes(dst, source + d);
}

// BlendPremultiplied of each pixel over dst; a transparent source pixel leaves dst as it is, which
// the blend gives as well. At full opacity the channels need no scaling.
template <bool kFull>
[[gnu::always_inline]] inline void BlendPremultipliedLoop(uint32_t* dst, const uint32_t* src, size_t count,
                                                          uint32_t opacity) {
    const PixelLanes scale = PixelLanes{} + static_cast<uint16_t>(opacity);
    size_t i = 0;
    for (; i + kLanePixels <= count; i += kLanePixels) {
        if (Transparent(src + i)) continue;
        PixelLanes s, a;
        LoadLanes(src + i, s);
        if (!kFull) {
            s *= scale;
            Div255Lanes(s);
        }
        AlphaLanes(s, a);
        s = s < a ? s : a;  // a malformed channel above its alpha is clamped
        OverLanes(dst + i, s, a);
    }
    for (; i < count; ++i)
        if (Alpha(src[i])) dst[i] = BlendPremultiplied(src[i], opacity, dst[i]);
}
[[gnu::always_inline]] inline void BlendPremultipliedSpan(uint32_t* dst, const uint32_t* src, size_t count,
                                                          uint32_t opacity) {
    if (opacity == 255)
        BlendPremultipliedLoop<true>(dst, src, count, opacity);
    else
        BlendPremultipliedLoop<false>(dst, src, count, opacity);
}

// BlendStraight of each pixel over dst; at full opacity a pixel's coverage is its alpha.
template <bool kFull>
[[gnu::always_inline]] inline void BlendStraightLoop(uint32_t* dst, const uint32_t* src, size_t count,
                                                     uint32_t opacity) {
    const PixelLanes scale = PixelLanes{} + static_cast<uint16_t>(opacity);
    // Alpha lanes of 255: the colour lanes' product with the coverage leaves the coverage itself there.
    PixelLanes opaque{};
    for (size_t lane = 3; lane < sizeof opaque / sizeof opaque[0]; lane += 4) opaque[lane] = 255;
    size_t i = 0;
    for (; i + kLanePixels <= count; i += kLanePixels) {
        if (Transparent(src + i)) continue;
        PixelLanes s, a;
        LoadLanes(src + i, s);
        AlphaLanes(s, a);
        if (!kFull) {
            a *= scale;
            Div255Lanes(a);
        }
        s = (s | opaque) * a;
        Div255Lanes(s);
        OverLanes(dst + i, s, a);
    }
    for (; i < count; ++i)
        if (Alpha(src[i])) dst[i] = BlendStraight(src[i], opacity, dst[i]);
}
[[gnu::always_inline]] inline void BlendStraightSpan(uint32_t* dst, const uint32_t* src, size_t count,
                                                     uint32_t opacity) {
    if (opacity == 255)
        BlendStraightLoop<true>(dst, src, count, opacity);
    else
        BlendStraightLoop<false>(dst, src, count, opacity);
}

// Every channel of each pixel times opacity / 255.
[[gnu::always_inline]] inline void ScaleSpan(uint32_t* dst, const uint32_t* src, size_t count,
                                             uint32_t opacity) {
    const WidePixelLanes scale = WidePixelLanes{} + static_cast<uint16_t>(opacity);
    size_t i = 0;
    for (; i + kWidePixels <= count; i += kWidePixels) {
        WidePixelLanes s;
        LoadLanes<WidePixelBytes>(src + i, s);
        s *= scale;
        Div255Lanes(s);
        StoreLanes<WidePixelBytes>(dst + i, s);
    }
    for (; i < count; ++i) {
        const uint32_t p = src[i];
        dst[i] = Argb(Div255(Alpha(p) * opacity), Div255(Red(p) * opacity), Div255(Green(p) * opacity),
                      Div255(Blue(p) * opacity));
    }
}

using SpanLoop = void (*)(uint32_t* dst, const uint32_t* src, size_t count, uint32_t opacity);
struct SpanLoops {
    SpanLoop premultiplied, straight, scale;
};
void PremultipliedBaseline(uint32_t* d, const uint32_t* s, size_t n, uint32_t o) {
    BlendPremultipliedSpan(d, s, n, o);
}
void StraightBaseline(uint32_t* d, const uint32_t* s, size_t n, uint32_t o) {
    BlendStraightSpan(d, s, n, o);
}
void ScaleBaseline(uint32_t* d, const uint32_t* s, size_t n, uint32_t o) {
    ScaleSpan(d, s, n, o);
}
constexpr SpanLoops kBaselineLoops{PremultipliedBaseline, StraightBaseline, ScaleBaseline};
#if defined(__x86_64__)
[[gnu::target("avx2")]] void PremultipliedAvx2(uint32_t* d, const uint32_t* s, size_t n, uint32_t o) {
    BlendPremultipliedSpan(d, s, n, o);
}
[[gnu::target("avx2")]] void StraightAvx2(uint32_t* d, const uint32_t* s, size_t n, uint32_t o) {
    BlendStraightSpan(d, s, n, o);
}
[[gnu::target("avx2")]] void ScaleAvx2(uint32_t* d, const uint32_t* s, size_t n, uint32_t o) {
    ScaleSpan(d, s, n, o);
}
constexpr SpanLoops kAvx2Loops{PremultipliedAvx2, StraightAvx2, ScaleAvx2};
#endif

// The processor is asked at the first span, not when the engine loads: a script that draws nothing
// pays nothing for the choice.
const SpanLoops& Loops() {
#if defined(__x86_64__)
    static const SpanLoops& chosen = ProcessorHasAvx2() ? kAvx2Loops : kBaselineLoops;
    return chosen;
#else
    return kBaselineLoops;
#endif
}
}  // namespace

void DrawPane(PixelBuffer& window, const PixelBuffer& pane, int x, int y, uint32_t opacity, PaneDraw mode) {
    if (opacity == 0) return;
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = static_cast<int>(std::min<int64_t>(window.width, int64_t(x) + pane.width));
    const int y1 = static_cast<int>(std::min<int64_t>(window.height, int64_t(y) + pane.height));
    if (x1 <= x0) return;
    const size_t count = size_t(x1 - x0);
    const SpanLoops& loops = Loops();
    for (int wy = y0; wy < y1; ++wy) {
        const uint32_t* src = &pane.pixels[size_t(wy - y) * size_t(pane.width) + size_t(x0 - x)];
        uint32_t* dst = &window.pixels[size_t(wy) * size_t(window.width) + size_t(x0)];
        switch (mode) {
            case PaneDraw::Opaque:
                for (size_t i = 0; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
                break;
            case PaneDraw::KeyColour:
                loops.straight(dst, src, count, opacity);
                break;
            case PaneDraw::Premultiplied:
                loops.premultiplied(dst, src, count, opacity);
                break;
        }
    }
}

void StretchInto(PixelBuffer& dst, const PixelBuffer& src, const PixelRect& from) {
    const int fw = from.Width(), fh = from.Height();
    if (dst.Empty() || fw <= 0 || fh <= 0) return;
    for (int y = 0; y < dst.height; ++y) {
        const int64_t sy = from.top + int64_t(y) * fh / dst.height;
        for (int x = 0; x < dst.width; ++x) {
            const int64_t sx = from.left + int64_t(x) * fw / dst.width;
            // Outside the image the stretch reads nothing: the pane keeps a transparent pixel there.
            dst.At(x, y) = (sx >= 0 && sy >= 0 && sx < src.width && sy < src.height)
                               ? src.At(static_cast<int>(sx), static_cast<int>(sy))
                               : 0;
        }
    }
}

void ApplyOpacity(const PixelBuffer& in, uint32_t opacity, PixelBuffer& out) {
    out.width = in.width;
    out.height = in.height;
    out.pixels.resize(in.pixels.size());
    if (opacity >= 255) {
        std::copy(in.pixels.begin(), in.pixels.end(), out.pixels.begin());
        return;
    }
    Loops().scale(out.pixels.data(), in.pixels.data(), in.pixels.size(), opacity);
}

std::vector<PixelRect> Coverage(const PixelBuffer& buffer) {
    std::vector<PixelRect> done;
    std::vector<PixelRect> open;  // runs of the previous row, still growing downwards
    std::vector<PixelRect> row;
    for (int y = 0; y < buffer.height; ++y) {
        row.clear();
        for (int x = 0; x < buffer.width;) {
            if (!Alpha(buffer.At(x, y))) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < buffer.width && Alpha(buffer.At(x, y))) ++x;
            row.push_back({start, y, x, y + 1});
        }
        std::vector<PixelRect> next;
        size_t j = 0;
        for (PixelRect& run : row) {
            while (j < open.size() && open[j].left < run.left) done.push_back(open[j++]);
            if (j < open.size() && open[j].left == run.left && open[j].right == run.right) {
                open[j].bottom = y + 1;
                next.push_back(open[j++]);
            } else {
                next.push_back(run);
            }
        }
        while (j < open.size()) done.push_back(open[j++]);
        open.swap(next);
    }
    done.insert(done.end(), open.begin(), open.end());
    return done;
}

}  // namespace pelk
