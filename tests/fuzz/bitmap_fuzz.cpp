// libFuzzer target: any bytes given to the bitmap reader load an image or are refused; never an
// over-read, a crash or an allocation beyond the size limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "windows/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pelk::PixelBuffer out;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    pelk::DecodeBitmap(bytes, true, out);
    pelk::DecodeBitmap(bytes, false, out);
    return 0;
}
