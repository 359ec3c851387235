/*
 * Plays PCM, controls a card's volume and mute, and renders speech into a sample buffer instead of
 * to a device. Library calls go through tables of function pointers that are loaded on demand.
 * PcmOutput::Open and OpenMasterMixer load the ALSA table, open a handle and pass it to an object
 * whose destructor closes it; if a step fails before that, they close it themselves. Speech uses
 * one engine for the whole process, set up on first use and guarded by speechMutex, and its
 * samples arrive through SpeechCallback.
 */
#include "platform/audio.h"

#include <alsa/asoundlib.h>
#include <espeak-ng/espeak_ng.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/lazy_library.h"

namespace pelk {

namespace {

// clang-format off
#define PELK_ALSA_FUNCTIONS(X) \
    X(snd_lib_error_set_handler) X(snd_pcm_open) X(snd_pcm_set_params) X(snd_pcm_close) \
    X(snd_pcm_writei) X(snd_pcm_recover) X(snd_pcm_delay) X(snd_pcm_state) X(snd_pcm_drop) \
    X(snd_pcm_drain) X(snd_mixer_open) X(snd_mixer_attach) X(snd_mixer_load) X(snd_mixer_close) \
    X(snd_mixer_handle_events) X(snd_mixer_find_selem) X(snd_mixer_selem_register) \
    X(snd_mixer_selem_id_sizeof) X(snd_mixer_selem_id_set_index) X(snd_mixer_selem_id_set_name) \
    X(snd_mixer_selem_has_playback_volume) X(snd_mixer_selem_get_playback_volume_range) \
    X(snd_mixer_selem_get_playback_volume) X(snd_mixer_selem_set_playback_volume_all) \
    X(snd_mixer_selem_has_playback_switch) X(snd_mixer_selem_get_playback_switch) \
    X(snd_mixer_selem_set_playback_switch_all)
// clang-format on
PELK_LIBRARY_TABLE(AlsaApi, PELK_ALSA_FUNCTIONS);

// clang-format off
#define PELK_ESPEAK_FUNCTIONS(X) \
    X(espeak_ng_InitializePath) X(espeak_ng_Initialize) X(espeak_ng_InitializeOutput) \
    X(espeak_ng_SetVoiceByName) X(espeak_ng_GetSampleRate) X(espeak_SetSynthCallback) X(espeak_Synth)
// clang-format on
PELK_LIBRARY_TABLE(EspeakApi, PELK_ESPEAK_FUNCTIONS);

// Without the library there is no device: sound goes to the silent sink and the mixer reads as absent.
LazyLibrary<AlsaApi> alsaLibrary("libasound.so.2");
// When it cannot be loaded, SynthesizeSpeech returns false before touching its outputs.
LazyLibrary<EspeakApi> espeakLibrary("libespeak-ng.so.1");

// ALSA reports missing cards on standard error; the engine's silent sink is the answer to that.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The library's table, with its error reports silenced; null when it cannot be loaded.
const AlsaApi* LoadAlsa() {
    static std::once_flag once;
    const AlsaApi* alsa = alsaLibrary.Load();
    // The flag is used up only after a successful load. Both users of ALSA get their table here,
    // so the handler is in place before they open anything.
    if (alsa) std::call_once(once, [alsa] { alsa->snd_lib_error_set_handler(QuietAlsa); });
    return alsa;
}

// Owns pcm_ and closes it; the function table is only referenced and has to outlive the object.
class AlsaOutput : public PcmOutput {
  public:
    AlsaOutput(const AlsaApi& alsa, snd_pcm_t* pcm, size_t frameBytes)
        : alsa_(alsa), pcm_(pcm), frameBytes_(frameBytes) {}
    ~AlsaOutput() override { alsa_.snd_pcm_close(pcm_); }

    bool Write(const void* frames, size_t count) override {
        const char* p = static_cast<const char*>(frames);
        while (count > 0) {
            // The device may take fewer frames than offered, so the loop advances by what it took.
            // With 16-bit stereo a frame is 4 bytes, and 100 accepted frames move p by 400.
            snd_pcm_sframes_t n = alsa_.snd_pcm_writei(pcm_, p, count);
            if (n == -EAGAIN) continue;
            // A recovered underrun or suspend counts as zero frames written, so the same data is
            // offered again. An error that recovery cannot handle stays negative and ends the
            // write.
            if (n < 0) n = alsa_.snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0 ? 0 : n;
            if (n < 0) return false;
            p += static_cast<size_t>(n) * frameBytes_;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    void Finish(Event& stop) override {
        // Polls every 20 ms so that stop is noticed while sound is still queued. The loop ends
        // when nothing is left or the stream is not running. A sound too short to fill the buffer
        // may not have started yet; the drain below starts it and waits for it.
        for (;;) {
            snd_pcm_sframes_t delay = 0;
            if (alsa_.snd_pcm_delay(pcm_, &delay) != 0 || delay <= 0 ||
                alsa_.snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING)
                break;
            // 0 is the index of stop in the list; a timeout gives another value and the loop goes
            // on.
            if (WaitAny({&stop}, 20) == 0) {
                alsa_.snd_pcm_drop(pcm_);
                return;
            }
        }
        alsa_.snd_pcm_drain(pcm_);
    }

  private:
    const AlsaApi& alsa_;
    snd_pcm_t* pcm_;
    size_t frameBytes_;
};

// Owns mixer_, and elem_ belongs to that mixer, so it is valid only until the destructor closes
// it. The volume range is read once; if that fails, both limits stay 0 and the volume methods
// return false.
class AlsaMixer : public MasterMixer {
  public:
    AlsaMixer(const AlsaApi& alsa, snd_mixer_t* mixer, snd_mixer_elem_t* elem)
        : alsa_(alsa), mixer_(mixer), elem_(elem) {
        alsa_.snd_mixer_selem_get_playback_volume_range(elem_, &min_, &max_);
    }
    ~AlsaMixer() override { alsa_.snd_mixer_close(mixer_); }

    bool Volume(uint32_t& value) override {
        // The library keeps the element's values cached; handling pending events first picks up
        // changes made by other programs.
        alsa_.snd_mixer_handle_events(mixer_);
        long raw = 0;
        if (max_ <= min_ ||
            alsa_.snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &raw) != 0)
            return false;
        // Scales to 0 to 65,535, adding half the divisor to round to nearest. In a range of 0 to
        // 100, raw 50 gives (3276750 + 50) / 100 = 32768, which SetVolume maps back to 50.
        value = static_cast<uint32_t>(((raw - min_) * 65535 + (max_ - min_) / 2) / (max_ - min_));
        return true;
    }
    bool SetVolume(uint32_t value) override {
        if (max_ <= min_) return false;
        // The inverse, rounded with 32767, half of 65,535. The value is not clamped here, so one
        // above 65,535 would land beyond max_.
        long raw = min_ + static_cast<long>((static_cast<int64_t>(value) * (max_ - min_) + 32767) / 65535);
        return alsa_.snd_mixer_selem_set_playback_volume_all(elem_, raw) == 0;
    }
    bool Muted(bool& muted) override {
        alsa_.snd_mixer_handle_events(mixer_);
        int on = 1;
        if (!alsa_.snd_mixer_selem_has_playback_switch(elem_) ||
            alsa_.snd_mixer_selem_get_playback_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on) != 0)
            return false;
        // The switch is 1 while sound passes, so muted is its opposite. A control without a switch
        // returns false and leaves muted unchanged.
        muted = on == 0;
        return true;
    }
    bool SetMuted(bool muted) override {
        return alsa_.snd_mixer_selem_has_playback_switch(elem_) &&
               alsa_.snd_mixer_selem_set_playback_switch_all(elem_, muted ? 0 : 1) == 0;
    }

  private:
    const AlsaApi& alsa_;
    snd_mixer_t* mixer_;
    snd_mixer_elem_t* elem_;
    long min_ = 0, max_ = 0;
};

// Held through setup and synthesis, because the engine and its callback are process-wide: one text
// is spoken at a time.
std::mutex speechMutex;
bool speechReady = false;
int speechRate = 0;

// Handed to the callback as user data. It points at the caller's objects and lives on
// SynthesizeSpeech's stack.
struct SpeechSink {
    std::vector<int16_t>* samples;
    Event* abort;
};

// Appends each block of samples as it arrives. Returning 1 tells espeak to stop, so an abort takes
// effect between blocks; wav is null when there is no sound to add.
int SpeechCallback(short* wav, int count, espeak_EVENT* events) {
    SpeechSink* sink = static_cast<SpeechSink*>(events ? events->user_data : nullptr);
    if (!sink) return 0;
    if (wav && count > 0) sink->samples->insert(sink->samples->end(), wav, wav + count);
    return sink->abort && sink->abort->IsSet() ? 1 : 0;
}

}  // namespace

std::unique_ptr<PcmOutput> PcmOutput::Open(const PcmFormat& format) {
    const AlsaApi* alsa = LoadAlsa();
    if (!alsa) return nullptr;
    snd_pcm_format_t pcmFormat;
    switch (format.bits) {
        case 8:
            pcmFormat = SND_PCM_FORMAT_U8;
            break;
        case 16:
            pcmFormat = SND_PCM_FORMAT_S16_LE;
            break;
        case 24:
            // The packed form with 3 bytes per sample, matching the frame size computed below: 2 *
            // 24 / 8 = 6 bytes for stereo.
            pcmFormat = SND_PCM_FORMAT_S24_3LE;
            break;
        case 32:
            pcmFormat = SND_PCM_FORMAT_S32_LE;
            break;
        default:
            return nullptr;
    }
    snd_pcm_t* pcm = nullptr;
    if (alsa->snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) != 0) return nullptr;
    // The last two arguments allow the library to resample when the card lacks this rate, and ask
    // for a latency of 200,000 microseconds, 0.2 seconds.
    if (alsa->snd_pcm_set_params(pcm, pcmFormat, SND_PCM_ACCESS_RW_INTERLEAVED,
                                 static_cast<unsigned>(format.channels), static_cast<unsigned>(format.rate),
                                 1, 200000) != 0) {
        alsa->snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaOutput>(*alsa, pcm, static_cast<size_t>(format.channels * format.bits / 8));
}

std::unique_ptr<MasterMixer> OpenMasterMixer() {
    const AlsaApi* alsa = LoadAlsa();
    if (!alsa) return nullptr;
    snd_mixer_t* mixer = nullptr;
    if (alsa->snd_mixer_open(&mixer, 0) != 0) return nullptr;
    if (alsa->snd_mixer_attach(mixer, "default") != 0 ||
        alsa->snd_mixer_selem_register(mixer, nullptr, nullptr) != 0 || alsa->snd_mixer_load(mixer) != 0) {
        alsa->snd_mixer_close(mixer);
        return nullptr;
    }
    // The id's size is known to the library only (its alloca macro would call it directly).
    std::vector<char> idMemory(alsa->snd_mixer_selem_id_sizeof());
    auto* id = reinterpret_cast<snd_mixer_selem_id_t*>(idMemory.data());
    // Tried in order of preference; the first control with a playback volume is used. From then on
    // AlsaMixer owns the mixer, so only the path where no name matches closes it here.
    for (const char* name : {"Master", "Speaker", "PCM"}) {
        std::fill(idMemory.begin(), idMemory.end(), 0);
        alsa->snd_mixer_selem_id_set_index(id, 0);
        alsa->snd_mixer_selem_id_set_name(id, name);
        snd_mixer_elem_t* elem = alsa->snd_mixer_find_selem(mixer, id);
        if (elem && alsa->snd_mixer_selem_has_playback_volume(elem))
            return std::make_unique<AlsaMixer>(*alsa, mixer, elem);
    }
    alsa->snd_mixer_close(mixer);
    return nullptr;
}

bool SynthesizeSpeech(std::string_view text, Event* abort, std::vector<int16_t>& samples, int& rate) {
    const EspeakApi* espeak = espeakLibrary.Load();
    if (!espeak) return false;
    std::lock_guard<std::mutex> lock(speechMutex);
    if (!speechReady) {
        espeak->espeak_ng_InitializePath(nullptr);
        if (espeak->espeak_ng_Initialize(nullptr) != ENS_OK) return false;
        // In synchronous mode espeak_Synth returns after the callback has had its samples, which
        // is what allows the sink to be a local variable.
        if (espeak->espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) return false;
        if (espeak->espeak_ng_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE) != ENS_OK) return false;
        espeak->espeak_SetSynthCallback(SpeechCallback);
        speechRate = espeak->espeak_ng_GetSampleRate();
        // Set last, so a setup that failed part way is run again from the start on the next call.
        speechReady = true;
    }
    samples.clear();
    SpeechSink sink{&samples, abort};
    std::string copy(text);  // espeak reads up to the terminator
    espeak_ERROR rc = espeak->espeak_Synth(copy.c_str(), copy.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_AUTO, nullptr, &sink);
    rate = speechRate;
    if (rc != EE_OK) return false;
    // Stopping from the callback need not show up as an error, so abort is checked again. samples
    // may then hold the part spoken so far.
    return !(abort && abort->IsSet());
}

}  // namespace pelk
