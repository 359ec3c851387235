/*
 * Checks the time and sleep builtins, along with the date conversions beneath them, in a fixed
 * time zone and mostly against a fake clock. The fixture installs the zone and the clock before
 * each test and puts the old ones back afterwards. Tests write date records as variables, invoke a
 * builtin and compare the result text, the rewritten record or the error. Clock reads come from
 * fakeNow and clock sets land in fakeSets, both shared at namespace scope. A last test without the
 * fixture runs on the real clock.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "library/dates.h"
#include "platform/clock.h"
#include "runtime/program.h"
#include "support/test_run.h"

namespace pelk {
namespace {

// Central European rules: UTC+1, summer time from the last Sunday of March 01:00 UTC to the last
// Sunday of October 01:00 UTC.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Lives outside the fixture so that the lambdas in kFakeClock need no capture. SetUp does not
// reset it, so a test that reads the clock must assign it first.
int64_t fakeNow = 0;
std::vector<int64_t> fakeSets;
// The value the fake setter returns: 0 for success, otherwise an errno code. The attempted time is
// recorded in fakeSets in either case.
int fakeSetError = 0;

const WallClock kFakeClock{[] { return fakeNow; },
                           [](int64_t ns) {
                               fakeSets.push_back(ns);
                               return fakeSetError;
                           }};

// Nanoseconds since 1970 of a UTC date.
int64_t Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    int64_t ns;
    // The argument true reads the fields as UTC, whatever zone the fixture has set. The weekday is
    // passed as 0 for every date, so the conversion must not depend on it.
    EXPECT_TRUE(UnixNsFromDate(DateRecord{y, mo, d, 0, h, mi, s, ms}, true, ns));
    return ns;
}

class TimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // Copied before setenv runs, because that call may invalidate the pointer from getenv.
        // hadZone_ keeps an unset TZ apart from an empty one, which TearDown has to restore
        // differently.
        savedZone_ = old ? old : "";
        hadZone_ = old != nullptr;
        setenv("TZ", kZone, 1);
        // Changing the environment variable is not enough by itself: the zone has to be reloaded
        // after each change, here and in TearDown.
        ReloadTimeZone();
        previous_ = ReplaceWallClock(&kFakeClock);
        fakeSets.clear();
        fakeSetError = 0;
    }
    void TearDown() override {
        ReplaceWallClock(previous_);
        if (hadZone_)
            setenv("TZ", savedZone_.c_str(), 1);
        else
            unsetenv("TZ");
        ReloadTimeZone();
    }

    std::string Result(const std::string& builtin, std::vector<std::string> args = {}) {
        int code = t.Invoke(builtin, std::move(args));
        EXPECT_EQ(code, kContinue) << builtin << ": " << t.errorText();
        return t.result();
    }
    void ExpectError(const std::string& builtin, std::vector<std::string> args, int code,
                     const std::string& message) {
        // The code must match exactly, but the message need only occur somewhere in the error
        // text.
        EXPECT_EQ(t.Invoke(builtin, std::move(args)), code) << builtin;
        EXPECT_NE(t.errorText().find(message), std::string::npos) << builtin << ": " << t.errorText();
    }
    void SetRecord(const std::string& name, int y, int mo, int d, int h = 0, int mi = 0, int s = 0,
                   int ms = 0) {
        // Writes weekday 0 for any date, so a test that cares about the day field has to set or
        // recompute it.
        WriteDate(t.vars(), name, DateRecord{y, mo, d, 0, h, mi, s, ms});
    }
    std::string Field(const std::string& record, const char* field) {
        const char* v = t.vars().Get(record + "." + field);
        // A missing field becomes a visible marker, since building a std::string from a null
        // pointer is undefined. Record then shows exactly which field is absent.
        return v ? v : "<missing>";
    }
    std::string Record(const std::string& name) {
        return Field(name, "year") + "-" + Field(name, "month") + "-" + Field(name, "date") + " " +
               Field(name, "hour") + ":" + Field(name, "minute") + ":" + Field(name, "second") + "." +
               Field(name, "ms") + " day " + Field(name, "day");
    }

    test::TestRun t;

  private:
    const WallClock* previous_ = nullptr;
    std::string savedZone_;
    bool hadZone_ = false;
};

TEST_F(TimeTest, GmtModeSwitch) {
    EXPECT_EQ(Result("time.gmtmode"), "0");
    // With an argument the builtin returns the mode that was in force before the call, so each
    // expectation here shows the effect of the line above it.
    EXPECT_EQ(Result("time.gmtmode", {"1"}), "0");
    EXPECT_EQ(Result("time.gmtmode"), "1");
    EXPECT_EQ(Result("time.gmtmode", {"FALSE"}), "1");
    EXPECT_EQ(Result("time.gmtmode", {"yes"}), "0");
    EXPECT_TRUE(GmtMode(t.run()));
    // The hexadecimal zero counts as false; the returned 1 is still the mode set by yes.
    EXPECT_EQ(Result("time.gmtmode", {"0x0"}), "1");
    EXPECT_FALSE(GmtMode(t.run()));
}

TEST_F(TimeTest, NowAcrossDaylightSavingChanges) {
    struct Case {
        int64_t now;
        const char* local;
        const char* utc;
    } cases[] = {
        // Spring: 02:00 CET becomes 03:00 CEST on Sunday 2006-03-26.
        {Utc(2006, 3, 26, 0, 59, 59, 500), "2006-3-26 1:59:59.500 day 0", "2006-3-26 0:59:59.500 day 0"},
        {Utc(2006, 3, 26, 1, 0, 0, 500), "2006-3-26 3:0:0.500 day 0", "2006-3-26 1:0:0.500 day 0"},
        // Autumn: 03:00 CEST becomes 02:00 CET on Sunday 2006-10-29.
        {Utc(2006, 10, 29, 0, 59, 59), "2006-10-29 2:59:59.0 day 0", "2006-10-29 0:59:59.0 day 0"},
        {Utc(2006, 10, 29, 1, 0, 0), "2006-10-29 2:0:0.0 day 0", "2006-10-29 1:0:0.0 day 0"},
        // New Year's Eve in UTC is already New Year's Day here.
        {Utc(2007, 12, 31, 23, 30, 0, 7), "2008-1-1 0:30:0.7 day 2", "2007-12-31 23:30:0.7 day 1"},
    };
    for (const auto& c : cases) {
        fakeNow = c.now;
        // The mode persists in the run and the previous round left it at 1, so it is set again
        // each time. For 01:00:00.500 UTC on 26 March the local offset is already two hours, which
        // gives 3:0:0.500.
        Result("time.gmtmode", {"0"});
        Result("time.get", {"now"});
        EXPECT_EQ(Record("now"), c.local);
        Result("time.gmtmode", {"1"});
        Result("time.get", {"now"});
        EXPECT_EQ(Record("now"), c.utc);
    }
    fakeNow = Utc(2006, 3, 4, 4, 6, 7, 89);
    Result("time.gmtmode", {"0"});
    EXPECT_EQ(Result("time.string"), "2006-03-04 05:06:07.089");
    Result("time.gmtmode", {"1"});
    EXPECT_EQ(Result("time.string"), "2006-03-04 04:06:07.089");
}

TEST_F(TimeTest, StringOfARecord) {
    SetRecord("d", 2006, 3, 4, 5, 6, 7, 89);
    EXPECT_EQ(Result("time.string", {"d"}), "2006-03-04 05:06:07.089");
    // The text form takes a missing ms as 0 and ignores the day field even when it is not a
    // number. A minute that is not a number makes the whole record invalid.
    t.vars().Remove("d.ms");
    t.vars().Set("d.day", "Sunday");
    EXPECT_EQ(Result("time.string", {"d"}), "2006-03-04 05:06:07.000");
    t.vars().Set("d.minute", "six");
    ExpectError("time.string", {"d"}, kSyntaxError, "Invalid datetime parameter 'd'.");
}

TEST_F(TimeTest, SetGoesThroughTheClockSeam) {
    SetRecord("when", 2006, 7, 1, 12, 0, 0, 250);
    EXPECT_EQ(t.Invoke("time.set", {"when"}), kContinue);
    EXPECT_EQ(t.run().error.code, 0);
    Result("time.gmtmode", {"1"});
    EXPECT_EQ(t.Invoke("time.set", {"when"}), kContinue);
    SetRecord("winter", 2006, 1, 15, 12, 0, 0);
    Result("time.gmtmode", {"0"});
    EXPECT_EQ(t.Invoke("time.set", {"winter"}), kContinue);
    // Noon on 1 July is summer time, two hours ahead, so it becomes 10:00 UTC. In GMT mode the
    // same record stays 12:00, and noon on 15 January, one hour ahead, becomes 11:00.
    EXPECT_EQ(fakeSets, (std::vector<int64_t>{Utc(2006, 7, 1, 10, 0, 0, 250), Utc(2006, 7, 1, 12, 0, 0, 250),
                                              Utc(2006, 1, 15, 11, 0, 0)}));

    fakeSetError = EPERM;
    // With the mode off, a failing call still returns kContinue, so the failure shows only in
    // error.code and the error text.
    t.run().error.mode = false;
    EXPECT_EQ(t.Invoke("time.set", {"when"}), kContinue);
    EXPECT_EQ(t.run().error.code, EPERM);
    EXPECT_NE(t.errorText().find("Operation not permitted"), std::string::npos) << t.errorText();

    // 30 February has all its fields but names no real day: that gives EINVAL and must stop before
    // the clock is touched. A record that does not exist at all is a syntax error instead, even
    // with the error mode off.
    SetRecord("bad", 2006, 2, 30);
    fakeSets.clear();
    t.Invoke("time.set", {"bad"});
    EXPECT_EQ(t.run().error.code, EINVAL);
    EXPECT_TRUE(fakeSets.empty());
    ExpectError("time.set", {"nothing"}, kSyntaxError, "Invalid datetime parameter 'nothing'.");
}

TEST_F(TimeTest, DeltaInFixedUnits) {
    SetRecord("jan1", 2006, 1, 1);
    SetRecord("jan2", 2006, 1, 2);
    SetRecord("mar1", 2006, 3, 1);
    SetRecord("leap", 2004, 3, 1);
    SetRecord("leapfeb", 2004, 2, 1);
    SetRecord("fine", 2006, 1, 1, 0, 0, 1, 999);
    // Units have fixed lengths and the quotient is cut toward zero. From 1 January to 1 March 2006
    // is 59 days: 8 weeks, 1 month of 30 days, 0 years. The record fine lies 1999 ms after jan1,
    // so the reverse difference is -1 second, not -2.
    struct Case {
        const char *a, *b, *unit, *expected;
    } cases[] = {
        {"jan2", "jan1", "hours", "24"},    {"jan1", "jan2", "hours", "-24"},
        {"jan2", "jan1", "days", "1"},      {"jan2", "jan1", "DAY", "1"},
        {"mar1", "jan1", "months", "1"},    {"mar1", "jan1", "weeks", "8"},
        {"leap", "leapfeb", "day", "29"},   {"mar1", "jan1", "year", "0"},
        {"fine", "jan1", "ms", "1999"},     {"fine", "jan1", "secs", "1"},
        {"jan1", "fine", "seconds", "-1"},  {"jan2", "jan1", "milliseconds", "86400000"},
        {"jan2", "jan1", "minute", "1440"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Result("time.delta", {c.a, c.b, c.unit}), c.expected) << c.a << " " << c.b << " " << c.unit;

    ExpectError("time.delta", {"jan2", "jan1", "fortnight"}, kSyntaxError,
                "Unrecognized parameter 'fortnight'.");
    ExpectError("time.delta", {"none", "jan1", "day"}, kSyntaxError, "Invalid datetime parameter 'none'.");
    ExpectError("time.delta", {"jan1", "none", "day"}, kSyntaxError, "Invalid datetime parameter 'none'.");
    SetRecord("feb30", 2006, 2, 30);
    ExpectError("time.delta", {"feb30", "jan1", "day"}, kSyntaxError, "Invalid datetime parameter 'feb30'.");
    // One day before 1601-01-01, the earliest date the conversions accept.
    SetRecord("old", 1600, 12, 31);
    ExpectError("time.delta", {"jan1", "old", "day"}, kSyntaxError, "Invalid datetime parameter 'old'.");
}

TEST_F(TimeTest, AdjustRewritesTheRecordWithItsWeekday) {
    // A month adds 30 days and a year 365. So 31 January plus one month is 2 March 2006, and 1
    // January 2004 plus one year stops at 31 December because 2004 has 366 days.
    struct Case {
        int y, mo, d, h;
        const char *amount, *unit, *expected;
    } cases[] = {
        {2006, 1, 31, 0, "1", "month", "2006-3-2 0:0:0.0 day 4"},
        {2006, 1, 31, 0, "-1", "day", "2006-1-30 0:0:0.0 day 1"},
        {2004, 2, 28, 0, "1", "day", "2004-2-29 0:0:0.0 day 0"},
        {2100, 2, 28, 0, "1", "days", "2100-3-1 0:0:0.0 day 1"},
        {2000, 2, 28, 12, "24", "hours", "2000-2-29 12:0:0.0 day 2"},
        {2006, 12, 31, 23, "3600001", "ms", "2007-1-1 0:0:0.1 day 1"},
        {2005, 1, 1, 0, "1", "year", "2006-1-1 0:0:0.0 day 0"},
        {2004, 1, 1, 0, "1", "year", "2004-12-31 0:0:0.0 day 5"},
        {2006, 3, 26, 1, "2", "hours", "2006-3-26 3:0:0.0 day 0"},  // fields carry no zone
        {1601, 1, 1, 0, "0", "ms", "1601-1-1 0:0:0.0 day 1"},
    };
    for (const auto& c : cases) {
        SetRecord("r", c.y, c.mo, c.d, c.h);
        // An impossible weekday, so the expected day can only appear if the builtin computes it
        // anew.
        t.vars().Set("r.day", "9");
        Result("time.adjust", {"r", c.amount, c.unit});
        EXPECT_EQ(Record("r"), c.expected)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.amount << " " << c.unit;
    }
    // The next four lines step just past both ends of the range: one millisecond before 1601-01-01
    // and one day after 30827-12-31.
    SetRecord("r", 1601, 1, 1);
    ExpectError("time.adjust", {"r", "-1", "ms"}, kSyntaxError, "Invalid datetime parameter 'r'.");
    SetRecord("r", 30827, 12, 31);
    ExpectError("time.adjust", {"r", "1", "day"}, kSyntaxError, "Invalid datetime parameter 'r'.");
    // This many years of 365 days is about 6.8e19 ms, more than an int64_t can hold, so it must be
    // refused rather than wrap around into a valid date.
    ExpectError("time.adjust", {"r", "2147483647", "years"}, kSyntaxError, "Invalid datetime parameter 'r'.");
    ExpectError("time.adjust", {"r", "x", "day"}, kSyntaxError, "Invalid numeric parameter 'x'.");
    ExpectError("time.adjust", {"r", "1", "decade"}, kSyntaxError, "Unrecognized parameter 'decade'.");
    SetRecord("r", 2006, 13, 1);
    ExpectError("time.adjust", {"r", "1", "day"}, kSyntaxError, "Invalid datetime parameter 'r'.");
}

TEST_F(TimeTest, FileTimeConversionsRoundTrip) {
    for (DateRecord d :
         {DateRecord{1601, 1, 1, 1, 0, 0, 0, 0}, DateRecord{1970, 1, 1, 4, 0, 0, 0, 0},
          DateRecord{2000, 2, 29, 2, 23, 59, 59, 999}, DateRecord{30827, 12, 31, 5, 23, 59, 59, 999}}) {
        int64_t ft;
        ASSERT_TRUE(DateToFileTime(d, ft)) << d.year;
        DateRecord back;
        ASSERT_TRUE(FileTimeToDate(ft, back)) << d.year;
        EXPECT_EQ(DateText(back), DateText(d));
        EXPECT_EQ(back.day, d.day) << d.year;
    }
    int64_t epoch;
    ASSERT_TRUE(DateToFileTime(DateRecord{1970, 1, 1, 0, 0, 0, 0, 0}, epoch));
    // File times count 100 ns steps from 1601-01-01. The 11644473600 seconds up to 1970 times
    // 10,000,000 give this number.
    EXPECT_EQ(epoch, 116444736000000000);
    // A local wall time inside summer time maps to its UTC instant and back.
    int64_t ns;
    // The argument false reads the fields in the local zone: 14:30 in August is two hours ahead of
    // UTC, hence 12:30.
    ASSERT_TRUE(UnixNsFromDate(DateRecord{2006, 8, 15, 0, 14, 30, 0, 5}, false, ns));
    EXPECT_EQ(ns, Utc(2006, 8, 15, 12, 30, 0, 5));
}

TEST_F(TimeTest, CountersAndSleep) {
    int64_t ticks = std::stoll(Result("time.ticks"));
    EXPECT_GE(ticks, 0);
    EXPECT_LE(ticks, INT32_MAX);
    double before = std::stod(Result("time.timer"));
    // Sleep must leave the last result as it was, so the text set here has to come back.
    t.run().SetResult("kept");
    EXPECT_EQ(Result("sleep", {"20"}), "kept");
    double after = std::stod(Result("time.timer"));
    // The limit is below the 20 ms asked for, to leave room for timer granularity.
    EXPECT_GE(after - before, 15.0);
    EXPECT_GE(before, 0.0);

    EXPECT_EQ(t.Invoke("time.sleep", {"0", "sec"}), kContinue);
    EXPECT_EQ(t.Invoke("time.sleep", {"1", "MS"}), kContinue);
    // time.delta accepts minute as a unit, but the sleep builtin does not.
    ExpectError("time.sleep", {"2", "minutes"}, kSyntaxError, "Unrecognized parameter 'minutes'.");
    ExpectError("time.sleep", {"2", "soon"}, kSyntaxError, "Unrecognized parameter 'soon'.");
    ExpectError("sleep", {"2s"}, kSyntaxError, "Invalid numeric parameter '2s'.");

    // -1 ms waits until the run is stopped.
    std::thread stopper([&] {
        // The delay gives the main thread time to enter the endless wait, so the event has to wake
        // a sleep already in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        t.run().startup.abortEvent.Set();
    });
    EXPECT_EQ(t.Invoke("sleep", {"-1"}), kAborted);
    // Must come before stopper goes out of scope: destroying a thread that is still joinable ends
    // the program.
    stopper.join();
    // The abort event is still set, so this sleep of 100 seconds reports kAborted as well.
    EXPECT_EQ(t.Invoke("time.sleep", {"100", "seconds"}), kAborted);
}

TEST(TimeNow, RealClockIsPlausible) {
    test::TestRun t;
    ASSERT_EQ(t.Invoke("time.gmtmode", {"1"}), kContinue);
    ASSERT_EQ(t.Invoke("time.get", {"now"}), kContinue);
    int year = std::stoi(t.vars().Get("now.year"));
    EXPECT_GE(year, 2024);
    EXPECT_LE(year, 2200);
    ASSERT_EQ(t.Invoke("time.string"), kContinue);
    // The form 2006-03-04 05:06:07.089 has 10 characters of date, a space and 12 of time.
    EXPECT_EQ(t.result().size(), 23u);
}

}  // namespace
}  // namespace pelk
