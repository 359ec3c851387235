#pragma once
// The engine's own checksums: the CRC-32 register step shared by strings, files and gizmo archives,
// and MD5 (RFC 1321). Both take bytes and keep no global state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk {

// One CRC step over bytes with the reflected table of polynomial 0xEDB88320. The engine starts the
// register at 0 and applies no final inversion, so feeding a file in blocks equals one call over all
// of it.
uint32_t CrcUpdate(uint32_t crc, const void* data, size_t size);
inline uint32_t CrcUpdate(uint32_t crc, std::string_view bytes) {
    return CrcUpdate(crc, bytes.data(), bytes.size());
}

// "%08X" of a register.
std::string CrcHex(uint32_t crc);

// MD5 fed in pieces (files are read in blocks).
class Md5 {
  public:
    Md5();
    void Update(const void* data, size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The digest as 32 lower-case hexadecimal digits; the object is spent afterwards.
    std::string FinishHex();

  private:
    void Block(const unsigned char* block);
    uint32_t state_[4];
    uint64_t bytes_ = 0;
    unsigned char buffer_[64];
};

// The MD5 digest of bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

}  // namespace pelk
