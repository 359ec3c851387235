/*
 * Packs bytes into LZW codes of 9 to 12 bits and unpacks them again, for the data part of gizmo
 * entries. Codes 0 to 255 are literal bytes, 256 clears the dictionary, 257 ends the stream, and
 * longer strings take codes from 258 up. The dictionary is not stored: the expander rebuilds it
 * from the codes, one entry behind the compressor. Both sides must change width and reset at the
 * same points in the stream, so a change to one needs its match in the other.
 */
#include "storage/lzw.h"

#include <array>
#include <memory>
#include <vector>

namespace pelk {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
// Codes 258 to 4093 are assigned before a reset, 3836 at most, so they fit in 12 bits and leave
// empty slots among the 5003.
constexpr uint32_t kResetAt = 4094;
constexpr uint32_t kMaxWidth = 12;
constexpr int kHashSlots = 5003;

class BitWriter {
public:
    explicit BitWriter(std::span<uint8_t> out) : out_(out) {}
    bool Put(uint32_t code, uint32_t width) {
        // Codes are packed from the low bit up. Clear (256) in 9 bits emits 0x00 and leaves a 1
        // pending; a following 65 makes 1 + (65 << 1) = 0x83, the next byte.
        accumulator_ |= static_cast<uint64_t>(code) << pending_;
        pending_ += width;
        while (pending_ >= 8) {
            if (!Emit(static_cast<uint8_t>(accumulator_ & 0xFF))) return false;
            accumulator_ >>= 8;
            pending_ -= 8;
        }
        return true;
    }
    // Pads the last partial byte with zero bits.
    bool Finish() { return pending_ == 0 || Emit(static_cast<uint8_t>(accumulator_ & 0xFF)); }
    size_t Written() const { return written_; }

private:
    bool Emit(uint8_t byte) {
        if (written_ >= out_.size()) return false;
        out_[written_++] = byte;
        return true;
    }
    std::span<uint8_t> out_;
    size_t written_ = 0;
    uint64_t accumulator_ = 0;
    uint32_t pending_ = 0;
};

struct Dictionary {
    std::array<int32_t, kHashSlots> keys;
    std::array<uint16_t, kHashSlots> codes;
    void Clear() { keys.fill(-1); }
    // The slot holding key, or the empty slot where it belongs.
    int Probe(uint32_t prefix, uint8_t byte) const {
        // Prefix codes stay below 4096, so byte and prefix don't overlap and the key is unique and
        // never -1, the empty mark.
        const int32_t key = static_cast<int32_t>((static_cast<uint32_t>(byte) << 12) + prefix);
        int slot = static_cast<int>((static_cast<uint32_t>(byte) << 4) ^ prefix);
        // The slot count is prime, so any step from 1 to 5002 reaches every slot and the search
        // ends at the key or an empty slot.
        const int step = slot == 0 ? 1 : kHashSlots - slot;
        while (keys[slot] != -1 && keys[slot] != key) {
            slot -= step;
            if (slot < 0) slot += kHashSlots;
        }
        return slot;
    }
};

}  // namespace

// Returns false, with written at 0, when the output is too small. EncodeData relies on this: it
// offers only as much room as the input takes and stores the bytes as they are on failure.
bool LzwCompress(std::span<const uint8_t> input, std::span<uint8_t> output, size_t& written) {
    written = 0;
    if (input.empty()) return true;
    auto dict = std::make_unique<Dictionary>();
    dict->Clear();
    BitWriter bits(output);
    uint32_t width = 9;
    uint32_t nextFree = kFirstFree;
    // After a code is assigned: reset at the limit, else widen when the codes outgrow the width.
    auto advance = [&]() {
        ++nextFree;
        if (nextFree == kResetAt) {
            dict->Clear();
            nextFree = kFirstFree;
            // The clear goes out in the old width, which the expander is still reading; 9 bits
            // apply from the next code.
            if (!bits.Put(kClear, width)) return false;
            width = 9;
        } else if (nextFree > (1u << width) && width < kMaxWidth) {
            ++width;
        }
        return true;
    };
    if (!bits.Put(kClear, 9)) return false;
    uint32_t prefix = input[0];
    for (size_t i = 1; i < input.size(); ++i) {
        const uint8_t c = input[i];
        int slot = dict->Probe(prefix, c);
        if (dict->keys[slot] != -1) {
            prefix = dict->codes[slot];
            continue;
        }
        if (!bits.Put(prefix, width)) return false;
        dict->keys[slot] = static_cast<int32_t>((static_cast<uint32_t>(c) << 12) + prefix);
        dict->codes[slot] = static_cast<uint16_t>(nextFree);
        if (!advance()) return false;
        prefix = c;
    }
    // The last code counts as an assignment too, because the expander adds an entry on reading it;
    // without advance() the end code could go out in the wrong width.
    if (!bits.Put(prefix, width) || !advance() || !bits.Put(kEnd, width) || !bits.Finish()) return false;
    written = bits.Written();
    return true;
}

// Succeeds only on reaching an end code, or on empty input; a truncated stream fails. After a
// failure, written and output hold what was decoded so far.
bool LzwExpand(std::span<const uint8_t> input, std::span<uint8_t> output, size_t& written) {
    written = 0;
    if (input.empty()) return true;
    std::vector<uint16_t> prefixOf(4096);
    std::vector<uint8_t> suffixOf(4096);
    for (uint32_t i = 0; i < 256; ++i) suffixOf[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> stack(4096);

    size_t bitPos = 0;
    const size_t totalBits = input.size() * 8;
    uint32_t width = 9;
    auto read = [&](uint32_t& code) {
        if (bitPos + width > totalBits) return false;
        code = 0;
        for (uint32_t b = 0; b < width; ++b, ++bitPos)
            code |= static_cast<uint32_t>((input[bitPos >> 3] >> (bitPos & 7)) & 1u) << b;
        return true;
    };
    auto put = [&](uint8_t byte) {
        if (written >= output.size()) return false;
        output[written++] = byte;
        return true;
    };

    uint32_t nextFree = kFirstFree;
    uint32_t maxCode = (1u << width) - 1;
    int64_t previous = -1;
    uint8_t firstByte = 0;
    for (;;) {
        uint32_t code;
        if (!read(code)) return false;
        if (code == kEnd) return true;
        if (code == kClear) {
            nextFree = kFirstFree;
            width = 9;
            maxCode = (1u << width) - 1;
            if (!read(code)) return false;
            if (code == kEnd) return true;
            if (code > 255) return false;  // after a clear only a literal can follow
            if (!put(static_cast<uint8_t>(code))) return false;
            previous = code;
            firstByte = static_cast<uint8_t>(code);
            continue;
        }
        if (previous < 0) return false;  // the stream must begin with a clear
        if (code > nextFree) return false;
        size_t depth = 0;
        uint32_t walk = code;
        // Input "AAA" is coded 65, 258, and 258 arrives before it is defined here: previous is 65
        // and firstByte is 65, so it expands to "AA".
        if (code == nextFree) {
            // The code being defined: the previous string plus its own first byte.
            stack[depth++] = firstByte;
            walk = static_cast<uint32_t>(previous);
        }
        while (walk > 255) {
            // A clear leaves old entries in the tables; the nextFree bound keeps a walk from
            // reaching them.
            if (walk == kClear || walk == kEnd || walk >= nextFree || depth >= stack.size()) return false;
            stack[depth++] = suffixOf[walk];
            walk = prefixOf[walk];
        }
        if (depth >= stack.size()) return false;
        stack[depth++] = static_cast<uint8_t>(walk);
        firstByte = static_cast<uint8_t>(walk);
        // The walk collected the string from its last byte to its first, so it is popped in
        // reverse.
        while (depth > 0)
            if (!put(stack[--depth])) return false;
        if (nextFree < 4095) {
            prefixOf[nextFree] = static_cast<uint16_t>(previous);
            suffixOf[nextFree] = firstByte;
            ++nextFree;
            // Being one entry behind, this side widens when nextFree reaches 512, just as the
            // compressor's reaches 513.
            if (nextFree > maxCode && width < kMaxWidth) {
                ++width;
                maxCode = (1u << width) - 1;
            }
        }
        previous = code;
    }
}

}  // namespace pelk
