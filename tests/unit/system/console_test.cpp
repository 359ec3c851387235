/*
 * Drives the console commands through a TestRun against real descriptors: a pseudo-terminal, plain
 * files and signals sent to the test process itself. A test that replaces standard streams creates
 * SavedStreams first and does its work in an inner block, so the run ends before the Pty and the
 * streams come back last. Results needed later are copied into locals outside that block, and most
 * are checked only there, because a failure printed inside would go to the replaced standard
 * output.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/terminal.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace pelk::test {
namespace {

// A missing file gives an empty string, just as an empty file does, so only a comparison with
// non-empty text proves that the file was written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the test binary's own standard streams and puts them back, whatever a test did to them.
class SavedStreams {
  public:
    SavedStreams() {
        for (int fd = 0; fd < 3; ++fd) saved_[fd] = dup(fd);
    }
    ~SavedStreams() {
        for (int fd = 0; fd < 3; ++fd) {
            // dup2 drops whatever the test left on this number. The spare copy is then closed, so
            // no descriptors pile up from test to test.
            dup2(saved_[fd], fd);
            close(saved_[fd]);
        }
    }

  private:
    int saved_[3];
};

// A pseudo-terminal whose slave side becomes standard input and output while it lives.
class Pty {
  public:
    // The master must be granted and unlocked before its slave can be opened. O_NOCTTY keeps the
    // pair from becoming the controlling terminal of the test process.
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        dup2(slave, 0);
        dup2(slave, 1);
    }
    ~Pty() {
        // Descriptors 0 and 1 still refer to the slave after this, until SavedStreams replaces
        // them. A Pty therefore needs a SavedStreams that was made earlier and outlives it.
        close(slave);
        close(master);
    }
    void Type(const std::string& text) {
        // A failed ASSERT leaves only Type, not the test that called it.
        ASSERT_EQ(write(master, text.data(), text.size()), (ssize_t)text.size());
    }
    // What the engine wrote to the terminal so far (echoes included).
    std::string Screen() {
        std::string out;
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        // Reading stops once the terminal has been silent for 200 ms. What was read is consumed,
        // so each call returns only the output since the call before it.
        while (poll(&p, 1, 200) > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, n);
        }
        return out;
    }
    tcflag_t LocalFlags() {
        termios t;
        tcgetattr(slave, &t);
        return t.c_lflag;
    }
    int master = -1, slave = -1;
};

TEST(ConsoleTerminal, ReadsATypedLineAndSingleKeys) {
    SavedStreams streams;
    std::string line, key, afterAbort;
    tcflag_t during = 0, after = 0;
    {
        Pty pty;
        TestRun t;
        // The line is typed before anyone reads and waits in the terminal. The carriage return is
        // what the Enter key sends; the result must not contain it.
        pty.Type("hello\r");
        t.Invoke("console.read");
        line = t.result();
        std::thread typist([&] {
            // The pause gives console.getchar time to start waiting. The flags are sampled before
            // the key is typed, because the key ends the wait and with it the mode under test.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            during = pty.LocalFlags();
            pty.Type("k");
        });
        t.Invoke("console.getchar");
        typist.join();
        key = t.result();
        after = pty.LocalFlags();
        // A stop request ends the wait for a key; the mode is restored all the same.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            t.run().startup.abortEvent.Set();
        });
        t.Invoke("console.get");
        stopper.join();
        afterAbort = t.result();
        EXPECT_EQ(pty.LocalFlags() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    }
    EXPECT_EQ(line, "hello");
    EXPECT_EQ(key, "k");
    // With both bits off, a key arrives without Enter and is not echoed.
    EXPECT_EQ(during & (ICANON | ECHO), 0u);
    EXPECT_EQ(after & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    EXPECT_EQ(afterAbort, "");
}

TEST(ConsoleTerminal, ColoursTitleAndClearAsEscapeSequences) {
    SavedStreams streams;
    // The low four bits choose the foreground and the next four the background: 30 is 1 * 16 + 14,
    // giving 44 and 93. Bit 0 is blue and bit 2 red, so 1 gives 34 and 4 gives 31. 32775 is 32768
    // + 7 and adds underline; 16391 is 16384 + 7 and adds reverse video.
    struct Case {
        const char* attribute;
        const char* sgr;
    } cases[] = {
        {"7", "\x1b[0;37;40m"},  {"15", "\x1b[0;97;40m"},      {"30", "\x1b[0;93;44m"},
        {"79", "\x1b[0;97;41m"}, {"128", "\x1b[0;30;100m"},    {"1", "\x1b[0;34;40m"},
        {"4", "\x1b[0;31;40m"},  {"32775", "\x1b[0;37;40;4m"}, {"16391", "\x1b[0;37;40;7m"},
    };
    std::vector<std::string> screens;
    std::string stack, title, clear, bad;
    {
        Pty pty;
        TestRun t;
        for (const Case& c : cases) {
            t.Invoke("console.setcolor", {c.attribute});
            screens.push_back(pty.Screen());
        }
        t.Invoke("console.setcolor", {"30"});
        t.Invoke("console.pushcolor");
        t.Invoke("console.setcolor", {"7"});
        t.Invoke("console.popcolor");
        t.Invoke("console.popcolor");  // nothing left: nothing happens
        stack = pty.Screen();
        // The escape and bell characters are dropped and the rest is kept, so the title cannot end
        // its own sequence early.
        t.Invoke("console.open", {"My \x1b]0;evil\x07 title"});
        title = pty.Screen();
        t.Invoke("console.clear");
        clear = pty.Screen();
        EXPECT_EQ(t.Invoke("console.setcolor", {"red"}), kSyntaxError);
        t.Invoke("console.close");
        bad = pty.Screen();
    }
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(screens[i], cases[i].sgr) << cases[i].attribute;
    // pushcolor writes nothing; the third sequence comes from the first popcolor, which restores
    // 30.
    EXPECT_EQ(stack, "\x1b[0;93;44m\x1b[0;37;40m\x1b[0;93;44m");
    EXPECT_EQ(title, "\x1b]0;My ]0;evil title\x07");
    EXPECT_EQ(clear, "\x1b[H\x1b[2J\x1b[3J");
    EXPECT_EQ(bad, "\x1b[0m");  // closing hands the terminal back in its own colours
}

TEST(ConsoleStreams, RedirectedOutputIsSharedWithSpawnedCommands) {
    SavedStreams streams;
    ScratchDir dir;
    const std::string file = dir.path() + "/out.txt";
    std::string exitcode;
    {
        TestRun t;
        t.Invoke("console.redirectoutput", {file});
        t.Invoke("console.write", {"abc"});
        t.Invoke("console.setcolor", {"30"});  // never escape sequences into a file
        t.Invoke("console.clear");             // nor spaces
        // The child appends to the same file, so "abc" must have reached it before the child
        // writes "def". A non-zero exit code is no error here: the run goes on.
        EXPECT_EQ(t.Invoke("console.spawn", {"/bin/sh -c \"echo def; exit 3\""}), kContinue);
        exitcode = t.vars().Get("exitcode");
        // Arguments reach the program as they were written: no shell looks at them.
        t.Invoke("console.spawn", {"/usr/bin/printf [%s] a;b c|d $HOME $(id) (x) &y \"q r\""});
        t.Invoke("console.close");
        t.Invoke("console.write", {""});
    }
    // printf repeats its format for each argument, so the brackets show where each one begins and
    // ends.
    EXPECT_EQ(ReadFile(file), "abcdef\n[a;b][c|d][$HOME][$(id)][(x)][&y][q r]");
    EXPECT_EQ(exitcode, "3");
}

TEST(ConsoleStreams, MissingProgramSetsExitCodeOne) {
    TestRun t;
    t.Invoke("error.handler", {"off"});
    EXPECT_EQ(t.Invoke("console.spawn", {"/nonexistent/tool arg"}), kContinue);
    EXPECT_STREQ(t.vars().Get("exitcode"), "1");
    EXPECT_EQ(t.run().error.code, ENOENT);
    EXPECT_NE(t.errorText().find("No such file or directory"), std::string::npos);
}

TEST(ConsoleStreams, InputFromAFileKeepsWhatFollowsTheLine) {
    SavedStreams streams;
    ScratchDir dir;
    const std::string file = dir.path() + "/in.txt";
    std::ofstream(file) << "one\r\ntwo\n";
    std::vector<std::string> lines;
    {
        TestRun t;
        t.Invoke("console.redirectinput", {dir.path() + "/missing.txt"});  // a failed open changes nothing
        t.Invoke("console.redirectinput", {file});
        // Two lines and three reads: what was read past "one" must be kept for the second call,
        // and the end of the file gives an empty result.
        for (int i = 0; i < 3; ++i) {
            t.Invoke("console.read");
            lines.push_back(t.result());
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", ""}));
}

TEST(ConsoleBreak, AllowBreakDecidesWhetherCtrlCStopsTheRun) {
    TestRun t;
    std::atomic<uint32_t>& flags = t.run().startup.runFlags;
    t.Invoke("console.allowbreak", {"false"});
    kill(getpid(), SIGINT);
    FlushBreakSignals();
    EXPECT_EQ(flags.load() & kRunAbort, 0u);

    t.Invoke("console.allowbreak", {"1"});
    kill(getpid(), SIGINT);
    FlushBreakSignals();
    EXPECT_NE(flags.load() & kRunAbort, 0u);
    EXPECT_TRUE(t.run().startup.abortEvent.IsSet());
    // The stop request wins over the program: a lone halt would otherwise end normally.
    t.Add("halt");
    EXPECT_EQ(t.Execute(), kAborted);
}

TEST(ConsoleBreak, HangUpAndTerminateStopEvenWithoutBreak) {
    for (int sig : {SIGHUP, SIGTERM}) {
        // A fresh run for each signal, so the flag set by SIGHUP cannot pass for that of SIGTERM.
        TestRun t;
        t.Invoke("console.allowbreak", {"0"});
        kill(getpid(), sig);
        FlushBreakSignals();
        EXPECT_NE(t.run().startup.runFlags.load() & kRunAbort, 0u) << sig;
    }
}

}  // namespace
}  // namespace pelk::test
