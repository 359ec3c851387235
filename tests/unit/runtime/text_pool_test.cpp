#include "runtime/text_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace pelk {
namespace {

std::string Pattern(uint32_t length, char seed) {
    std::string text;
    for (uint32_t i = 0; i < length; ++i) text += static_cast<char>(seed + i % 23);
    return text;
}

TEST(TextPool, TextsKeepTheirBytesThroughAllocationFreeingAndResizing) {
    TextPool pool;
    struct Held {
        char* text;
        uint32_t capacity;
        std::string bytes;
    };
    std::vector<Held> held;
    // Sizes across every class, the largest pooled size and beyond it, allocated many times over
    // so that blocks fill up and freed texts are handed out again.
    for (int round = 0; round < 3; ++round) {
        for (uint32_t size : {8u, 12u, 16u, 17u, 33u, 48u, 63u, 64u, 65u, 200u}) {
            for (int k = 0; k < 700; ++k) {
                const uint32_t capacity = TextPool::Capacity(size);
                ASSERT_GE(capacity, size);
                char* text = pool.Allocate(size);
                const std::string bytes = Pattern(size, static_cast<char>('a' + k % 7));
                std::memcpy(text, bytes.data(), size);
                held.push_back({text, capacity, bytes});
            }
        }
        // Free every other text, grow or shrink a third of the rest, then check all that remain.
        std::vector<Held> kept;
        for (size_t i = 0; i < held.size(); ++i) {
            Held& h = held[i];
            ASSERT_EQ(std::string(h.text, h.bytes.size()), h.bytes) << "size " << h.bytes.size();
            if (i % 2 == 0) {
                pool.Free(h.text, h.capacity);
                continue;
            }
            if (i % 3 == 0) {
                const uint32_t size = h.bytes.size() < 40 ? 100u : 10u;
                const uint32_t keep = std::min<uint32_t>(static_cast<uint32_t>(h.bytes.size()), size);
                h.text = pool.Resize(h.text, h.capacity, size, keep);
                h.capacity = TextPool::Capacity(size);
                h.bytes.resize(keep);
            }
            kept.push_back(h);
        }
        for (const Held& h : kept) ASSERT_EQ(std::string(h.text, h.bytes.size()), h.bytes);
        held = kept;
        // The store's end walks its texts only while some are the C library's: the count must hold.
        const size_t large = std::count_if(held.begin(), held.end(),
                                           [](const Held& h) { return !TextPool::Pooled(h.capacity); });
        ASSERT_EQ(pool.LargeTexts(), large);
    }
    for (const Held& h : held) pool.Free(h.text, h.capacity);
    EXPECT_EQ(pool.LargeTexts(), 0u);
}

TEST(TextPool, SmallTextsComeInClassesAndFreedOnesAreReused) {
    if (!TextPool::Pooled(8)) GTEST_SKIP() << "every text is the C library's under the sanitizer";
    EXPECT_EQ(TextPool::Capacity(8), 8u);
    EXPECT_EQ(TextPool::Capacity(12), 16u);
    EXPECT_EQ(TextPool::Capacity(17), 24u);
    EXPECT_EQ(TextPool::Capacity(64), 64u);
    EXPECT_EQ(TextPool::Capacity(65), 65u);
    EXPECT_FALSE(TextPool::Pooled(65));
    TextPool pool;
    char* first = pool.Allocate(20);
    pool.Free(first, TextPool::Capacity(20));
    EXPECT_EQ(pool.Allocate(24), first);  // the same class: the freed text comes back
    char* other = pool.Allocate(20);
    EXPECT_NE(other, first);
    pool.Free(other, TextPool::Capacity(20));
    EXPECT_NE(pool.Allocate(8), other) << "a smaller class never takes it";
}

}  // namespace
}  // namespace pelk
