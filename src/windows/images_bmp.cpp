// Bitmap files: our own reader (uncompressed 1, 4, 8, 16, 24 and 32 bits) and the 32-bit writer.
#include <cstring>

#include "platform/files.h"
#include "runtime/little_endian.h"
#include "windows/images.h"

namespace pelk {

namespace {

constexpr size_t kFileHeader = 14;
constexpr int64_t kMaxSide = 32768;
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// Repeats the top bits in the low ones so the range ends stay exact: 31 gives 248 | 7 = 255, 16
// gives 128 | 4 = 132, and 0 stays 0.
uint32_t Widen5(uint32_t v) {
    return (v << 3) | (v >> 2);
}

}  // namespace

bool DecodeBitmap(std::string_view file, bool checkSignature, PixelBuffer& out) {
    // With 54 bytes present, the fixed-offset reads below, the last ending at byte 50, need no
    // checks of their own.
    if (file.size() < kFileHeader + 40) return false;
    if (checkSignature && LoadLe16(file.data()) != 0x4D42) return false;
    const uint32_t headerSize = LoadLe32(file.data() + 14);
    if (headerSize < 40 || headerSize > file.size() - kFileHeader) return false;
    const int64_t width = int32_t(LoadLe32(file.data() + 18));
    int64_t height = int32_t(LoadLe32(file.data() + 22));
    const uint32_t bits = LoadLe16(file.data() + 28);
    const uint32_t compression = LoadLe32(file.data() + 30);
    uint32_t colours = LoadLe32(file.data() + 46);
    // Negative heights are top-down rows, which the format allows and authors' tools write.
    const bool topDown = height < 0;
    // Negated in 64 bits, the lowest 32-bit height becomes 2147483648, which the side limit then
    // refuses.
    if (topDown) height = -height;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        return false;
    if (compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (bits < 16) {
        // A count of zero means a full table, 16 entries at 4 bits.
        if (colours == 0) colours = 1u << bits;
        if (colours > 256) return false;
    } else {
        colours = 0;
    }
    const size_t table = kFileHeader + headerSize;
    const size_t rowsAt = table + size_t(colours) * 4;
    // Rows are padded to whole 4-byte units: 3 pixels at 24 bits are 72 bits, and (72 + 31) / 32 *
    // 4 gives 12 bytes.
    const size_t stride = size_t((width * bits + 31) / 32) * 4;
    // rowsAt is compared first because the subtraction would wrap otherwise. The division counts
    // the whole rows present; the stride is at least 4 here.
    if (rowsAt > file.size() || (file.size() - rowsAt) / stride < size_t(height)) return false;

    PixelBuffer image{int(width), int(height)};
    for (int64_t row = 0; row < height; ++row) {
        const size_t at = rowsAt + size_t(row) * stride;
        const int y = int(topDown ? row : height - 1 - row);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t pixel;
            if (bits == 32) {
                pixel = LoadLe32(file.data() + at + size_t(x) * 4);
            } else if (bits == 24) {
                const size_t p = at + size_t(x) * 3;
                pixel = Argb(255, uint8_t(file[p + 2]), uint8_t(file[p + 1]), uint8_t(file[p]));
            } else if (bits == 16) {
                const uint32_t v = LoadLe16(file.data() + at + size_t(x) * 2);
                pixel = Argb(255, Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
            } else {
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12:
                // byte 1, shifted by 8 - 4 - 4 = 0, so its low half.
                const size_t bit = size_t(x) * bits;
                const uint32_t byte = uint8_t(file[at + bit / 8]);
                const uint32_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // A short table may leave indexes without an entry; one such pixel fails the whole
                // file, and out keeps its old contents.
                if (index >= colours) return false;
                const size_t e = table + size_t(index) * 4;
                pixel = Argb(255, uint8_t(file[e + 2]), uint8_t(file[e + 1]), uint8_t(file[e]));
            }
            image.At(int(x), y) = Premultiply(pixel);
        }
    }
    out = std::move(image);
    return true;
}

std::string EncodeAlphaBitmap(const PixelBuffer& buffer) {
    // The header's size fields hold 32 bits, so 54 + 4 * width * height must fit them.
    const uint32_t imageSize = uint32_t(buffer.width) * 4u * uint32_t(buffer.height);
    std::string out;
    out.reserve(54 + imageSize);
    AppendLe16(out, 0x4D42);
    AppendLe32(out, 54 + imageSize);
    AppendLe32(out, 0);
    AppendLe32(out, 54);
    AppendLe32(out, 40);
    AppendLe32(out, uint32_t(buffer.width));
    AppendLe32(out, uint32_t(buffer.height));
    AppendLe16(out, 1);
    AppendLe16(out, 32);
    AppendLe32(out, 0);
    AppendLe32(out, imageSize);
    AppendLe32(out, 3780);
    AppendLe32(out, 3780);
    AppendLe32(out, 0);
    AppendLe32(out, 0);
    // A positive height in the header means bottom-up rows, so the last row goes first.
    for (int y = buffer.height - 1; y >= 0; --y)
        for (int x = 0; x < buffer.width; ++x) AppendLe32(out, buffer.At(x, y));
    return out;
}

bool SaveAlphaBitmap(const std::string& osPath, const PixelBuffer& buffer) {
    int error = 0;
    return !osPath.empty() &&
           ReplaceFileContents(osPath, EncodeAlphaBitmap(buffer), DefaultFileMode(), error);
}

}  // namespace pelk
