/*
 * Loads a fixture library through the script builtins and calls its functions with _call_.
 * lib.load gives a library handle, lib.getproc turns that handle, a name and a parameter count
 * into a function handle, and _call_ takes the function handle with its arguments. The fixture
 * counts the calls to Touch, which lets a test tell a refused call from one that was made. The
 * last test runs a crashing function in a forked child and reads its report through a pipe.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/errors.h"
#include "runtime/interpreter.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace pelk::test {
namespace {

class NativeCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(t.Invoke("lib.load", {PELK_NATIVE_FIXTURE}), kContinue) << t.errorText();
        library = t.result();
        ASSERT_EQ(library.rfind("ptr(", 0), 0u);
        // The test's own reference keeps the library mapped, so counters can be read after lib.free.
        own = dlopen(PELK_NATIVE_FIXTURE, RTLD_NOW);
        ASSERT_NE(own, nullptr);
    }
    void TearDown() override { dlclose(own); }

    // Gives the handle of a fixture function, registered for exactly count arguments. It uses
    // EXPECT because gtest's ASSERT macros need a function that returns void.
    std::string Proc(const std::string& name, int count) {
        EXPECT_EQ(t.Invoke("lib.getproc", {library, name, std::to_string(count)}), kContinue)
            << t.errorText();
        return t.result();
    }
    // Asks through the test's own reference, so the count can be read whatever the run has done
    // with its handle.
    int Touches() { return reinterpret_cast<int (*)()>(dlsym(own, "TouchCount"))(); }

    TestRun t;
    std::string library;
    void* own = nullptr;
};

TEST_F(NativeCallTest, ResultsAreNumbersBelow65536AndTextsAbove) {
    // A returned value below 65536 is taken as a number and a larger one as the address of a text.
    // -5 must come out as a number as well, although its bits read as an unsigned address would
    // lie far above that limit.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"ReturnZero", {}, "0"},
        {"ReturnLimit", {"x"}, "65535"},
        {"ReturnNegative", {}, "-5"},
        {"Join", {"ab", "cd"}, "abcd"},
        {"LongText", {}, std::string(8191, 'x')},
        {"Fifteen",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o"},
         "abcdefghijklmno"},
    };
    for (const Case& c : cases) {
        std::string proc = Proc(c.name, static_cast<int>(c.args.size()));
        // lib.getproc records the count in a variable named after the handle.
        EXPECT_STREQ(t.vars().Get(proc + "?params"), std::to_string(c.args.size()).c_str());
        std::vector<std::string> args{proc};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(t.Invoke("_call_", args), kContinue) << c.name << ": " << t.errorText();
        EXPECT_EQ(t.result(), c.expected) << c.name;
    }
}

TEST_F(NativeCallTest, HandleInAVariableAndInAnyCase) {
    std::string proc = Proc("Join", 2);
    t.vars().Set("joiner", proc);
    EXPECT_EQ(t.Invoke("_call_", {"joiner", "1", "2"}), kContinue) << t.errorText();
    EXPECT_EQ(t.result(), "12");
    // The first four characters, "ptr(", are kept, and only the rest is lowered.
    std::string lower = "ptr(" + ToLowerAscii(proc.substr(4));
    EXPECT_EQ(t.Invoke("_call_", {lower, "3", "4"}), kContinue) << t.errorText();
    EXPECT_EQ(t.result(), "34");
}

TEST_F(NativeCallTest, CountMismatchNeverEntersTheFunction) {
    std::string proc = Proc("Touch", 0);
    // One argument is passed where 0 were declared. The check has to come before the native call,
    // since a function entered with the wrong count could read arguments nobody passed. The
    // correct call afterwards shows that the counter does move.
    EXPECT_EQ(t.Invoke("_call_", {proc, "extra"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Parameter count mismatch for call to '" + proc + "'."), std::string::npos);
    EXPECT_EQ(Touches(), 0);
    EXPECT_EQ(t.Invoke("_call_", {proc}), kContinue);
    EXPECT_EQ(Touches(), 1);
}

TEST_F(NativeCallTest, ScriptFunctionOfTheSameNameWins) {
    // The variable holds a working handle, so both meanings of the name are possible and the
    // counter shows that the script's function was chosen.
    t.vars().Set("touch", Proc("Touch", 0));
    t.Add("_call_", {"touch"})
        .Add("halt")
        .Add("_entrypt_", {"touch"})
        .Add("_assign_", {"hit", "script"})
        .Add("return");
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    EXPECT_STREQ(t.vars().Get("hit"), "script");
    EXPECT_EQ(Touches(), 0);
}

TEST_F(NativeCallTest, ForgedAndFreedHandlesAreNeverCalled) {
    // A script can set this variable itself, so its presence does not prove that a handle came
    // from lib.getproc.
    t.vars().Set("ptr(DEAD)?params", "0");
    EXPECT_EQ(t.Invoke("_call_", {"ptr(DEAD)"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Unable to locate the function 'ptr(DEAD)'."), std::string::npos);
    EXPECT_EQ(t.Invoke("_call_", {"nothing"}), kSyntaxError);

    std::string proc = Proc("Touch", 0);
    // The code stays mapped through the test's own reference, so the refusal below cannot come
    // from a bad address: freeing the library must withdraw the handles taken from it.
    EXPECT_EQ(t.Invoke("lib.free", {library}), kContinue);
    EXPECT_EQ(t.Invoke("_call_", {proc}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Unable to locate the function"), std::string::npos);
    EXPECT_EQ(Touches(), 0);
    // A forged library handle is neither looked into nor closed.
    EXPECT_EQ(t.Invoke("lib.free", {"ptr(1234)"}), kContinue);
    // With the mode off the failed lookup returns kContinue and shows in the error code and the
    // no-value result.
    EXPECT_EQ(t.Invoke("error.handler", {"off"}), kContinue);
    EXPECT_EQ(t.Invoke("lib.getproc", {"ptr(1234)", "Touch", "0"}), kContinue);
    EXPECT_NE(t.run().error.code, 0);
    EXPECT_TRUE(IsNoValue(t.result()));
}

TEST_F(NativeCallTest, BuiltinFailures) {
    // Arguments of the wrong form are syntax errors, while well-formed ones that name something
    // absent are program errors and leave no value.
    EXPECT_EQ(t.Invoke("lib.getproc", {"abc", "Touch", "0"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid pointer parameter 'abc'."), std::string::npos);
    EXPECT_EQ(t.Invoke("lib.getproc", {library, "Touch", "x"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid numeric parameter 'x'."), std::string::npos);
    EXPECT_EQ(t.Invoke("lib.free", {"abc"}), kSyntaxError);

    EXPECT_EQ(t.Invoke("lib.getproc", {library, "NoSuchProcedure", "0"}), kProgramError);
    EXPECT_NE(t.errorText().find("Error "), std::string::npos);
    EXPECT_NE(t.errorText().find("NoSuchProcedure"), std::string::npos);
    EXPECT_TRUE(IsNoValue(t.result()));
    EXPECT_EQ(t.Invoke("lib.load", {"/nonexistent/libnothing.so"}), kProgramError);
    EXPECT_NE(t.errorText().find("libnothing.so"), std::string::npos);
    EXPECT_TRUE(IsNoValue(t.result()));
}

TEST_F(NativeCallTest, UnreadableTextIsAFatalExceptionAndNotFreed) {
    std::string proc = Proc("BadText", 0);
    try {
        t.Invoke("_call_", {proc});
        ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.message.rfind("Fatal exception (test.plk line", 0), 0u) << stop.message;
    }
}

// The whole run, in a child process: the crash ends the run with the report, the process lives on.
std::string gFixturePath;
int CompileCrashingProgram(Run& run, const std::string&) {
    const std::string* file = run.program.InternFile("test.plk");
    auto add = [&](const char* name, std::vector<std::string> args) {
        run.program.Append(run.registry.Find(name), std::move(args), file, run.program.Count() + 1);
    };
    add("lib.load", {gFixturePath});
    add("_assignresult_", {"lib"});
    add("lib.getproc", {"%lib%", "Crash", "0"});
    add("_assignresult_", {"crash"});
    add("_call_", {"crash"});
    return kContinue;
}

TEST(NativeCrash, EndsTheRunAsAFatalExceptionWithTheReport) {
    ScratchDir dir;
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(err[1], 2);
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        gFixturePath = PELK_NATIVE_FIXTURE;
        Startup startup;
        startup.argv = {dir.File("test.plk")};
        EngineHooks hooks;
        hooks.compile = CompileCrashingProgram;
        int code = RunScript(startup, hooks);
        std::fprintf(stderr, "alive after the run\n");
        std::fflush(stderr);
        // _exit skips destructors and exit handlers, which belong to the parent's copy of the test
        // program.
        _exit(code);
    }
    // The parent must close its write end, or read() would never see the end of the data. Reading
    // comes before waitpid because a child blocked on a full pipe would never exit.
    close(err[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
    close(err[0]);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, so the crash must have become an ordinary exit code.
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_EQ(WEXITSTATUS(status), kRuntimeError) << report;
    EXPECT_NE(report.find("Fatal exception (test.plk line 5) in function:\n\n_call_(crash)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("terminated abnormally."), std::string::npos) << report;
    EXPECT_NE(report.find("alive after the run"), std::string::npos) << report;
}

}  // namespace
}  // namespace pelk::test
