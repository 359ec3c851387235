#pragma once
// The span loops once for every vector width. Lanes holds kPixels pixels in a vector V of bytes
// (blue, green, red, alpha, as in memory); Low and High widen its first and second half to a
// channel per 16-bit lane, so that the product of two channels fits, and Pack narrows them back. Each
// width instantiates these with its own Lanes in its own file, built for its instructions.
#include <cstddef>
#include <cstdint>

#include "windows/pixels.h"

namespace pelk::span_loops {

// Every channel of p times opacity / 255 (truncated).
inline uint32_t ScalePixel(uint32_t p, uint32_t opacity) {
    return Argb(Div255(Alpha(p) * opacity), Div255(Red(p) * opacity), Div255(Green(p) * opacity),
                Div255(Blue(p) * opacity));
}

// The destination's share d * (255 - a) / 255 of every channel added to the source's channels, as
// the per-pixel "over" does, for one widened half.
template <class Lanes, class V = typename Lanes::V>
[[gnu::always_inline]] inline V Over(V source, V alpha, V destination) {
    const V rest = Lanes::Sub(Lanes::Splat(255), alpha);
    return Lanes::Add(source, Lanes::Div255(Lanes::Mul(destination, rest)));
}

// Blends each pixel of src over dst: widen(channels, alpha) turns a widened half of the source into
// the premultiplied channels to add and the alpha lanes of their coverage; the last pixels take the
// per-pixel rule. A block with no covered pixel leaves dst as it is, and at full opacity an opaque
// block replaces it, as both rules give.
template <class Lanes, bool kFull, class Widen>
[[gnu::always_inline]] inline void BlendLoop(uint32_t* dst, const uint32_t* src, size_t count,
                                             uint32_t opacity, Widen widen,
                                             uint32_t (*rule)(uint32_t, uint32_t, uint32_t)) {
    using V = typename Lanes::V;
    size_t i = 0;
    for (; i + Lanes::kPixels <= count; i += Lanes::kPixels) {
        const V s = Lanes::Load(src + i);
        if (Lanes::NoneCovered(s)) continue;
        if (kFull && Lanes::AllOpaque(s)) {
            Lanes::Store(dst + i, s);
            continue;
        }
        V low = Lanes::Low(s), high = Lanes::High(s), lowAlpha, highAlpha;
        widen(low, lowAlpha);
        widen(high, highAlpha);
        const V d = Lanes::Load(dst + i);
        Lanes::Store(dst + i, Lanes::Pack(Over<Lanes>(low, lowAlpha, Lanes::Low(d)),
                                          Over<Lanes>(high, highAlpha, Lanes::High(d))));
    }
    for (; i < count; ++i)
        if (Alpha(src[i])) dst[i] = rule(src[i], opacity, dst[i]);
}

// BlendPremultiplied: the channels and the alpha times the opacity, a malformed channel above its
// alpha clamped.
template <class Lanes, bool kFull>
[[gnu::always_inline]] inline void BlendPremultiplied(uint32_t* dst, const uint32_t* src, size_t count,
                                                      uint32_t opacity) {
    using V = typename Lanes::V;
    const V scale = Lanes::Splat(static_cast<uint16_t>(opacity));
    auto widen = [&](V & channels, V & alpha) __attribute__((always_inline)) {
        if (!kFull) channels = Lanes::Div255(Lanes::Mul(channels, scale));
        alpha = Lanes::AlphaOf(channels);
        channels = Lanes::Min(channels, alpha);
    };
    BlendLoop<Lanes, kFull>(dst, src, count, opacity, widen, pelk::BlendPremultiplied);
}

// BlendStraight: a pixel's coverage is its alpha times the opacity, and its channels times that.
template <class Lanes, bool kFull>
[[gnu::always_inline]] inline void BlendStraight(uint32_t* dst, const uint32_t* src, size_t count,
                                                 uint32_t opacity) {
    using V = typename Lanes::V;
    const V scale = Lanes::Splat(static_cast<uint16_t>(opacity));
    // Alpha lanes of 255: their product with the coverage leaves the coverage itself there.
    const V opaqueAlpha = Lanes::Low(Lanes::Splat32(0xFF000000u));
    auto widen = [&](V & channels, V & alpha) __attribute__((always_inline)) {
        alpha = Lanes::AlphaOf(channels);
        if (!kFull) alpha = Lanes::Div255(Lanes::Mul(alpha, scale));
        channels = Lanes::Div255(Lanes::Mul(Lanes::Or(channels, opaqueAlpha), alpha));
    };
    BlendLoop<Lanes, kFull>(dst, src, count, opacity, widen, pelk::BlendStraight);
}

// Every channel of each pixel times opacity / 255.
template <class Lanes>
[[gnu::always_inline]] inline void Scale(uint32_t* dst, const uint32_t* src, size_t count, uint32_t opacity) {
    using V = typename Lanes::V;
    const V scale = Lanes::Splat(static_cast<uint16_t>(opacity));
    size_t i = 0;
    for (; i + Lanes::kPixels <= count; i += Lanes::kPixels) {
        const V s = Lanes::Load(src + i);
        Lanes::Store(dst + i, Lanes::Pack(Lanes::Div255(Lanes::Mul(Lanes::Low(s), scale)),
                                          Lanes::Div255(Lanes::Mul(Lanes::High(s), scale))));
    }
    for (; i < count; ++i) dst[i] = ScalePixel(src[i], opacity);
}

// Each pixel with its alpha made 255.
template <class Lanes>
inline void MakeOpaque(uint32_t* dst, const uint32_t* src, size_t count) {
    using V = typename Lanes::V;
    const V alpha = Lanes::Splat32(0xFF000000u);
    size_t i = 0;
    for (; i + Lanes::kPixels <= count; i += Lanes::kPixels)
        Lanes::Store(dst + i, Lanes::Or(Lanes::Load(src + i), alpha));
    for (; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
}

// Each pixel other than the key colour made opaque: Lanes::AlphaUnless gives an alpha of 255 in each
// pixel that differs from the key.
template <class Lanes>
inline void KeyColour(uint32_t* p, size_t count, uint32_t key) {
    using V = typename Lanes::V;
    const V keys = Lanes::Splat32(key);
    size_t i = 0;
    for (; i + Lanes::kPixels <= count; i += Lanes::kPixels) {
        const V v = Lanes::Load(p + i);
        Lanes::Store(p + i, Lanes::Or(v, Lanes::AlphaUnless(v, keys)));
    }
    for (; i < count; ++i)
        if (p[i] != key) p[i] |= 0xFF000000u;
}

// The run of pixels from p that are covered, or transparent, as the first one is not: Lanes::Uncovered
// gives a bit per pixel of a block, set where its alpha is 0.
template <class Lanes>
inline size_t CoverageRun(const uint32_t* p, size_t count, bool covered) {
    constexpr unsigned kBlock = (1u << Lanes::kPixels) - 1;
    const unsigned flip = covered ? 0 : kBlock;  // the bits set where a pixel ends the run
    size_t i = 0;
    for (; i + Lanes::kPixels <= count; i += Lanes::kPixels)
        if (const unsigned ends = Lanes::Uncovered(Lanes::Load(p + i)) ^ flip)
            return i + size_t(__builtin_ctz(ends));
    while (i < count && (Alpha(p[i]) != 0) == covered) ++i;
    return i;
}

// The set of span functions of one width, each choosing its full-opacity loop once per span.
template <class Lanes>
struct Spans {
    static void Premultiplied(uint32_t* dst, const uint32_t* src, size_t count, uint32_t opacity) {
        if (opacity == 255)
            BlendPremultiplied<Lanes, true>(dst, src, count, opacity);
        else
            BlendPremultiplied<Lanes, false>(dst, src, count, opacity);
    }
    static void Straight(uint32_t* dst, const uint32_t* src, size_t count, uint32_t opacity) {
        if (opacity == 255)
            BlendStraight<Lanes, true>(dst, src, count, opacity);
        else
            BlendStraight<Lanes, false>(dst, src, count, opacity);
    }
    static void ScaleAll(uint32_t* dst, const uint32_t* src, size_t count, uint32_t opacity) {
        Scale<Lanes>(dst, src, count, opacity);
    }
    static void Opaque(uint32_t* dst, const uint32_t* src, size_t count, uint32_t) {
        MakeOpaque<Lanes>(dst, src, count);
    }
    static void KeyColourAll(uint32_t* p, size_t count, uint32_t key) { KeyColour<Lanes>(p, count, key); }
    static size_t Coverage(const uint32_t* p, size_t count, bool covered) {
        return CoverageRun<Lanes>(p, count, covered);
    }
};

}  // namespace pelk::span_loops

#if defined(__x86_64__)
namespace pelk {
struct PixelSpans;
// Eight pixels at a time in 32-byte registers (pixel_spans_avx2.cpp, built for AVX2): run it only where
// ProcessorHasAvx2.
extern const PixelSpans kAvx2PixelSpans;
}  // namespace pelk
#endif
