/*
 * Checks script timers both through small programs, built step by step in a TestRun and then
 * executed, and through direct calls on the timer list. In the programs a timer fires while
 * event.get waits, and its handler is the entry point named after it, so a script needs one
 * event.get for each firing it expects. Handlers leave their trace in script variables that are
 * read after the run. The last test bypasses the real clock and passes fixed times to NextTimer
 * and MarkTimerFired.
 */
#include "events/timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "events/events.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;
using Clock = std::chrono::steady_clock;

// Returns the run's own list, so tests can inspect timers after a builtin ran and also plant their
// own.
std::list<Timer>& TimersOf(TestRun& t) {
    return t.run().State<TimerState>(ModuleSlot::Timers).timers;
}

// The placeholder keeps a variable that was never set apart from one that holds an empty text.
std::string Var(TestRun& t, const std::string& name) {
    const char* v = t.vars().Get(name);
    return v ? v : "<undefined>";
}

TEST(Timers, ATimerFiresItsCountThenIsRemovedAndItsNameIsFreeAgain) {
    TestRun t;
    t.Add("timer.add", {"tick", "30", "3"}).Add("_assign_", {"n", "0"});
    for (int i = 0; i < 4; ++i) t.Add("event.get", {"200"});
    t.Add("halt");
    // Handlers stand after the halt, so the main sequence can't run into them.
    t.Add("_entrypt_", {"timer.tick"})
        .Add("inc", {"n"})
        .Add("event.instigator")
        .Add("_assignresult_", {"inst"});
    t.Add("return");
    const auto start = Clock::now();
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(Var(t, "n"), "3");
    EXPECT_EQ(Var(t, "inst"), "timer");
    // Three periods of at least 30 ms, and the fourth event.get waited its full time-out in vain.
    EXPECT_GE(elapsed, std::chrono::milliseconds(90 + 200));
    // The upper bound is loose on purpose, since a busy machine may stretch the waits; it only
    // catches a run that hangs.
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    EXPECT_TRUE(TimersOf(t).empty());
    EXPECT_EQ(t.Invoke("timer.add", {"TICK", "10"}), kContinue);
    EXPECT_EQ(t.run().error.code, 0);
}

TEST(Timers, TwoTimersInterleaveByTheirIntervals) {
    TestRun t;
    t.Add("_assign_", {"log", "-"}).Add("timer.add", {"a", "20"}).Add("timer.add", {"b", "200"});
    // Each event.get lets one handler run, so fourteen of them add fourteen letters to the initial
    // dash.
    for (int i = 0; i < 14; ++i) t.Add("event.get");
    t.Add("halt");
    t.Add("_entrypt_", {"timer.a"}).Add("inc", {"log", "a"}).Add("return");
    t.Add("_entrypt_", {"timer.b"}).Add("inc", {"log", "b"}).Add("return");
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    const std::string log = Var(t, "log");
    ASSERT_EQ(log.size(), 15u) << log;
    // Timer a is due at about 20, 40 and 60 ms, well before b at 200 ms.
    EXPECT_EQ(log.substr(0, 4), "-aaa") << log;
    const auto bs = std::count(log.begin(), log.end(), 'b');
    // Thirteen firings of a take about 260 ms, so b comes in once at 200 ms. A second b, due at
    // 400 ms, is allowed for slow machines.
    EXPECT_GE(bs, 1) << log;
    EXPECT_LE(bs, 2) << log;
}

TEST(Timers, AnEventWinsOverADueTimerWhichFiresOnTheNextWait) {
    TestRun t;
    t.Add("timer.add", {"now", "0", "1"}).Add("event.queue", {"ping", "1"}).Add("_assign_", {"log", "-"});
    // The first wait takes the ping although the timer is due as well, the second fires the timer,
    // and the third finds nothing because the single count is used up.
    t.Add("event.get", {"0"}).Add("event.get", {"0"}).Add("event.get", {"0"}).Add("halt");
    t.Add("_entrypt_", {"timer.now"}).Add("inc", {"log", "t"}).Add("return");
    t.Add("_entrypt_", {"event.ping"}).Add("inc", {"log", "e"}).Add("return");
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    EXPECT_EQ(Var(t, "log"), "-et");
}

TEST(Timers, TimersWithoutAHandlerStillCountAndZeroCountsNeverFire) {
    TestRun t;
    // Invoke runs the builtin directly, without a program, so no handler exists for these timers.
    ASSERT_EQ(t.Invoke("timer.add", {"silent", "0", "2"}), kContinue);
    ASSERT_EQ(t.Invoke("timer.add", {"never", "0", "0"}), kContinue);
    ASSERT_EQ(t.Invoke("timer.add", {"huge", "-1"}), kContinue);
    ASSERT_EQ(TimersOf(t).size(), 3u);
    EXPECT_EQ(TimersOf(t).back().interval, 0xFFFFFFFFu) << "a negative interval is taken as unsigned";
    ASSERT_EQ(t.Invoke("event.get", {"0"}), kContinue);  // removes never, fires silent
    ASSERT_EQ(TimersOf(t).size(), 2u);
    EXPECT_EQ(TimersOf(t).front().name, "silent");
    EXPECT_EQ(TimersOf(t).front().remaining, 1);
    ASSERT_EQ(t.Invoke("event.get", {"0"}), kContinue);
    // The wait before brings silent from 1 to 0, and after this one the spent timer must be gone
    // from the list.
    ASSERT_EQ(t.Invoke("event.get", {"0"}), kContinue);
    ASSERT_EQ(TimersOf(t).size(), 1u);
    EXPECT_EQ(TimersOf(t).front().name, "huge");
    // A timer added without a count is unlimited.
    EXPECT_EQ(TimersOf(t).front().remaining, kTimerUnlimited);
}

TEST(Timers, AddAndDeleteReportAsTheyShould) {
    TestRun t;
    ASSERT_EQ(t.Invoke("timer.add", {"Tick", "100"}), kContinue);
    // Names are compared without regard to case, so tICK collides with Tick.
    EXPECT_EQ(t.Invoke("timer.add", {"tICK", "5"}), kProgramError);
    EXPECT_EQ(t.run().error.code, 1);
    EXPECT_NE(t.errorText().find("Timer name already exists."), std::string::npos) << t.errorText();

    EXPECT_EQ(t.Invoke("timer.add", {"x", "soon"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid numeric parameter 'soon'."), std::string::npos);
    EXPECT_EQ(t.Invoke("timer.add", {"x", "10", "2.5"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid numeric parameter '2.5'."), std::string::npos);

    // A stale error code is planted so that the check below can see it being cleared.
    t.run().error.code = 7;
    EXPECT_EQ(t.Invoke("timer.delete", {"nothing"}), kContinue);
    EXPECT_EQ(t.run().error.code, 0) << "deleting an unknown name clears the error state";
    EXPECT_EQ(t.Invoke("timer.delete", {"TICK"}), kContinue);
    EXPECT_TRUE(TimersOf(t).empty());

    // An overlong name is cut to kMaxTimerName characters, not refused.
    const std::string longName(80, 'n');
    ASSERT_EQ(t.Invoke("timer.add", {longName, "10"}), kContinue);
    EXPECT_EQ(TimersOf(t).front().name, longName.substr(0, kMaxTimerName));
}

// The candidate rule on a fixed clock: the timer due soonest below the limit, the earlier on a tie.
TEST(Timers, TheCandidateIsTheEarliestDueStrictlyBelowTheLimit) {
    // Times are in nanoseconds. The start is 1,000 seconds, so taking off up to one second for
    // earlier firings can't wrap below zero.
    constexpr uint64_t kNow = 1'000'000'000'000;
    constexpr int64_t kMs = 1'000'000;
    TestRun t;
    auto& timers = TimersOf(t);
    // The fields are name, interval in milliseconds, time of the last firing and remaining count:
    // 100 ms less the 20 already passed leaves 80.
    timers.push_back(Timer{"late", 100, kNow - 20 * kMs, kTimerUnlimited});  // due in 80 ms
    timers.push_back(Timer{"first", 50, kNow, 3});                           // due in 50 ms
    timers.push_back(Timer{"tie", 50, kNow, 3});                             // due in 50 ms, later in list
    timers.push_back(Timer{"spent", 1, kNow - 1000 * kMs, 0});               // exhausted: removed

    // The limit goes in as the bound to beat and comes back as the time until the chosen timer is
    // due.
    int64_t limit = kNoLimitNs;
    Timer* c = NextTimer(t.run(), kNow, limit);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, "first");
    EXPECT_EQ(limit, 50 * kMs);
    // The scan itself drops the spent timer, taking the list from four to three.
    EXPECT_EQ(timers.size(), 3u);

    limit = 50 * kMs;  // equal to the earliest due: no candidate, the limit stays
    EXPECT_EQ(NextTimer(t.run(), kNow, limit), nullptr);
    EXPECT_EQ(limit, 50 * kMs);

    // A timer that missed many periods is due at once, and fires once: its period restarts.
    timers.push_back(Timer{"missed", 10, kNow - 500 * kMs, kTimerUnlimited});
    // A limit of 0 admits only timers that are overdue: missed is at 10 - 500 = -490 ms, while the
    // others are still ahead.
    limit = 0;
    c = NextTimer(t.run(), kNow, limit);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, "missed");
    EXPECT_EQ(limit, -490 * kMs);
    // The period restarts from now, not from the missed due time, so the next firing is 10 ms
    // away.
    MarkTimerFired(*c, kNow);
    limit = kNoLimitNs;
    EXPECT_EQ(NextTimer(t.run(), kNow, limit)->name, "missed");
    EXPECT_EQ(limit, 10 * kMs);
    EXPECT_EQ(c->remaining, kTimerUnlimited);
}

}  // namespace
}  // namespace pelk
