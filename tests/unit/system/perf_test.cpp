/*
 * Runs the performance counter commands against the live machine, so measured values are checked
 * by range, while statuses, messages and paths are compared exactly. A run starts without a query:
 * perf.add opens one and takes a first sample, perf.collect takes further samples, perf.query
 * reads a value, and deleting the last counter closes the query again. Outcomes are read from
 * three places, the return code, error.code and the error text, which do not always change
 * together.
 */
#include <gtest/gtest.h>

#include <thread>

#include "runtime/program.h"
#include "runtime/values.h"
#include "support/test_run.h"

namespace pelk::test {
namespace {

TEST(PerfTest, ProcessorTimeNeedsTwoSamplesAndStaysInRange) {
    TestRun t;
    const std::string cpu = "\\Processor(_Total)\\% Processor Time";
    ASSERT_EQ(t.Invoke("perf.add", {cpu}), kContinue) << t.errorText();
    // One sample only: the value cannot be formed yet.
    ASSERT_EQ(t.Invoke("perf.query", {cpu}), kContinue);
    EXPECT_EQ(t.result(), "0.00000");
    // A value that is not ready is no failure: the call continues, leaves no error text and
    // reports its state only in error.code.
    EXPECT_EQ(t.run().error.code, static_cast<int32_t>(0xC0000BBA));
    EXPECT_TRUE(t.errorText().empty());
    for (int round = 0; round < 2; ++round) {
        // Processor time is worked out from the difference between two samples, so some time must
        // pass between them. The first round pairs its sample with the one perf.add took.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(t.Invoke("perf.collect"), kContinue);
        ASSERT_EQ(t.Invoke("perf.query", {cpu}), kContinue);
        EXPECT_EQ(t.run().error.code, 0);
        double value = -1;
        ASSERT_TRUE(ParseFloat(t.result(), value)) << t.result();
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 100.0);
    }
    // Counters are found again by path in any case.
    ASSERT_EQ(t.Invoke("perf.add", {"\\processor(_total)\\% processor time"}), kContinue);
    ASSERT_EQ(t.Invoke("perf.add", {"\\Memory\\Available KBytes"}), kContinue);
    // A plain amount needs no second sample, so it can be read straight after the add, without a
    // perf.collect.
    ASSERT_EQ(t.Invoke("perf.query", {"\\Memory\\Available KBytes"}), kContinue);
    double kb = 0;
    ASSERT_TRUE(ParseFloat(t.result(), kb));
    EXPECT_GT(kb, 0.0);
    ASSERT_EQ(t.Invoke("perf.add", {"\\System\\Processes"}), kContinue);
    ASSERT_EQ(t.Invoke("perf.query", {"\\System\\Processes"}), kContinue);
    // The test process itself is running, so one is a sure lower bound.
    EXPECT_GE(std::stod(t.result()), 1.0);
}

TEST(PerfTest, QueryCycleErrors) {
    TestRun t;
    struct Case {
        const char* builtin;
        std::vector<std::string> args;
        const char* message;
    } noQuery[] = {
        {"perf.query", {"\\System\\Threads"}, "Invalid query for performance counter."},
        {"perf.collect", {}, "Invalid collect for performance counters."},
        {"perf.delete", {"\\System\\Threads"}, "Invalid delete for performance counter."},
    };
    // No counter has been added yet, so all three calls are refused with code 1, even for a path
    // that perf.add accepts further down.
    for (const Case& c : noQuery) {
        EXPECT_EQ(t.Invoke(c.builtin, c.args), kProgramError) << c.builtin;
        EXPECT_NE(t.errorText().find(c.message), std::string::npos) << t.errorText();
        EXPECT_EQ(t.run().error.code, 1);
    }
    // Each path fails in its own way: unknown object, unknown counter of a known object, an
    // instance that does not exist, no leading backslash, a wildcard, and another machine.
    struct Bad {
        const char* path;
        uint32_t status;
    } bad[] = {{"\\Nothing\\Here", 0xC0000BB8},
               {"\\Memory\\Nothing", 0xC0000BB9},
               {"\\Processor(99999)\\% Idle Time", 0x800007D1},
               {"Memory", 0xC0000BC0},
               {"\\Processor(*)\\% Idle Time", 0xC0000BC0},
               {"\\\\elsewhere\\Memory\\Commit Limit", 0x800007D0}};
    for (const Bad& b : bad) {
        EXPECT_EQ(t.Invoke("perf.add", {b.path}), kProgramError) << b.path;
        // error.code is signed, so these statuses, which have the top bit set, are stored as
        // negative numbers and need the cast.
        EXPECT_EQ(t.run().error.code, static_cast<int32_t>(b.status)) << b.path;
        EXPECT_NE(t.errorText().find("PdhAddCounter error."), std::string::npos);
    }
    ASSERT_EQ(t.Invoke("perf.add", {"\\System\\Threads"}), kContinue);
    // A query is open now, but asking for a counter that was not added to it is still an error.
    EXPECT_EQ(t.Invoke("perf.query", {"\\System\\Processes"}), kProgramError);
    // Deleting an unknown path is accepted and leaves the query open, or the delete after it would
    // fail.
    ASSERT_EQ(t.Invoke("perf.delete", {"\\never\\added"}), kContinue);
    ASSERT_EQ(t.Invoke("perf.delete", {"\\System\\Threads"}), kContinue);
    // Each added counter is recorded in a variable named "perf?" plus its path, which must go with
    // it.
    EXPECT_EQ(t.vars().Get("perf?\\System\\Threads"), nullptr);
    // The last counter gone, the query is closed.
    EXPECT_EQ(t.Invoke("perf.collect"), kProgramError);
}

TEST(PerfTest, SearchExpandsWildcards) {
    TestRun t;
    ASSERT_EQ(t.Invoke("perf.search", {"\\Processor(*)\\% Processor Time", "paths"}), kContinue);
    int n = std::stoi(t.result());
    EXPECT_GE(n, 2);  // _Total and at least one processor
    EXPECT_STREQ(t.vars().Get("paths[0]"), "\\Processor(_Total)\\% Processor Time");
    EXPECT_STREQ(t.vars().Get("paths[1]"), "\\Processor(0)\\% Processor Time");
    // The pattern matches in any case, but the paths come back in the counters' own spelling. A
    // shorter result must also remove old elements: had the first search filled paths[0] to
    // paths[4], three matches must leave nothing at paths[3].
    ASSERT_EQ(t.Invoke("perf.search", {"\\memory\\avail*", "paths"}), kContinue);
    EXPECT_EQ(t.result(), "3");
    EXPECT_STREQ(t.vars().Get("paths[2]"), "\\Memory\\Available MBytes");
    EXPECT_EQ(t.vars().Get("paths[3]"), nullptr);
    // No match is not a failure either: the count is 0, the array is emptied and only error.code
    // tells.
    ASSERT_EQ(t.Invoke("perf.search", {"\\Nope*\\*", "paths"}), kContinue);
    EXPECT_EQ(t.result(), "0");
    EXPECT_EQ(t.run().error.code, static_cast<int32_t>(0xC0000BB8));
    EXPECT_EQ(t.vars().Get("paths[0]"), nullptr);
}

TEST(PerfTest, CounterNames) {
    TestRun t;
    struct Case {
        const char *keyword, *path;
    } cases[] = {{"cpu", "\\Processor(_Total)\\% Processor Time"},
                 {"memory", "\\Memory\\% Committed Bytes In Use"},
                 {"disk", "\\LogicalDisk(_Total)\\% Disk Time"}};
    for (const Case& c : cases) {
        ASSERT_EQ(t.Invoke("perf.counter", {c.keyword}), kContinue);
        EXPECT_EQ(t.result(), c.path);
        // Every path a keyword stands for must also be accepted by perf.add, so the two lists have
        // to stay in step.
        ASSERT_EQ(t.Invoke("perf.add", {c.path}), kContinue) << c.path << t.errorText();
    }
    ASSERT_EQ(t.Invoke("perf.collect"), kContinue);
    EXPECT_EQ(t.Invoke("perf.counter", {"network"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid parameter 'network'."), std::string::npos);
}

}  // namespace
}  // namespace pelk::test
