#include "runtime/random.h"

#include <fstream>
#include <string>

#include "platform/paths.h"
#include "runtime/text.h"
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
    std::ifstream in(ConfigDirectory() + "/Pelk/engine.ini");
    std::string line;
    bool inEngine = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == ';') continue;
        if (line[start] == '[') {
            size_t close = line.find(']', start);
            inEngine = close != std::string::npos && EqualNoCase(line.substr(start + 1, close - start - 1), "Engine");
            continue;
        }
        size_t eq = line.find('=');
        if (!inEngine || eq == std::string::npos) continue;
        std::string key = line.substr(start, eq - start);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (!EqualNoCase(key, "ScrambleSeed")) continue;
        std::string value = line.substr(eq + 1);
        size_t a = value.find_first_not_of(" \t"), b = value.find_last_not_of(" \t");
        int32_t seed;
        if (a != std::string::npos && ParseInt(value.substr(a, b - a + 1), seed)) return static_cast<uint32_t>(seed);
        break;
    }
    return Mt19937::kDefaultSeed;
}

}  // namespace pelk
