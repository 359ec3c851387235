#include "platform/audio.h"

#include <alsa/asoundlib.h>
#include <espeak-ng/espeak_ng.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/event.h"

namespace pelk {

namespace {

// ALSA reports missing cards on standard error; the engine's silent sink is the answer to that.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaOnce() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
}

class AlsaOutput : public PcmOutput {
  public:
    AlsaOutput(snd_pcm_t* pcm, size_t frameBytes) : pcm_(pcm), frameBytes_(frameBytes) {}
    ~AlsaOutput() override { snd_pcm_close(pcm_); }

    bool Write(const void* frames, size_t count) override {
        const char* p = static_cast<const char*>(frames);
        while (count > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, count);
            if (n == -EAGAIN) continue;
            if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0 ? 0 : n;
            if (n < 0) return false;
            p += static_cast<size_t>(n) * frameBytes_;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    void Finish(Event& stop) override {
        for (;;) {
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm_, &delay) != 0 || delay <= 0 ||
                snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING)
                break;
            if (WaitAny({&stop}, 20) == 0) {
                snd_pcm_drop(pcm_);
                return;
            }
        }
        snd_pcm_drain(pcm_);
    }

  private:
    snd_pcm_t* pcm_;
    size_t frameBytes_;
};

class AlsaMixer : public MasterMixer {
  public:
    AlsaMixer(snd_mixer_t* mixer, snd_mixer_elem_t* elem) : mixer_(mixer), elem_(elem) {
        snd_mixer_selem_get_playback_volume_range(elem_, &min_, &max_);
    }
    ~AlsaMixer() override { snd_mixer_close(mixer_); }

    bool Volume(uint32_t& value) override {
        snd_mixer_handle_events(mixer_);
        long raw = 0;
        if (max_ <= min_ || snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &raw) != 0)
            return false;
        value = static_cast<uint32_t>(((raw - min_) * 65535 + (max_ - min_) / 2) / (max_ - min_));
        return true;
    }
    bool SetVolume(uint32_t value) override {
        if (max_ <= min_) return false;
        long raw = min_ + static_cast<long>((static_cast<int64_t>(value) * (max_ - min_) + 32767) / 65535);
        return snd_mixer_selem_set_playback_volume_all(elem_, raw) == 0;
    }
    bool Muted(bool& muted) override {
        snd_mixer_handle_events(mixer_);
        int on = 1;
        if (!snd_mixer_selem_has_playback_switch(elem_) ||
            snd_mixer_selem_get_playback_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on) != 0)
            return false;
        muted = on == 0;
        return true;
    }
    bool SetMuted(bool muted) override {
        return snd_mixer_selem_has_playback_switch(elem_) &&
               snd_mixer_selem_set_playback_switch_all(elem_, muted ? 0 : 1) == 0;
    }

  private:
    snd_mixer_t* mixer_;
    snd_mixer_elem_t* elem_;
    long min_ = 0, max_ = 0;
};

std::mutex speechMutex;
bool speechReady = false;
int speechRate = 0;

struct SpeechSink {
    std::vector<int16_t>* samples;
    Event* abort;
};

int SpeechCallback(short* wav, int count, espeak_EVENT* events) {
    SpeechSink* sink = static_cast<SpeechSink*>(events ? events->user_data : nullptr);
    if (!sink) return 0;
    if (wav && count > 0) sink->samples->insert(sink->samples->end(), wav, wav + count);
    return sink->abort && sink->abort->IsSet() ? 1 : 0;
}

}  // namespace

std::unique_ptr<PcmOutput> PcmOutput::Open(const PcmFormat& format) {
    SilenceAlsaOnce();
    snd_pcm_format_t pcmFormat;
    switch (format.bits) {
        case 8:
            pcmFormat = SND_PCM_FORMAT_U8;
            break;
        case 16:
            pcmFormat = SND_PCM_FORMAT_S16_LE;
            break;
        case 24:
            pcmFormat = SND_PCM_FORMAT_S24_3LE;
            break;
        case 32:
            pcmFormat = SND_PCM_FORMAT_S32_LE;
            break;
        default:
            return nullptr;
    }
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) != 0) return nullptr;
    if (snd_pcm_set_params(pcm, pcmFormat, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(format.channels), static_cast<unsigned>(format.rate), 1,
                           200000) != 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaOutput>(pcm, static_cast<size_t>(format.channels * format.bits / 8));
}

std::unique_ptr<MasterMixer> OpenMasterMixer() {
    SilenceAlsaOnce();
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) != 0) return nullptr;
    if (snd_mixer_attach(mixer, "default") != 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) != 0 ||
        snd_mixer_load(mixer) != 0) {
        snd_mixer_close(mixer);
        return nullptr;
    }
    for (const char* name : {"Master", "Speaker", "PCM"}) {
        snd_mixer_selem_id_t* id;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, name);
        snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
        if (elem && snd_mixer_selem_has_playback_volume(elem))
            return std::make_unique<AlsaMixer>(mixer, elem);
    }
    snd_mixer_close(mixer);
    return nullptr;
}

bool SynthesizeSpeech(std::string_view text, Event* abort, std::vector<int16_t>& samples, int& rate) {
    std::lock_guard<std::mutex> lock(speechMutex);
    if (!speechReady) {
        espeak_ng_InitializePath(nullptr);
        if (espeak_ng_Initialize(nullptr) != ENS_OK) return false;
        if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) return false;
        if (espeak_ng_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE) != ENS_OK) return false;
        espeak_SetSynthCallback(SpeechCallback);
        speechRate = espeak_ng_GetSampleRate();
        speechReady = true;
    }
    samples.clear();
    SpeechSink sink{&samples, abort};
    std::string copy(text);  // espeak reads up to the terminator
    espeak_ERROR rc =
        espeak_Synth(copy.c_str(), copy.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_AUTO, nullptr, &sink);
    rate = speechRate;
    if (rc != EE_OK) return false;
    return !(abort && abort->IsSet());
}

}  // namespace pelk
