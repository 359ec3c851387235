/*
 * Serves a small text from its size class's free list first, then from the current block, and goes
 * to malloc above the pooled limit. A freed small text returns to its class's list, while blocks
 * are released only by the destructor. Callers must pass back the exact capacity, since it alone
 * decides which of the two owns a text.
 */
#include "runtime/text_pool.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace pelk {

namespace {

char* Checked(void* p) {
    if (!p) throw std::bad_alloc();
    return static_cast<char*>(p);
}

}  // namespace

TextPool::~TextPool() {
    for (char* block : blocks_) std::free(block);
}

char* TextPool::Allocate(uint32_t size) {
    const uint32_t capacity = Capacity(size);
    if (!Pooled(capacity)) {
        char* text = Checked(std::malloc(capacity));
        ++largeTexts_;
        return text;
    }
    // A request for 17 bytes has capacity 24 and so uses list 24 / 8 - 1 = 2.
    FreeText*& list = free_[capacity / kClassBytes - 1];
    if (list) {
        FreeText* text = list;
        list = text->next;
        return reinterpret_cast<char*>(text);
    }
    if (static_cast<uint32_t>(end_ - cursor_) < capacity) {
        cursor_ = Checked(std::malloc(kBlockBytes));
        end_ = cursor_ + kBlockBytes;
        blocks_.push_back(cursor_);
    }
    char* text = cursor_;
    cursor_ += capacity;
    return text;
}

void TextPool::Free(char* text, uint32_t capacity) {
    if (!text) return;
    if (!Pooled(capacity)) {
        std::free(text);
        --largeTexts_;
        return;
    }
    FreeText*& list = free_[capacity / kClassBytes - 1];
    auto* entry = reinterpret_cast<FreeText*>(text);
    entry->next = list;
    list = entry;
}

char* TextPool::Resize(char* text, uint32_t capacity, uint32_t size, uint32_t keep) {
    if (!text) return Allocate(size);
    // The text stays with the C library, so largeTexts_ does not change.
    if (!Pooled(capacity) && !Pooled(Capacity(size))) return Checked(std::realloc(text, Capacity(size)));
    // For example, growing from 17 to 24 bytes stays within one class and needs no move.
    if (Capacity(size) == capacity) return text;
    char* moved = Allocate(size);
    std::memcpy(moved, text, keep < size ? keep : size);
    Free(text, capacity);
    return moved;
}

}  // namespace pelk
