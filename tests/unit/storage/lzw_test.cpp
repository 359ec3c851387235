/*
 * Checks the LZW coder on its own: known code bytes, round trips and rejected input. Compress and
 * Expand run it into a buffer of a chosen capacity and shrink the result to what was written, so a
 * test can make the buffer too small on purpose.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "storage/lzw.h"

namespace pelk {
namespace {

std::vector<uint8_t> Compress(const std::vector<uint8_t>& input, size_t capacity, bool& ok) {
    std::vector<uint8_t> out(capacity);
    size_t written = 0;
    ok = LzwCompress(input, out, written);
    out.resize(written);
    return out;
}

std::vector<uint8_t> Expand(const std::vector<uint8_t>& code, size_t capacity, bool& ok) {
    std::vector<uint8_t> out(capacity);
    size_t written = 0;
    ok = LzwExpand(code, out, written);
    out.resize(written);
    return out;
}

TEST(Lzw, TwentyRepeatedBytesGiveTheKnownCode) {
    std::vector<uint8_t> input(20, 'a');
    bool ok;
    auto code = Compress(input, input.size(), ok);
    ASSERT_TRUE(ok);
    // Eight nine-bit codes, packed from the low bit up, fill 9 bytes: 256 (clear), 97, 258, 259,
    // 260, 261, 261, 257 (end). They stand for 1+2+3+4+5+5 = 20 bytes.
    EXPECT_EQ(code, (std::vector<uint8_t>{0x00, 0xC3, 0x08, 0x1C, 0x48, 0xB0, 0x60, 0xC1, 0x80}));
    EXPECT_EQ(Expand(code, 20, ok), input);
    EXPECT_TRUE(ok);
}

TEST(Lzw, TinyInputsDoNotFitTheirOwnSize) {
    bool ok;
    EXPECT_TRUE(Compress({}, 0, ok).empty());
    EXPECT_TRUE(ok);
    for (size_t n = 1; n <= 3; ++n) {
        std::vector<uint8_t> input(n, 'x');
        // One byte needs a clear, a literal and an end code, 27 bits or 4 bytes; two or three
        // bytes need 36 bits, or 5 bytes.
        Compress(input, input.size(), ok);
        EXPECT_FALSE(ok) << n;
        auto code = Compress(input, 64, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(Expand(code, n, ok), input);
        EXPECT_TRUE(ok);
    }
}

TEST(Lzw, RoundTripsThroughSeveralDictionaryResets) {
    std::mt19937 gen(12345);
    for (int alphabet : {2, 16, 256}) {
        std::vector<uint8_t> input(200000);
        for (auto& b : input) b = static_cast<uint8_t>(gen() % alphabet);
        bool ok;
        // Random bytes over all 256 values grow when coded, hence the doubled capacity.
        auto code = Compress(input, input.size() * 2, ok);
        ASSERT_TRUE(ok) << alphabet;
        auto back = Expand(code, input.size(), ok);
        ASSERT_TRUE(ok) << alphabet;
        EXPECT_EQ(back, input) << alphabet;
    }
}

TEST(Lzw, MalformedCodeFailsCleanly) {
    bool ok;
    std::vector<uint8_t> code = Compress(std::vector<uint8_t>(100, 'q'), 200, ok);
    ASSERT_TRUE(ok);
    // Cut short: the end code is missing.
    Expand(std::vector<uint8_t>(code.begin(), code.begin() + code.size() / 2), 100, ok);
    EXPECT_FALSE(ok);
    // Output too small.
    Expand(code, 99, ok);
    EXPECT_FALSE(ok);
    // No clear first; a code beyond the dictionary; a non-literal after clear.
    Expand({0x41, 0x00}, 10, ok);
    // The first nine bits give 65, a literal.
    EXPECT_FALSE(ok);
    Expand({0x00, 0xFF, 0xFF, 0xFF}, 10, ok);
    // Here they give 256, the clear, and the next nine give 511.
    EXPECT_FALSE(ok);
    std::mt19937 gen(7);
    for (int i = 0; i < 2000; ++i) {
        // At least two bytes, so the writes to junk[0] and junk[1] stay in range.
        std::vector<uint8_t> junk(2 + gen() % 64);
        for (auto& b : junk) b = static_cast<uint8_t>(gen());
        junk[0] = 0x00;
        junk[1] &= 0xFE;  // begin with a clear so decoding goes deeper
        Expand(junk, 256, ok);  // must simply not fault
    }
}

}  // namespace
}  // namespace pelk
