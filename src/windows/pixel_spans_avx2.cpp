// Built with AVX2 enabled: nothing here runs unless the processor has it (ProcessorHasAvx2).
#include "windows/pixel_span_loops.h"
#include "windows/pixel_spans.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace pelk {

namespace {

// Eight pixels in 32-byte registers. Widening, narrowing and the alpha shuffle work within each
// 16-byte half, so the pixels come back in their order.
struct Avx2Lanes {
    using V = __m256i;
    static constexpr size_t kPixels = 8;
    static V Load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void Store(uint32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V Splat(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V Splat32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    static V Low(V v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
    static V High(V v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
    static V Pack(V low, V high) { return _mm256_packus_epi16(low, high); }
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V Min(V a, V b) { return _mm256_min_epu16(a, b); }
    // v / 255 truncated, exact for every 16-bit v: (v * 0x8081) >> 23.
    static V Div255(V v) { return _mm256_srli_epi16(_mm256_mulhi_epu16(v, Splat(0x8081)), 7); }
    static V AlphaOf(V v) {
        return _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6,
                                7, 14, 15, 14, 15, 14, 15, 14, 15));
    }
    static bool NoneCovered(V v) { return _mm256_testz_si256(v, Splat32(0xFF000000u)); }
    static bool AllOpaque(V v) { return _mm256_testc_si256(v, Splat32(0xFF000000u)); }
    static V AlphaUnless(V v, V key) {
        return _mm256_andnot_si256(_mm256_cmpeq_epi32(v, key), Splat32(0xFF000000u));
    }
    static unsigned Uncovered(V v) {
        const V alpha = _mm256_and_si256(v, Splat32(0xFF000000u));
        return unsigned(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(alpha, _mm256_setzero_si256()))));
    }
};
using Wide = span_loops::Spans<Avx2Lanes>;

}  // namespace

extern const PixelSpans kAvx2PixelSpans{
    "avx2",       Wide::Premultiplied, Wide::Straight, Wide::ScaleAll,
    Wide::Opaque, Wide::KeyColourAll,  Wide::Coverage,
};

}  // namespace pelk
#endif
