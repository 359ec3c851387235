/*
 * Provides the baseline span functions and keeps track of which set the drawing uses. On x86-64
 * the baseline instantiates the shared loops with four-pixel SSE2 lanes; elsewhere it is plain
 * loops over the per-pixel rules. RunnablePixelSpans lists the baseline and, where the processor
 * allows it, the AVX2 set after it. Chosen starts from the last entry of that list and holds one
 * pointer for the whole program, which ChosenPixelSpans reads and UsePixelSpans overwrites.
 */
#include "windows/pixel_spans.h"

#include "platform/machine.h"
#include "windows/pixel_span_loops.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace pelk {

namespace {

#if defined(__x86_64__)
// Four pixels in 16-byte registers, which every x86-64 processor has.
struct Sse2Lanes {
    using V = __m128i;
    static constexpr size_t kPixels = 4;
    static V Load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void Store(uint32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V Splat(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V Splat32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    static V Low(V v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
    static V High(V v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
    static V Pack(V low, V high) { return _mm_packus_epi16(low, high); }
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    static V Mul(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V Min(V a, V b) { return _mm_min_epi16(a, b); }  // lanes hold at most 255: signed is as good
    // v / 255 truncated, exact for every 16-bit v: (v * 0x8081) >> 23.
    static V Div255(V v) { return _mm_srli_epi16(_mm_mulhi_epu16(v, Splat(0x8081)), 7); }
    // Shuffle code 0xFF puts lane 3 of each group of four, a pixel's alpha, in all four places;
    // the two shuffles handle the two widened pixels of the vector.
    static V AlphaOf(V v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); }
    // The top bit of each pixel's alpha byte in a byte mask.
    static constexpr int kAlphaBytes = 0x8888;
    // The mask has a bit per byte, and 0x8888 keeps bits 3, 7, 11 and 15, the four alpha bytes, so
    // the colours have no say in the result.
    static bool NoneCovered(V v) {
        return (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) & kAlphaBytes) == kAlphaBytes;
    }
    static bool AllOpaque(V v) {
        return (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1))) & kAlphaBytes) == kAlphaBytes;
    }
    static V AlphaUnless(V v, V key) {
        return _mm_andnot_si128(_mm_cmpeq_epi32(v, key), Splat32(0xFF000000u));
    }
    static unsigned Uncovered(V v) {
        // The colour bits go first, so that a pixel of alpha 0 that still holds a colour counts as
        // uncovered.
        const V alpha = _mm_and_si128(v, Splat32(0xFF000000u));
        return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(alpha, _mm_setzero_si128()))));
    }
};
using Narrow = span_loops::Spans<Sse2Lanes>;
constexpr PixelSpans kBaseline{
    "sse2",         Narrow::Premultiplied, Narrow::Straight, Narrow::ScaleAll,
    Narrow::Opaque, Narrow::KeyColourAll,  Narrow::Coverage,
};
#else
// Elsewhere the baseline is the per-pixel rules.
void PremultipliedEach(uint32_t* dst, const uint32_t* src, size_t count, uint32_t opacity) {
    // Skipping alpha 0 changes no result: the rule would add nothing and keep d * 255 / 255 = d.
    for (size_t i = 0; i < count; ++i)
        if (Alpha(src[i])) dst[i] = BlendPremultiplied(src[i], opacity, dst[i]);
}
void StraightEach(uint32_t* dst, const uint32_t* src, size_t count, uint32_t opacity) {
    for (size_t i = 0; i < count; ++i)
        if (Alpha(src[i])) dst[i] = BlendStraight(src[i], opacity, dst[i]);
}
void ScaleEach(uint32_t* dst, const uint32_t* src, size_t count, uint32_t opacity) {
    for (size_t i = 0; i < count; ++i) dst[i] = span_loops::ScalePixel(src[i], opacity);
}
size_t CoverageEach(const uint32_t* p, size_t count, bool covered) {
    size_t i = 0;
    while (i < count && (Alpha(p[i]) != 0) == covered) ++i;
    return i;
}
void OpaqueEach(uint32_t* dst, const uint32_t* src, size_t count, uint32_t) {
    for (size_t i = 0; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
}
void KeyColourEach(uint32_t* p, size_t count, uint32_t key) {
    for (size_t i = 0; i < count; ++i)
        if (p[i] != key) p[i] |= 0xFF000000u;
}
constexpr PixelSpans kBaseline{
    "per-pixel", PremultipliedEach, StraightEach, ScaleEach, OpaqueEach, KeyColourEach, CoverageEach,
};
#endif

struct Runnable {
    const PixelSpans* sets[2];
    size_t count;
};

const PixelSpans*& Chosen() {
    // The widest set is last in the list. The static is filled at the first call, even when that
    // call comes from UsePixelSpans, which then replaces it.
    static const PixelSpans* chosen = RunnablePixelSpans().back();
    return chosen;
}

}  // namespace

std::span<const PixelSpans* const> RunnablePixelSpans() {
    static const Runnable runnable = [] {
        Runnable r{{&kBaseline, nullptr}, 1};
#if defined(__x86_64__)
        if (ProcessorHasAvx2()) r.sets[r.count++] = &kAvx2PixelSpans;
#endif
        return r;
    }();
    return {runnable.sets, runnable.count};
}

const PixelSpans& ChosenPixelSpans() {
    return *Chosen();
}

void UsePixelSpans(const PixelSpans& spans) {
    // Only the address is kept, so spans must outlive its use by the drawing.
    Chosen() = &spans;
}

}  // namespace pelk
