#pragma once
// The engine's one random generator: MT19937 with the seeding of its 1998 reference (s | 1, then each
// word the previous times 69069), not std::mt19937's.
#include <cstdint>

namespace pelk {

class Mt19937 {
public:
    static constexpr uint32_t kDefaultSeed = 4357;
    void Seed(uint32_t seed);
    uint32_t Next();

private:
    void Regenerate();
    uint32_t state_[624];
    int index_ = 625;  // past the end and never seeded: the first output seeds with kDefaultSeed
};

class Run;

// The scrambling seed: the key ScrambleSeed of section [Engine] in the engine's own settings file
// (Pelk/engine.ini in the configuration directory), 4357 when it is not set.
uint32_t EngineScrambleSeed();

}  // namespace pelk
