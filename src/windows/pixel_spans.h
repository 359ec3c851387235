#pragma once
// The compositor's span loops: each works on a run of pixels many at a time and gives exactly what the
// per-pixel rules of pixels.h give. One set per vector width; the drawing takes the widest set the
// processor runs.
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelk {

using PixelSpan = void (*)(uint32_t* dst, const uint32_t* src, size_t count, uint32_t opacity);
// How many of the count pixels from p, counted from the first, are covered (alpha above 0) if
// covered is true, or transparent if it is false.
using CoverageRun = size_t (*)(const uint32_t* p, size_t count, bool covered);
// Every one of the count pixels from p that differs from key (0x00RRGGBB) made opaque, in place.
using KeyColourSpan = void (*)(uint32_t* p, size_t count, uint32_t key);
struct PixelSpans {
    const char* name;
    PixelSpan premultiplied;  // BlendPremultiplied of each src pixel over dst
    PixelSpan straight;       // BlendStraight of each src pixel over dst
    PixelSpan scale;          // every channel of each src pixel times opacity / 255, into dst
    PixelSpan opaque;         // each src pixel with alpha 255 into dst (opacity unused)
    KeyColourSpan keyColour;
    CoverageRun coverageRun;
};

// Every set this processor runs, the baseline first and the widest last.
std::span<const PixelSpans* const> RunnablePixelSpans();
// The set DrawPane and ApplyOpacity use; the processor is asked at the first call, so a script that
// draws nothing pays nothing for the choice.
const PixelSpans& ChosenPixelSpans();
// Makes the drawing use spans from now on (the compositor benchmark measures the baseline with it).
void UsePixelSpans(const PixelSpans& spans);

}  // namespace pelk
