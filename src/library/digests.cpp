/*
 * Computes CRC-32 and MD5 incrementally and formats the results as hexadecimal. The CRC's whole
 * state is the value the caller passes from one CrcUpdate to the next. Md5 keeps its four state
 * words, a byte count and a partial block between calls: Update cuts the input into 64-byte blocks
 * for Block, and FinishHex pads through Update before it prints the state.
 */
#include "library/digests.h"

#include <array>
#include <cstring>

#include "runtime/little_endian.h"

namespace pelk {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // One step per bit, lowest bit first. For n = 128, seven shifts bring c to 1 and the
        // eighth step leaves 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

constexpr uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kMd5Shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t Rotl(uint32_t x, int n) {
    // n must lie between 1 and 31, as a shift by 32 is undefined; the shifts in kMd5Shifts run
    // from 4 to 23.
    return (x << n) | (x >> (32 - n));
}

}  // namespace

// Does no inversion before or after: standard CRC-32 starts from 0xFFFFFFFF and inverts the final
// value.
uint32_t CrcUpdate(uint32_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFFu];
    return crc;
}

std::string CrcHex(uint32_t crc) {
    std::string out(8, '0');
    // Filled from the right, lowest four bits first, so leading zeros stay: 1 gives "00000001".
    for (int i = 7; i >= 0; --i, crc >>= 4) out[i] = kHexUpper[crc & 0xFu];
    return out;
}

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void Md5::Block(const unsigned char* block) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + i * 4);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each group of 16 rounds reads all 16 words once, in its own order: here round 16
            // takes word 1 and round 17 word 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = b + Rotl(a + f + kMd5Sines[i] + m[g], kMd5Shifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::Update(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // Between calls buffer_ holds the last bytes_ % 64 bytes, so this is read before the count
    // grows. With 50 bytes held and 100 arriving, 14 complete the buffer, 64 are hashed straight
    // from the input and 22 are kept.
    size_t used = bytes_ % 64;
    bytes_ += size;
    if (used) {
        size_t take = std::min(size, 64 - used);
        std::memcpy(buffer_ + used, p, take);
        p += take;
        size -= take;
        if (used + take < 64) return;
        Block(buffer_);
    }
    for (; size >= 64; p += 64, size -= 64) Block(p);
    if (size) std::memcpy(buffer_, p, size);
}

std::string Md5::FinishHex() {
    // Taken before padding, because Update counts the padding too.
    const uint64_t bits = bytes_ * 8;
    static const unsigned char kPad[64] = {0x80};
    size_t used = bytes_ % 64;
    // Pads to 56 bytes past a block boundary, leaving room for the 8-byte length that completes
    // the last block. 55 bytes held need 1 byte of padding; 56 need 64, the whole of kPad.
    Update(kPad, used < 56 ? 56 - used : 120 - used);
    unsigned char length[8];
    StoreLe64(length, bits);
    Update(length, 8);
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // Each state word is printed low byte first: 0x67452301 would read "01234567".
        auto byte = static_cast<unsigned char>(state_[i / 4] >> (8 * (i % 4)));
        out[i * 2] = kHexLower[byte >> 4];
        out[i * 2 + 1] = kHexLower[byte & 0xFu];
    }
    return out;
}

std::string Md5Hex(std::string_view bytes) {
    Md5 md5;
    md5.Update(bytes);
    return md5.FinishHex();
}

}  // namespace pelk
