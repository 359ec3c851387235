/*
 * Starts real programs through the process commands and follows them to their end, after checking
 * on its own how a command line is split into arguments. The options of a spawn decide what its
 * result is: the exit code with "wait", a "ptr(" handle with "handle", otherwise the process id.
 * Later calls take that handle or id. What a child does in its own time is polled with Eventually
 * instead of being expected at once. With error.handler off, recorded failures return kContinue
 * and must be read from error.code and the error text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/command_line.h"
#include "runtime/errors.h"
#include "runtime/values.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace pelk::test {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRulesWithoutAShell) {
    // The lines are C++ literals, so the real text has fewer backslashes. A backslash is special
    // only before a quote, which is why "pro\g\" keeps both of its own and still ends at the
    // space. Inside quotes a doubled quote stands for one, so of the three that end the "hi" case
    // two give a quote and the last closes. An empty line gives no arguments, but a pair of quotes
    // gives one empty argument.
    struct Case {
        const char* line;
        Args args;
    } cases[] = {
        {"prog", {"prog"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"\"", {"prog", ""}},
        {"prog \\\\server\\share", {"prog", "\\\\server\\share"}},
        {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},     // 3 backslashes + quote: one backslash, a quote
        {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},  // 2 backslashes + quote: one backslash, quote ends
        {"prog \\\"x\\\"", {"prog", "\"x\""}},
        {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
        {"prog ; | & $HOME $(id) `id` > out < in",
         {"prog", ";", "|", "&", "$HOME", "$(id)", "`id`", ">", "out", "<", "in"}},
        {"prog a;rm -rf x", {"prog", "a;rm", "-rf", "x"}},
        {"pro\\g\\ x", {"pro\\g\\", "x"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls a condition with a generous bound.
template <class F>
bool Eventually(F condition) {
    // At most 1000 tries 10 ms apart, about ten seconds plus the time the condition takes. It may
    // run many times, so it must bear being repeated.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Processes, SpawnWithWaitReturnsTheExitCode) {
    TestRun t;
    // A stale code is planted to show that a successful spawn resets it to 0.
    t.run().error.code = 99;
    EXPECT_EQ(t.Invoke("process.spawn", {"/bin/sh -c \"exit 7\"", "wait"}), kContinue) << t.errorText();
    EXPECT_EQ(t.result(), "7");
    EXPECT_EQ(t.run().error.code, 0);
    // A program ended by a signal reports 128 plus the signal number: 128 + 9 = 137. The shell
    // itself expands $$, since the splitter leaves it alone.
    EXPECT_EQ(t.Invoke("spawn", {"/bin/sh -c \"kill -9 $$\"", "wait"}), kContinue);
    EXPECT_EQ(t.result(), "137");
    // PATH is searched for a bare name; a later option overrides an earlier one.
    EXPECT_EQ(t.Invoke("spawn", {"true", "nowait", "wait"}), kContinue);
    EXPECT_EQ(t.result(), "0");
}

TEST(Processes, MissingProgramIsARecordedFailure) {
    TestRun t;
    // Even with "wait" a program that cannot be started is an error of the call itself, not an
    // exit code, and the result holds no value.
    EXPECT_EQ(t.Invoke("process.spawn", {"/nonexistent/program a b", "wait"}), kProgramError);
    EXPECT_EQ(t.run().error.code, ENOENT);
    EXPECT_NE(t.errorText().find("No such file or directory"), std::string::npos) << t.errorText();
    EXPECT_TRUE(IsNoValue(t.result()));
}

TEST(Processes, HandleIsRunningThenEndedThenReleased) {
    TestRun t;
    ScratchDir dir;
    // The child loops until this file exists, so it is certain to be running at the first
    // question, however slow the machine is.
    const std::string gate = dir.path() + "/gate";
    ASSERT_EQ(t.Invoke("process.spawn",
                       {"/bin/sh -c \"while [ ! -e " + gate + " ]; do sleep 0.01; done\"", "handle"}),
              kContinue)
        << t.errorText();
    const std::string handle = t.result();
    ASSERT_EQ(handle.rfind("ptr(", 0), 0u);
    EXPECT_EQ(t.Invoke("process.running", {handle}), kContinue);
    EXPECT_EQ(t.result(), "1");
    std::ofstream(gate).put('x');
    EXPECT_TRUE(
        Eventually([&] { return t.Invoke("process.running", {handle}) == kContinue && t.result() == "0"; }));
    // The handle of an ended process stays valid until it is released; only the second release is
    // refused.
    EXPECT_EQ(t.Invoke("process.release", {handle}), kContinue);
    EXPECT_EQ(t.Invoke("process.release", {handle}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid process handle '" + handle + "'."), std::string::npos);
    // process.running takes a handle or an id, so its message names both, unlike that of
    // process.release.
    EXPECT_EQ(t.Invoke("process.running", {handle}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid process handle or ID '" + handle + "'."), std::string::npos);
    EXPECT_EQ(t.Invoke("process.running", {"ptr(10000)"}), kSyntaxError);
    EXPECT_EQ(t.Invoke("process.kill", {"abc"}), kSyntaxError);
}

TEST(Processes, KillByHandleAndIdsThatNameNoProcess) {
    TestRun t;
    ASSERT_EQ(t.Invoke("process.spawn", {"/bin/sleep 60", "handle"}), kContinue);
    const std::string handle = t.result();
    // The path is asked for while the handle is still valid, as the kill below gives it up.
    ASSERT_EQ(t.Invoke("process.getpath", {handle}), kContinue);
    EXPECT_NE(t.result().find("sleep"), std::string::npos);
    EXPECT_EQ(t.Invoke("process.kill", {handle}), kContinue);
    EXPECT_EQ(t.Invoke("process.release", {handle}), kSyntaxError);  // kill released it

    ASSERT_EQ(t.Invoke("error.handler", {"off"}), kContinue);
    // 0 and negative ids would name process groups: they must never reach kill().
    for (const char* id : {"0", "-1", "2147483647"}) {
        // 2147483647 is a well-formed id, but higher than Linux gives to any process. All three
        // ids are recorded failures, not syntax errors like "abc".
        EXPECT_EQ(t.Invoke("process.kill", {id}), kContinue);
        EXPECT_EQ(t.run().error.code, 1) << id;
        EXPECT_NE(t.errorText().find("OpenProcess failed."), std::string::npos) << id;
        EXPECT_EQ(t.Invoke("process.running", {id}), kContinue);
        EXPECT_NE(t.errorText().find("OpenProcess failed."), std::string::npos) << id;
        EXPECT_EQ(t.Invoke("process.getpath", {id}), kContinue);
        EXPECT_NE(t.errorText().find("OpenProcess error."), std::string::npos) << id;
        EXPECT_TRUE(IsNoValue(t.result()));
    }
}

TEST(Processes, StartDirectoryAndNoInheritedDescriptors) {
    TestRun t;
    ScratchDir dir;
    // The relative name "where" must land in the start directory, and the pwd inside it must name
    // that directory too.
    EXPECT_EQ(t.Invoke("process.spawn", {"/bin/sh -c \"pwd > where\"", dir.path(), "wait"}), kContinue)
        << t.errorText();
    EXPECT_EQ(ReadFile(dir.path() + "/where"), dir.path() + "\n");

    int leaked = open("/dev/null", O_RDONLY);  // inheritable on purpose
    // Descriptors 0 to 2 are open in the child in the usual case, so only a higher number can show
    // a leak.
    ASSERT_GE(leaked, 3);
    // The shell looks in its own /proc entry and exits with 1 if the descriptor came through,
    // otherwise with 0.
    const std::string probe =
        "/bin/sh -c \"[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && exit 1; exit 0\"";
    EXPECT_EQ(t.Invoke("process.spawn", {probe, "wait"}), kContinue);
    EXPECT_EQ(t.result(), "0");
    close(leaked);

    // The program exists, but a missing start directory is enough to fail the spawn.
    EXPECT_EQ(t.Invoke("process.spawn", {"/bin/true", dir.path() + "/missing", "wait"}), kProgramError);
}

TEST(Processes, EveryChildIsReapedEvenWhenNobodyAsks) {
    TestRun t;
    ASSERT_EQ(t.Invoke("process.spawn", {"/bin/true"}), kContinue);
    const std::string pid = t.result();
    // A zombie keeps its /proc entry, so the entry goes away only once the child has been reaped.
    // Nothing here waits for it or asks about it.
    EXPECT_TRUE(Eventually([&] { return access(("/proc/" + pid).c_str(), F_OK) != 0; }))
        << "child " << pid << " left as a zombie";
    // An ended process's id may name another one soon: its handle answers no more queries.
    ASSERT_EQ(t.Invoke("process.spawn", {"/bin/true", "handle"}), kContinue);
    const std::string handle = t.result();
    EXPECT_TRUE(
        Eventually([&] { return t.Invoke("process.running", {handle}) == kContinue && t.result() == "0"; }));
    ASSERT_EQ(t.Invoke("error.handler", {"off"}), kContinue);
    // process.running still answers "0" through this handle, but a query that needs the live
    // process is refused.
    EXPECT_EQ(t.Invoke("process.getaffinity", {handle}), kContinue);
    EXPECT_NE(t.errorText().find("GetProcessAffinityMask error."), std::string::npos) << t.errorText();
}

TEST(Processes, AffinityAndHandlesById) {
    TestRun t;
    ASSERT_EQ(t.Invoke("process.spawn", {"/bin/sleep 60"}), kContinue);
    const std::string pid = t.result();
    // Without an option the spawn gave an id, which is turned into a handle here. Below, the
    // affinity is set through the id and read through the handle, so both must reach the same
    // process.
    ASSERT_EQ(t.Invoke("process.handle", {pid}), kContinue) << t.errorText();
    const std::string handle = t.result();
    EXPECT_EQ(t.Invoke("process.running", {handle}), kContinue);
    EXPECT_EQ(t.result(), "1");
    // The value is a bit mask: 1 is bit 0, the first processor alone.
    EXPECT_EQ(t.Invoke("process.setaffinity", {pid, "1"}), kContinue) << t.errorText();
    EXPECT_EQ(t.Invoke("process.getaffinity", {handle}), kContinue);
    EXPECT_EQ(t.result(), "1");
    EXPECT_EQ(t.Invoke("process.setaffinity", {pid, "x"}), kSyntaxError);
    EXPECT_EQ(t.Invoke("process.getaffinity", {"x"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid process handle or identifier 'x'."), std::string::npos);
    EXPECT_EQ(t.Invoke("process.handle", {"x"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid process identifier 'x'."), std::string::npos);
    // Ends the child, which would otherwise sleep on for up to a minute after the test.
    EXPECT_EQ(t.Invoke("process.kill", {handle}), kContinue);
    EXPECT_EQ(t.Invoke("process.getpath", {std::to_string(getpid())}), kContinue);
    char self[4096];
    // readlink adds no terminating zero, so the length has to come from its return value.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    EXPECT_EQ(t.result(), std::string(self, n));
}

TEST(Processes, EnumAppsCallsTheFunctionPerApplication) {
    TestRun t;
    t.vars().Set("count", "0");
    // The program calls enumapps twice and halts; the halt keeps it from running on into the
    // function. For each application the function adds one to the count, stores the name under
    // "seen." plus the id, and returns 1.
    t.Add("process.enumapps", {"app"})
        .Add("process.enumapps", {"app", "1"})
        .Add("halt")
        .Add("_entrypt_", {"app", "name", "title", "id"})
        .Add("inc", {"count"})
        .Add("_assign_", {"seen.%id%", "%name%"})
        .Add("return", {"1"});
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    const char* self = t.vars().Get("seen." + std::to_string(getpid()));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(std::string(self), "pelk_unit");
    // The second call (script windows only) found none, and every snapshot is gone.
    EXPECT_TRUE(t.vars().NamesWithPrefix("enumapps?").empty());
    int32_t count;
    ASSERT_TRUE(ParseInt(t.vars().Get("count"), count));
    // More than one call shows that the listing goes on after the function has returned 1.
    EXPECT_GT(count, 1);
}

TEST(Processes, RunAsNeedsRootAndAValidAccount) {
    TestRun t;
    ASSERT_EQ(t.Invoke("error.handler", {"off"}), kContinue);
    if (geteuid() == 0) {
        EXPECT_EQ(t.Invoke("process.runas", {"no-such-user-pelk", "", "pw", "/bin/true"}), kContinue);
        EXPECT_NE(t.run().error.code, 0);
        EXPECT_TRUE(IsNoValue(t.result()));
    }
    // Without root the answer is "privilege not held", before any password is looked at.
    pid_t child = fork();
    if (child == 0) {
        // Exit code 10 means that root could not be given up, 11 that the answer was wrong. _exit
        // keeps the child from running the exit handlers and flushing the buffers it shares with
        // the test runner.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
        TestRun u;
        u.Invoke("error.handler", {"off"});
        u.Invoke("process.runas", {"root", "", "secret", "/bin/true", "wait"});
        _exit(u.run().error.code == EPERM && IsNoValue(u.result()) ? 0 : 11);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Processes, RunAsPasswordNeverInAReport) {
    TestRun t;
    t.Add("process.runas", {"user", "", "hunter2-secret", "/bin/true"});
    // The line is only made current, never executed, so the report describes it as if the run had
    // stopped there.
    t.run().current = 0;
    std::string report = FatalExceptionText(t.run());
    // Only the first part of the password is searched for, so a shortened copy would be found as
    // well.
    EXPECT_EQ(report.find("hunter2"), std::string::npos) << report;
    // The command must still be named, or an empty report would pass the check above.
    EXPECT_NE(report.find("process.runas("), std::string::npos);
}

TEST(Processes, CloseFindsNoWindow) {
    TestRun t;
    EXPECT_EQ(t.Invoke("process.close", {"", "anything"}), kProgramError);
    EXPECT_NE(t.errorText().find("FindWindow failed."), std::string::npos);
}

}  // namespace
}  // namespace pelk::test
