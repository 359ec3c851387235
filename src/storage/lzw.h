#pragma once
// The archive's member coder: variable-width LZW over bytes, 9 to 12 bits, codes packed least
// significant bit first. Code 256 clears the dictionary, 257 ends the stream.
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelk {

// Writes the code of input into output; false when it would not fit in output.size() bytes.
bool LzwCompress(std::span<const uint8_t> input, std::span<uint8_t> output, size_t& written);

// Decodes into output; false on malformed input or when the text would not fit.
bool LzwExpand(std::span<const uint8_t> input, std::span<uint8_t> output, size_t& written);

}  // namespace pelk
