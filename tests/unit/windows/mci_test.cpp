// The media command interpreter on the silent sink, which takes a sound's real time.
#include "windows/mci.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/event.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"
#include "system/sound.h"

namespace pelk {
namespace {

class MciTest : public test::ScratchTest {
  protected:
    void SetUp() override {
        // 200 ms at 8,000 samples a second.
        wave_ = Write("ding.wav", EncodeWave16(std::vector<int16_t>(1600, 0), 8000));
        // Holds only a signature, so it serves the refusals: by type when opened as it is, by
        // content when forced to waveaudio.
        Write("tune.mid", "MThd");
    }
    // Ends the session while the queue and the abort event still exist. Left to the destructors,
    // abort_ would go first, being declared after session_.
    void TearDown() override { session_.reset(); }
    // Returns the error number and hands back the answer even on failure, so a test can check that
    // a failed command left it empty.
    int Run(const std::string& command, std::string* answer = nullptr) {
        std::string out;
        const int error = session_->Execute(command, kWindow, out, &abort_);
        if (answer) *answer = out;
        return error;
    }
    std::string Answer(const std::string& command) {
        std::string out;
        // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
        // function that returns a string.
        EXPECT_EQ(Run(command, &out), 0) << command;
        return out;
    }
    // The notification flags and signal values queued so far, in order.
    std::vector<std::pair<uintptr_t, uintptr_t>> Events() {
        std::vector<std::pair<uintptr_t, uintptr_t>> out;
        EventRecord record;
        // Taking the records empties the queue, so each call to Events reports only what arrived
        // since the one before.
        while (EventTake(*queue_, record)) {
            EXPECT_EQ(record.window, kWindow);
            out.push_back({record.kind, record.a});
        }
        return out;
    }

    static constexpr uintptr_t kWindow = 0x57000;
    std::string wave_;
    // Must be declared before session_, whose initialiser passes it on; members are initialised in
    // declaration order.
    std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
    std::unique_ptr<MciSession> session_ = std::make_unique<MciSession>(queue_, true);
    Event abort_{Event::Reset::Manual};
};

TEST_F(MciTest, CommandTable) {
    struct Case {
        std::string command;
        int error;
        const char* answer;
    };
    const std::string open = "open \"" + wave_ + "\" type waveaudio alias Ding";
    // The rows run in order on one session and build on each other: the open row must succeed
    // before the status rows, and a time format lasts until it is set again. The 200 ms sound is
    // 1600 samples, so 1601 is out of range. Seeking to sample 800 and switching to bytes gives
    // 1600, at 2 bytes a sample. The alias is opened as Ding and found as ding or DING, so case
    // does not matter.
    const Case cases[] = {
        {"", kMciUnknownCommand, ""},
        {"record ding", kMciUnknownCommand, ""},
        {"open", kMciMissingParameter, ""},
        {"open " + dir_ + "/tune.mid", kMciUnsupportedType, ""},
        {"open sequencer!" + dir_ + "/tune.mid", kMciUnsupportedType, ""},
        {"open " + wave_ + " type cdaudio", kMciUnsupportedType, ""},
        {"open " + dir_ + "/missing.wav", kMciBadFile, ""},
        {"open " + dir_ + "/tune.mid type waveaudio", kMciBadFile, ""},
        {open, 0, "1"},
        {"open " + wave_ + " alias DING", kMciAliasInUse, ""},
        {"play ghost", kMciNotOpen, ""},
        {"status ding length", 0, "200"},
        {"status ding mode", 0, "stopped"},
        {"status ding", kMciMissingParameter, ""},
        {"status ding volume", kMciBadParameter, ""},
        {"set ding time format samples", 0, ""},
        {"status ding time format", 0, "samples"},
        {"status ding length", 0, "1600"},
        {"play ding from 1601", kMciOutOfRange, ""},
        {"play ding from 1000 to 10", kMciOutOfRange, ""},
        {"seek ding to end", 0, ""},
        {"status ding position", 0, "1600"},
        {"seek ding to 800", 0, ""},
        {"set ding time format bytes", 0, ""},
        {"status ding position", 0, "1600"},
        {"set ding time format frames", kMciBadParameter, ""},
        {"play ding from 0 loudly", kMciBadParameter, ""},
        {"close ding", 0, ""},
        {"status ding mode", kMciNotOpen, ""},
    };
    for (const Case& c : cases) {
        std::string answer = "unchanged";
        EXPECT_EQ(Run(c.command, &answer), c.error) << c.command;
        EXPECT_EQ(answer, c.answer) << c.command;
        // The text must be empty for error 0 and non-empty for the other codes in the table.
        EXPECT_NE(std::string(MciErrorText(c.error)).empty(), c.error != 0);
    }
}

TEST_F(MciTest, PlayNotifiesItsEndAndEachWayOfEndingEarly) {
    Answer("open " + wave_ + " alias ding");
    const auto start = std::chrono::steady_clock::now();
    Answer("play ding notify wait");
    // The sound lasts 200 ms; the lower bound of 150 leaves slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150))
        << "the sink takes its time";
    Answer("status ding mode");
    EXPECT_EQ(Answer("status ding position"), "200");
    EXPECT_EQ(Events(), (std::vector<std::pair<uintptr_t, uintptr_t>>{{kEventMciNotify, 1}}));

    // The play before left the position at the end, so the start has to be given.
    Answer("play ding from 0 notify");
    EXPECT_EQ(Answer("status ding mode"), "playing");
    Answer("play ding from 0 notify");  // supersedes the first
    Answer("stop ding");                // aborts the second
    // The second value tells how a play ended: 1 at its end, 2 when replaced by another notifying
    // play, 4 when stopped.
    EXPECT_EQ(Events(),
              (std::vector<std::pair<uintptr_t, uintptr_t>>{{kEventMciNotify, 2}, {kEventMciNotify, 4}}));

    // A pause keeps the place and the pending notification for the resumed play.
    Answer("play ding from 0 notify");
    Answer("pause ding");
    EXPECT_EQ(Answer("status ding mode"), "paused");
    EXPECT_TRUE(Events().empty());
    Answer("resume ding");
    // Polls for at most about 3 seconds, so a play that never ends fails the check below instead
    // of hanging the test.
    for (int i = 0; i < 300 && Answer("status ding mode") == "playing"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Events(), (std::vector<std::pair<uintptr_t, uintptr_t>>{{kEventMciNotify, 1}}));
}

TEST_F(MciTest, SignalsArePostedAsThePlayPassesThem) {
    Answer("open " + wave_ + " alias ding");
    Answer("signal ding at 100 uservalue 7");
    // Without a uservalue the signal carries its position, here 40.
    Answer("signal ding at 40");
    Answer("play ding wait");
    auto events = Events();
    // Sorting makes the comparison independent of arrival order: 40 ms passes before 100 ms, yet
    // value 7 sorts before 40.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events,
              (std::vector<std::pair<uintptr_t, uintptr_t>>{{kEventMciSignal, 7}, {kEventMciSignal, 40}}));
}

TEST_F(MciTest, AStopRequestEndsAWaitAndClosingStopsThePlay) {
    Answer("open " + wave_ + " alias ding");
    // Set before the play begins, so the wait has to end well before the sound's 200 ms. Answer
    // still expects error 0: a wait cut short is not a failure.
    abort_.Set();
    const auto start = std::chrono::steady_clock::now();
    Answer("play ding wait");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    Answer("close all");
    EXPECT_EQ(Run("status ding mode"), kMciNotOpen);
}

TEST(MciBuiltinTest, FailuresCarryTheNumberAndTextAndTheAnswerIsTheResult) {
    test::TestRun t;
    // With the mode off, a failing media command still lets Invoke return 0, and the failure is
    // read from error.code instead. A window that does not exist makes Invoke itself fail even so.
    t.run().error.mode = false;
    ASSERT_EQ(t.Invoke("mci.command", {"", "fly away"}), 0);
    EXPECT_EQ(t.run().error.code, kMciUnknownCommand);
    EXPECT_TRUE(t.errorText().ends_with(MciErrorText(kMciUnknownCommand))) << t.errorText();
    EXPECT_NE(t.Invoke("mci", {"ghost", "close all"}), 0) << "a named window must exist";
    ASSERT_EQ(t.Invoke("mci", {"", "close all"}), 0);
    EXPECT_EQ(t.run().error.code, 0);
}

}  // namespace
}  // namespace pelk
