#pragma once
// The variable store's texts. Small ones (most names and values) come from blocks of the pool's own
// in eight size classes (8 to 64 bytes), so allocating or freeing one costs a few instructions and
// the store's end frees whole blocks; larger ones are the C library's. Under AddressSanitizer every
// text is the C library's, so the sanitizer still sees each one.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelk {

class TextPool {
  public:
    static constexpr uint32_t kLargestPooled = 64;

    TextPool() = default;
    ~TextPool();
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;

    // The capacity Allocate gives for a request of size bytes; Free and Resize take it back.
    static uint32_t Capacity(uint32_t size) {
        if (!Pooled(size)) return size;
        return (size + kClassBytes - 1) / kClassBytes * kClassBytes;
    }
    // A buffer of Capacity(size) bytes.
    char* Allocate(uint32_t size);
    void Free(char* text, uint32_t capacity);
    // A buffer of Capacity(size) bytes holding the first keep bytes of text (capacity: text's).
    char* Resize(char* text, uint32_t capacity, uint32_t size, uint32_t keep);
    // Whether a text of that capacity is the pool's (and so needs no freeing of its own at the end).
    static bool Pooled(uint32_t capacity) { return kPooling && capacity <= kLargestPooled; }
    // How many texts of the C library's are allocated and not yet freed.
    size_t LargeTexts() const { return largeTexts_; }

  private:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kPooling = false;
#else
    static constexpr bool kPooling = true;
#endif
    struct FreeText {
        FreeText* next;
    };
    static constexpr uint32_t kClassBytes = 8;
    static constexpr uint32_t kBlockBytes = 64 * 1024;
    FreeText* free_[kLargestPooled / kClassBytes] = {};
    std::vector<char*> blocks_;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    size_t largeTexts_ = 0;
};

}  // namespace pelk
