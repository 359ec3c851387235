#pragma once
// What the sound module offers other code: the wave reader, and the seams tests use to replace the
// machine's mixer and output device.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.h"

namespace pelk {

class RunContext;

struct Wave {
    PcmFormat format;
    std::string frames;  // interleaved sample bytes, a whole number of frames
    size_t FrameBytes() const { return static_cast<size_t>(format.channels * format.bits / 8); }
    uint64_t DurationMs() const {
        return FrameBytes() ? frames.size() / FrameBytes() * 1000 / static_cast<uint64_t>(format.rate) : 0;
    }
};

// RIFF PCM (and extensible PCM) files with 8, 16, 24 or 32 bits per sample; false for anything else.
bool ParseWave(std::string_view file, Wave& wave);
// The RIFF PCM file for 16-bit mono samples.
std::string EncodeWave16(const std::vector<int16_t>& samples, int rate);

// Replaces the run's mixer (null: no card).
void SetSoundMixer(RunContext& run, std::unique_ptr<MasterMixer> mixer);
// Makes every sound of the run play to the silent sink, whatever devices exist.
void UseSilentSink(RunContext& run);

}  // namespace pelk
