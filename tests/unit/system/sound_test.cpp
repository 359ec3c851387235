/*
 * Tests the sound.* builtins and the wave and speech functions below them without needing a sound
 * card. Mixer calls go to a FakeMixer handed to the run, and playback goes to a silent sink that
 * still takes as long as the sound, so TickMs can tell waiting calls from those that return at
 * once. Input files are made by Tone and then cut or patched at known header offsets for the
 * failure cases. The speech tests judge length and loudness by wide bounds and not by exact
 * samples.
 */
#include "system/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/audio.h"
#include "platform/clock.h"
#include "runtime/program.h"
#include "runtime/values.h"
#include "support/test_run.h"
#include "support/scratch_dir.h"

namespace pelk::test {
namespace {

// Keeps the volume in a variable of the test, which can then check the raw value after the mixer
// itself has been moved into the run. That variable has to stay alive for as long as the mixer is
// called.
class FakeMixer : public MasterMixer {
  public:
    explicit FakeMixer(uint32_t* volume) : volume_(volume) {}
    // The comma expression assigns first and then yields true, so each of these calls reports
    // success.
    bool Volume(uint32_t& value) override { return value = *volume_, true; }
    bool SetVolume(uint32_t value) override { return *volume_ = value, true; }
    bool Muted(bool& muted) override { return muted = muted_, true; }
    bool SetMuted(bool muted) override { return muted_ = muted, true; }

  private:
    uint32_t* volume_;
    bool muted_ = false;
};

// Makes a mono 16-bit sine wave with rate * ms / 1000 samples, for example 3200 for 400 ms at
// 8000. The cast to size_t comes before the multiplication, so the product is not computed in int.
std::string Tone(int ms, int rate = 8000) {
    std::vector<int16_t> samples(static_cast<size_t>(rate) * ms / 1000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
    return EncodeWave16(samples, rate);
}

TEST(SoundTest, VolumeIsScaledAndClampedThroughTheMixer) {
    TestRun t;
    uint32_t raw = 12345;
    SetSoundMixer(t.run(), std::make_unique<FakeMixer>(&raw));
    // Percentages are clamped to 0 to 100 and scaled to 65535 with the fraction dropped: 50 gives
    // 32767.5, stored as 32767. Reading back has to round, since 32767 is 49.999 percent and must
    // still be shown as 50.
    struct Case {
        const char* percent;
        uint32_t raw;
        const char* readBack;
    } cases[] = {
        {"150", 65535, "100"}, {"-5", 0, "0"}, {"50", 32767, "50"}, {"1", 655, "1"}, {"99", 64879, "99"}};
    for (const Case& c : cases) {
        ASSERT_EQ(t.Invoke("sound.setvolume", {c.percent}), kContinue);
        EXPECT_EQ(raw, c.raw) << c.percent;
        ASSERT_EQ(t.Invoke("sound.getvolume"), kContinue);
        EXPECT_EQ(t.result(), c.readBack) << c.percent;
    }
    EXPECT_EQ(t.Invoke("sound.setvolume", {"loud"}), kSyntaxError);
    for (const char* flag : {"1", "true", "0", "false", ""}) {
        ASSERT_EQ(t.Invoke("sound.mute", {flag}), kContinue);
        ASSERT_EQ(t.Invoke("sound.muted"), kContinue);
        // The expected state comes from IsFalse, so sound.mute is held to the same idea of a false
        // value that the runtime uses elsewhere.
        EXPECT_EQ(t.result(), IsFalse(flag) ? "0" : "1") << flag;
    }
}

TEST(SoundTest, NoCardGivesTheSilentAnswers) {
    TestRun t;
    // A null mixer means no card: setting volume or mute still succeeds but has no effect, and
    // both queries answer 0.
    SetSoundMixer(t.run(), nullptr);
    ASSERT_EQ(t.Invoke("sound.setvolume", {"80"}), kContinue);
    ASSERT_EQ(t.Invoke("sound.getvolume"), kContinue);
    EXPECT_EQ(t.result(), "0");
    ASSERT_EQ(t.Invoke("sound.mute", {"1"}), kContinue);
    ASSERT_EQ(t.Invoke("sound.muted"), kContinue);
    EXPECT_EQ(t.result(), "0");
}

TEST(SoundTest, SyncPlayToTheSilentSinkTakesTheSoundsDuration) {
    ScratchDir dir;
    dir.Write("tone.wav", Tone(400));
    TestRun t;
    UseSilentSink(t.run());
    uint64_t start = TickMs();
    ASSERT_EQ(t.Invoke("sound.play", {dir.File("tone.wav"), "sync"}), kContinue);
    uint64_t elapsed = TickMs() - start;
    // The tone lasts 400 ms, and 50 ms are allowed for timer differences. The upper bound is only
    // there to catch a call that hangs.
    EXPECT_GE(elapsed, 350u);
    EXPECT_LT(elapsed, 10000u);
    start = TickMs();
    ASSERT_EQ(t.Invoke("sound.play", {dir.File("tone.wav")}), kContinue);  // async returns at once
    EXPECT_LT(TickMs() - start, 350u);
    EXPECT_EQ(t.run().error.code, 0);
}

TEST(SoundTest, AbortEndsASyncPlay) {
    ScratchDir dir;
    dir.Write("long.wav", Tone(20000));
    TestRun t;
    UseSilentSink(t.run());
    // The play call blocks this thread, so the abort has to come from another one, 100 ms into a
    // sound of 20 seconds. Ending within 10 seconds is possible only if the abort cut it short.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        t.run().startup.abortEvent.Set();
    });
    uint64_t start = TickMs();
    t.Invoke("sound.play", {dir.File("long.wav"), "sync"});
    // The thread uses the run by reference, so it must be joined before the run is destroyed.
    stopper.join();
    EXPECT_LT(TickMs() - start, 10000u);
}

TEST(SoundTest, BadFilesAndModesAreReported) {
    ScratchDir dir;
    std::string good = Tone(50);
    std::string badFormat = good;
    badFormat[20] = 3;  // IEEE float samples
    // The first 36 bytes are the 12-byte RIFF header and the 24-byte format chunk, which leaves a
    // valid format with no data chunk after it.
    std::string noData = good.substr(0, 36);
    dir.Write("float.wav", badFormat);
    dir.Write("nodata.wav", noData);
    dir.Write("text.wav", "hello");
    TestRun t;
    UseSilentSink(t.run());
    for (const char* name : {"float.wav", "nodata.wav", "text.wav", "missing.wav"}) {
        EXPECT_EQ(t.Invoke("sound.play", {dir.File(name)}), kProgramError) << name;
        EXPECT_NE(t.errorText().find("Error loading sound file."), std::string::npos);
    }
    dir.Write("good.wav", good);
    // The file is a good one here, so the unknown mode is the only possible cause of the syntax
    // error.
    EXPECT_EQ(t.Invoke("sound.play", {dir.File("good.wav"), "later"}), kSyntaxError);
}

TEST(WaveTest, ParserTakesPcmAndRejectsDamage) {
    std::string good = Tone(100);
    Wave wave;
    ASSERT_TRUE(ParseWave(good, wave));
    EXPECT_EQ(wave.format.rate, 8000);
    EXPECT_EQ(wave.format.channels, 1);
    EXPECT_EQ(wave.DurationMs(), 100u);
    // A file cut inside its data plays the whole frames it holds.
    ASSERT_TRUE(ParseWave(good.substr(0, good.size() - 101), wave));
    // Cutting 101 bytes leaves an odd number of data bytes, 1499 of 1600. The parser must drop the
    // half sample at the end, because a mono 16-bit frame is two bytes.
    EXPECT_EQ(wave.frames.size() % 2, 0u);
    // Every shorter prefix of the header and every damaged size is refused or read within bounds.
    for (size_t n = 0; n < 44; ++n) EXPECT_FALSE(ParseWave(good.substr(0, n), wave)) << n;
    std::string hugeChunk = good;
    // Bytes 16 to 19 hold the size of the format chunk, low byte first, and now read 2147483647.
    // Adding that to an offset in signed 32-bit arithmetic would overflow, so the parser must
    // compare it with what the file really holds.
    hugeChunk[16] = '\xff', hugeChunk[17] = '\xff', hugeChunk[18] = '\xff', hugeChunk[19] = '\x7f';
    EXPECT_FALSE(ParseWave(hugeChunk, wave));
    std::string zeroChannels = good;
    // Byte 22 is the low byte of the channel count. Zero channels would make the frame size zero,
    // which cannot serve as a divisor.
    zeroChannels[22] = 0;
    EXPECT_FALSE(ParseWave(zeroChannels, wave));
}

double Rms(const std::string& frames) {
    double sum = 0;
    size_t n = frames.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        // Joins two bytes, low one first, into a signed sample: 0x18 and 0xFC give 0xFC18, which
        // is -1000. Without the uint8_t casts a low byte of 0x80 or more would be sign-extended
        // and spoil the high byte.
        int16_t s = static_cast<int16_t>(static_cast<uint8_t>(frames[2 * i]) |
                                         (static_cast<uint8_t>(frames[2 * i + 1]) << 8));
        sum += double(s) * s;
    }
    // Empty input gives 0 and avoids a division by zero.
    return n ? std::sqrt(sum / n) : 0;
}

TEST(SpeechTest, SpeechBecomesAWaveOfPlausibleLengthAndLevel) {
    ScratchDir dir;
    std::vector<int16_t> samples;
    int rate = 0;
    ASSERT_TRUE(SynthesizeSpeech("hello world", nullptr, samples, rate));
    ASSERT_GT(rate, 0);
    // The short sentence is saved before the next call because samples and rate are used again for
    // the long one.
    dir.Write("short.wav", EncodeWave16(samples, rate));
    ASSERT_TRUE(SynthesizeSpeech("hello world, this sentence is a good deal longer than the first", nullptr,
                                 samples, rate));
    dir.Write("long.wav", EncodeWave16(samples, rate));

    Wave shortWave, longWave;
    ASSERT_TRUE(ParseWave(dir.Read("short.wav"), shortWave));
    ASSERT_TRUE(ParseWave(dir.Read("long.wav"), longWave));
    EXPECT_GT(shortWave.DurationMs(), 400u);
    EXPECT_LT(shortWave.DurationMs(), 4000u);
    EXPECT_GT(longWave.DurationMs(), 2 * shortWave.DurationMs());
    // The lower bound catches a nearly silent result, the upper one a signal pressed against the
    // 16-bit limit of 32767.
    EXPECT_GT(Rms(shortWave.frames), 300.0);
    EXPECT_LT(Rms(shortWave.frames), 20000.0);
    // Shell syntax in the text is spoken, never run.
    ASSERT_TRUE(SynthesizeSpeech("$(touch " + dir.File("ran") + ")", nullptr, samples, rate));
    EXPECT_FALSE(std::filesystem::exists(dir.File("ran")));
}

TEST(SpeechTest, SpeakPlaysToTheSilentSink) {
    TestRun t;
    UseSilentSink(t.run());
    uint64_t start = TickMs();
    ASSERT_EQ(t.Invoke("sound.speak", {"one two three"}), kContinue);
    EXPECT_GE(TickMs() - start, 300u);  // it waited for the words
    EXPECT_EQ(t.run().error.code, 0);
}

}  // namespace
}  // namespace pelk::test
