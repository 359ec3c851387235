#pragma once
// Sound output and the master mixer through ALSA, and speech synthesis through espeak-ng; each library
// is loaded at its first use, and a missing one reads as a missing device or a failed synthesis.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace pelk {

class Event;

struct PcmFormat {
    int channels = 1;
    int rate = 22050;
    int bits = 16;  // 8 (unsigned), 16, 24 (packed) or 32, little-endian
};

// The default playback device; Open gives null when there is none (no card, no server).
class PcmOutput {
  public:
    static std::unique_ptr<PcmOutput> Open(const PcmFormat& format);
    virtual ~PcmOutput() = default;
    // Plays interleaved frames; blocks while the device's buffer is full. False when the device failed.
    virtual bool Write(const void* frames, size_t count) = 0;
    // Waits until what was written has been heard, or drops it at once when `stop` is set.
    virtual void Finish(Event& stop) = 0;
};

// The master volume (0 to 65,535 whatever the device's own range) and mute of the first card.
class MasterMixer {
  public:
    virtual ~MasterMixer() = default;
    virtual bool Volume(uint32_t& value) = 0;
    virtual bool SetVolume(uint32_t value) = 0;
    virtual bool Muted(bool& muted) = 0;
    virtual bool SetMuted(bool muted) = 0;
};
// Null when there is no card with a master control.
std::unique_ptr<MasterMixer> OpenMasterMixer();

// Speaks text into 16-bit mono samples at `rate`; the text is data, never a command. Ends early (false)
// when `abort` is set.
bool SynthesizeSpeech(std::string_view text, Event* abort, std::vector<int16_t>& samples, int& rate);

}  // namespace pelk
