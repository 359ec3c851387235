/*
 * Produces 32-bit random numbers from a 624-word state and reads the scrambling seed from a
 * settings file. Next tempers one word per call and refills the state through Regenerate once
 * index_ reaches 624. Seed leaves index_ at 624, so the next draw mixes the seeded words before
 * one is handed out.
 */
#include "runtime/random.h"

#include <optional>
#include <string>

#include "platform/machine.h"
#include "platform/paths.h"
#include "runtime/ini.h"
#include "runtime/values.h"

namespace pelk {

void Mt19937::Seed(uint32_t seed) {
    state_[0] = seed | 1u;
    for (int i = 1; i < 624; ++i) state_[i] = state_[i - 1] * 69069u;
    index_ = 624;
}

void Mt19937::Regenerate() {
    constexpr uint32_t kUpper = 0x80000000u, kLower = 0x7FFFFFFFu, kMatrix = 0x9908B0DFu;
    for (int k = 0; k < 624; ++k) {
        // Works in place: for k = 623 the neighbour is word 0, already renewed in this pass, so
        // the loop must run upwards.
        uint32_t y = (state_[k] & kUpper) | (state_[(k + 1) % 624] & kLower);
        state_[k] = state_[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    index_ = 0;
}

uint32_t Mt19937::Next() {
    if (index_ > 624) Seed(kDefaultSeed);
    if (index_ >= 624) Regenerate();
    uint32_t y = state_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

uint32_t EngineScrambleSeed() {
    const std::string configDir = ConfigDirectory();
    if (configDir.empty()) return Mt19937::kDefaultSeed;
    std::string text;
    ReadSmallFile(configDir + "/Pelk/engine.ini", text);  // a missing file leaves the default seed
    std::optional<std::string> value = IniText::Parse(text).Get("Engine", "ScrambleSeed");
    int32_t seed;
    // A negative number is accepted and wraps: -1 seeds with 4294967295.
    if (value && ParseInt(*value, seed)) return static_cast<uint32_t>(seed);
    return Mt19937::kDefaultSeed;
}

}  // namespace pelk
