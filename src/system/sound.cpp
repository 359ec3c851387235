// The sound module: wave playback, the master volume and mute, and speech.
#include "system/sound.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/event.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/little_endian.h"
#include "runtime/module_table.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// The built-ins turn a wave file or spoken text into a Wave and hand it to the run's one Player,
// so a new sound ends the one before it. The player's thread writes the frames to the output
// device in pieces, or waits out their duration when there is none; stop_ and done_ carry the
// signals to and from that thread. Volume and mute go to a mixer that is opened at first use. All
// this state hangs on the run, so SoundInit must have stored it before a handler or a test seam
// asks for it.
constexpr size_t kMaxWaveFile = 256u << 20;

// Plays one wave at a time on its own thread; the thread holds its own reference to the samples, so
// whoever loaded them may let them go while they play.
class Player {
  public:
    // The thread uses this object and its events, and destroying a thread that is still joinable
    // ends the process, so it is joined first.
    ~Player() { Stop(); }

    void Start(std::shared_ptr<const Wave> wave, bool silent) {
        Stop();
        // Both events are manual and stay set after the last sound; left so, the new sound would
        // end at once and Wait would return early. The reset comes after Stop has joined the old
        // thread, which could otherwise miss its signal.
        stop_.Reset();
        done_.Reset();
        thread_ = std::thread([this, wave = std::move(wave), silent] {
            Play(*wave, silent);
            done_.Set();
        });
    }

    // Waits for the end of the sound; false when the abort event ended the wait (the sound is stopped).
    bool Wait(Event& abort) {
        // Nothing was started, or it was already joined, which counts as finished.
        if (!thread_.joinable()) return true;
        bool finished = WaitAny({&done_, &abort}, kWaitForever) == 0;
        Stop();
        return finished;
    }

    // A thread that ended by itself is still joinable and is collected here. The player's own
    // thread must not call this, as it would be joining itself.
    void Stop() {
        if (!thread_.joinable()) return;
        stop_.Set();
        thread_.join();
    }

  private:
    void Play(const Wave& wave, bool silent) {
        std::unique_ptr<PcmOutput> out = silent ? nullptr : PcmOutput::Open(wave.format);
        if (!out) {
            // The silent sink: the sound takes its time and is heard by nobody.
            WaitAny({&stop_}, static_cast<int64_t>(wave.DurationMs()));
            return;
        }
        const size_t frameBytes = wave.FrameBytes();
        const size_t total = wave.frames.size() / frameBytes;
        // stop_ is looked at between chunks, so a stop waits for at most the write in progress. At
        // 44100 Hz a chunk is 2206 frames; the added 1 keeps the step above zero at any rate.
        const size_t chunk = static_cast<size_t>(wave.format.rate) / 20 + 1;  // 50 ms
        for (size_t at = 0; at < total && !stop_.IsSet(); at += chunk) {
            size_t count = std::min(chunk, total - at);
            if (!out->Write(wave.frames.data() + at * frameBytes, count)) return;
        }
        out->Finish(stop_);
    }

    std::thread thread_;
    Event stop_{Event::Reset::Manual};
    Event done_{Event::Reset::Manual};
};

struct SoundState : ModuleState {
    Player player;
    std::unique_ptr<MasterMixer> mixer;
    bool mixerOpened = false;
    bool silent = false;

    // Opening is tried once and a null result is remembered too, so callers must test the pointer.
    MasterMixer* Mixer() {
        if (!mixerOpened) {
            mixer = OpenMasterMixer();
            mixerOpened = true;
        }
        return mixer.get();
    }
};

SoundState& State(Call& call) {
    return call.run.State<SoundState>(ModuleSlot::Sound);
}

const KeywordTable kSoundKeywords{{"sync", 0}, {"async", 1}};

int PlayHandler(Call& call) {
    bool async = true;
    if (call.HasArg(1)) {
        int mode = kSoundKeywords.Find(call.Arg(1));
        if (mode < 0) return call.Unrecognized(1);
        async = mode == 1;
    }
    SoundState& state = State(call);
    if (call.Arg(0).empty()) {
        state.player.Stop();  // no sound named: whatever plays is stopped
        return call.Succeed();
    }
    std::string file;
    auto wave = std::make_shared<Wave>();
    int error = 0;
    // Loading and parsing come before Start, so a bad file leaves the sound that is playing alone.
    if (!ReadWholeFile(ToOsPath(call.Arg(0)), file, error, kMaxWaveFile) || !ParseWave(file, *wave))
        return call.Fail(1, "Error loading sound file.");
    state.player.Start(std::move(wave), state.silent);
    if (!async) state.player.Wait(call.run.startup.abortEvent);
    return call.Succeed();
}

int GetVolumeHandler(Call& call) {
    uint32_t volume = 0;
    MasterMixer* mixer = State(call).Mixer();
    if (!mixer || !mixer->Volume(volume)) volume = 0;
    // Doubling, adding one and halving rounds to the nearest percent. Setting 50 stores 32767,
    // which reads back as 6553400 / 65535 = 99, then (99 + 1) / 2 = 50; plain division would give
    // 49.
    call.SetResultInt((static_cast<uint64_t>(volume) * 100 * 2 / 65535 + 1) / 2);
    return call.Succeed();
}

int SetVolumeHandler(Call& call) {
    int32_t percent;
    int code;
    if (!call.IntArg(0, percent, code)) return code;
    percent = std::clamp(percent, 0, 100);
    uint32_t volume = std::min<uint32_t>(static_cast<uint32_t>(percent * 65535 / 100), 65535);
    if (MasterMixer* mixer = State(call).Mixer()) mixer->SetVolume(volume);
    return call.Succeed();
}

int MuteHandler(Call& call) {
    if (MasterMixer* mixer = State(call).Mixer()) mixer->SetMuted(!IsFalse(call.Arg(0)));
    return call.Succeed();
}

int MutedHandler(Call& call) {
    bool muted = false;
    MasterMixer* mixer = State(call).Mixer();
    if (!mixer || !mixer->Muted(muted)) muted = false;
    call.SetResultBool(muted);
    return call.Succeed();
}

int SpeakHandler(Call& call) {
    std::vector<int16_t> samples;
    int rate = 0;
    Event& abort = call.run.startup.abortEvent;
    if (!SynthesizeSpeech(call.Arg(0), &abort, samples, rate)) {
        // Speech cut off by an abort is no error of the script, so no failure is reported.
        if (abort.IsSet()) return kContinue;
        return call.Fail(1, "TextToSpeech error.");
    }
    auto wave = std::make_shared<Wave>();
    wave->format = {1, rate, 16};
    wave->frames.assign(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
    SoundState& state = State(call);
    state.player.Start(std::move(wave), state.silent);
    state.player.Wait(abort);
    return call.Succeed();
}

const BuiltinEntry kSoundBuiltins[] = {
    {"sound.play", PlayHandler, 1, 2, 0},           {"sound.getvolume", GetVolumeHandler, 0, 0, 0},
    {"sound.setvolume", SetVolumeHandler, 1, 1, 0}, {"sound.mute", MuteHandler, 1, 1, 0},
    {"sound.muted", MutedHandler, 0, 0, 0},         {"sound.speak", SpeakHandler, 1, 1, 0},
};

void SoundInit(RunContext& run) {
    run.SetState(ModuleSlot::Sound, std::make_unique<SoundState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Sound, kSoundBuiltins, SoundInit}));

}  // namespace

// Walks the chunks, each an id and a size of four bytes followed by a body, and ends at the first
// "data". On false the wave may already hold a format.
bool ParseWave(std::string_view file, Wave& wave) {
    if (file.size() < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE") return false;
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        std::string_view id = file.substr(at, 4);
        uint64_t size = LoadLe32(file.data() + at + 4);
        size_t body = at + 8;
        uint64_t available = file.size() - body;
        if (id == "fmt ") {
            if (size < 16 || size > available) return false;
            uint32_t tag = LoadLe16(file.data() + body);
            if (tag == 0xFFFE) {
                if (size < 40 || LoadLe16(file.data() + body + 24) != 1)
                    return false;  // the sub-format's first word
            } else if (tag != 1) {
                return false;
            }
            wave.format.channels = static_cast<int>(LoadLe16(file.data() + body + 2));
            wave.format.rate = static_cast<int>(LoadLe32(file.data() + body + 4));
            wave.format.bits = static_cast<int>(LoadLe16(file.data() + body + 14));
            uint32_t blockAlign = LoadLe16(file.data() + body + 12);
            const int bits = wave.format.bits;
            // These limits keep the rate and the frame size above zero, which DurationMs and the
            // player divide by. The block size must agree with the rest: 16-bit stereo needs 2 *
            // 16 / 8 = 4.
            if (wave.format.channels < 1 || wave.format.channels > 8 || wave.format.rate < 1000 ||
                wave.format.rate > 384000 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
                blockAlign != wave.FrameBytes())
                return false;
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return false;
            // A file cut short still plays what it holds.
            uint64_t length = std::min(size, available);
            // Drops a partial last frame: 10 bytes of 4-byte frames become 8.
            length -= length % wave.FrameBytes();
            wave.frames.assign(file.substr(body, static_cast<size_t>(length)));
            return true;
        }
        if (size > available) return false;
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a body of 5
        // bytes at 20 puts the next chunk at 26.
        at = body + static_cast<size_t>(size) + (size & 1);
    }
    return false;
}

std::string EncodeWave16(const std::vector<int16_t>& samples, int rate) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    // The size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format chunk and
    // 8 for the data header make 36. With 100 samples it is 236, and the file has 244 bytes.
    AppendLe32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    AppendLe32(out, 16);
    AppendLe16(out, 1);
    AppendLe16(out, 1);
    AppendLe32(out, static_cast<uint32_t>(rate));
    AppendLe32(out, static_cast<uint32_t>(rate) * 2);
    AppendLe16(out, 2);
    AppendLe16(out, 16);
    out += "data";
    AppendLe32(out, dataBytes);
    for (int16_t s : samples) AppendLe16(out, static_cast<uint16_t>(s));
    return out;
}

void SetSoundMixer(RunContext& run, std::unique_ptr<MasterMixer> mixer) {
    SoundState& state = run.State<SoundState>(ModuleSlot::Sound);
    state.mixer = std::move(mixer);
    // Set for a null mixer as well, or Mixer() would open the machine's own in its place.
    state.mixerOpened = true;
}

void UseSilentSink(RunContext& run) {
    // Start copies the flag, so a sound already playing keeps its device.
    run.State<SoundState>(ModuleSlot::Sound).silent = true;
}

}  // namespace pelk
