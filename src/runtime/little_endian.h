#pragma once
// Little-endian integers, whatever the machine's byte order: the engine's own formats (archives,
// packages, state files, file transfers, saved settings) and the bitmaps and waves it reads and writes
// all store them so.
#include <cstdint>
#include <string>

namespace pelk {

// At a place in a buffer of at least 2, 4 or 8 bytes.
inline uint16_t LoadLe16(const void* at) {
    const auto* p = static_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t LoadLe32(const void* at) {
    const auto* p = static_cast<const unsigned char*>(at);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t LoadLe64(const void* at) {
    return LoadLe32(at) | static_cast<uint64_t>(LoadLe32(static_cast<const unsigned char*>(at) + 4)) << 32;
}
inline void StoreLe32(void* at, uint32_t v) {
    auto* p = static_cast<unsigned char*>(at);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void StoreLe64(void* at, uint64_t v) {
    StoreLe32(at, static_cast<uint32_t>(v));
    StoreLe32(static_cast<unsigned char*>(at) + 4, static_cast<uint32_t>(v >> 32));
}

// Appended to a byte string.
inline void AppendLe16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
inline void AppendLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

}  // namespace pelk
