/*
 * Runs real shell commands through RunProgram and compares its return value, the exit code and the
 * captured text. The return value is 0 or an errno value and tells whether the program was started
 * and waited for, while the child's own status comes back through the exitCode argument. The last
 * test covers the lookup of programs by name and by path.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/environment.h"
#include "platform/event.h"

namespace pelk {
namespace {

SpawnRequest Shell(const std::string& script) {
    SpawnRequest request;
    request.argv = {"sh", "-c", script};
    request.env = CopyEnvironment();
    return request;
}

TEST(RunProgramTest, CollectsOutputAndExitCode) {
    // A child ended by a signal reports 128 plus the signal's number, so SIGTERM, which is 15,
    // gives 143. Both output streams land in one text, in the order written.
    struct Case {
        const char* script;
        int exitCode;
        const char* output;
    } cases[] = {
        {"echo out; echo err >&2; exit 3", 3, "out\nerr\n"},
        {"read line; echo \"[$line]\"", 0, "[]\n"},  // standard input is /dev/null, never the engine's
        {"kill -TERM $$", 128 + 15, ""},
    };
    Event abort;
    for (const Case& c : cases) {
        std::string output;
        int exitCode = -1;
        ASSERT_EQ(RunProgram(Shell(c.script), abort, exitCode, &output), 0) << c.script;
        EXPECT_EQ(exitCode, c.exitCode) << c.script;
        EXPECT_EQ(output, c.output) << c.script;
    }
}

TEST(RunProgramTest, KeepsTheFirst64KiBAndDrainsTheRest) {
    Event abort;
    std::string output;
    int exitCode = -1;
    // 300000 bytes are more than a pipe holds by default, so head can exit with 0 only if the
    // reader goes on emptying the pipe after the 65536 bytes it keeps.
    ASSERT_EQ(RunProgram(Shell("head -c 300000 /dev/zero"), abort, exitCode, &output), 0);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(output.size(), 65536u);
}

TEST(RunProgramTest, AbortKillsTheChild) {
    Event abort;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        abort.Set();
    });
    std::string output;
    int exitCode = -1;
    // With and without capture: the abort must end the read of the pipe as well as the wait.
    EXPECT_EQ(RunProgram(Shell("sleep 30"), abort, exitCode, &output), ECANCELED);
    // Nothing sets the event a second time: this call is cancelled by the signal left from the
    // first one.
    EXPECT_EQ(RunProgram(Shell("sleep 30"), abort, exitCode), ECANCELED);
    setter.join();
}

TEST(RunProgramTest, StartFailuresAreTheSystemsErrors) {
    Event abort;
    int exitCode = -1;
    SpawnRequest missing;
    missing.argv = {"pelk-test-no-such-program"};
    missing.env = CopyEnvironment();
    EXPECT_EQ(RunProgram(missing, abort, exitCode), ENOENT);
    missing.argv = {"/nonexistent/program"};
    EXPECT_EQ(RunProgram(missing, abort, exitCode), ENOENT);
}

TEST(FindProgramTest, SearchesPathAndChecksNamedFiles) {
    std::string path;
    EXPECT_TRUE(FindProgram("sh", &path));
    // The directory of sh differs between systems, so only the last component is compared.
    ASSERT_NE(path.rfind('/'), std::string::npos);
    EXPECT_EQ(path.substr(path.rfind('/')), "/sh");
    EXPECT_TRUE(FindProgram(path));
    EXPECT_FALSE(FindProgram("/etc/passwd"));  // a file, but not a program
    EXPECT_FALSE(FindProgram("pelk-test-no-such-program"));
    EXPECT_FALSE(FindProgram(""));
    const std::string system = FindSystemProgram("sh");
    EXPECT_TRUE(system == "/usr/bin/sh" || system == "/bin/sh") << system;
    EXPECT_EQ(FindSystemProgram("pelk-test-no-such-program"), "");
}

}  // namespace
}  // namespace pelk
