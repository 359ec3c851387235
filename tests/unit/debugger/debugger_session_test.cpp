/*
 * Drives a whole debugger session over small scripts. The test thread acts as the main thread: it
 * issues a command, then serves the script thread's requests through PausedAt, Idle or PumpUntil
 * until the expected state is reached, and then reads the views. Skipping that wait would read the
 * views before the script's requests had been served. While the script is paused, the first status
 * field of the output view holds the statement about to run; it is empty while the script runs.
 */
#include <gtest/gtest.h>

#include "debugger/debugger_commands.h"
#include "platform/files.h"
#include "unit/debugger/debugger_fixture.h"

namespace pelk {
namespace {

class DebuggerRun : public test::DebuggerFixture {
  protected:
    // Counts calls, so a test can tell a pause that beeps from one that does not.
    struct Listener : DebuggerListener {
        void StateChanged() override { ++changes; }
        void Beep() override { ++beeps; }
        int changes = 0;
        int beeps = 0;
    };

    void SetUp() override {
        // Must come first: it makes the directory for the script and the registry store that
        // NewSession passes on.
        DebuggerFixture::SetUp();
        script = WriteScript("demo.plk",
                             "; a demo\n"
                             "x = 1\n"
                             "debug(\"x is %x%\")\n"
                             "\n"
                             "y = 2\n"
                             "x = 3\n");
        // The session keeps calling the listener, which outlives it because TearDown destroys the
        // session before the fixture's members go.
        NewSession().SetListener(&listener);
    }

    std::vector<std::string> OutputLines() {
        std::vector<std::string> out;
        for (const DebugLine& l : session->Output().Lines()) out.push_back(l.text);
        return out;
    }
    // Compares whole lines, so part of a longer line does not count as found.
    bool OutputHas(const std::string& text) {
        for (const std::string& l : OutputLines())
            if (l == text) return true;
        return false;
    }

    Listener listener;
    std::string script;
};

TEST_F(DebuggerRun, LoadStartsPausedBeforeTheFirstLineWithCode) {
    EXPECT_EQ(session->Title(), "Pelk 7.2.2");
    ASSERT_TRUE(session->Load(script));
    EXPECT_EQ(session->Title(), "Pelk [demo.plk]");
    // Off as soon as Load returns, before any request has been served.
    EXPECT_FALSE(session->Enabled(kCmdLoad));
    // Line indices start at 0. Index 0 is the comment, so the first pause is at x = 1.
    ASSERT_TRUE(PausedAt(1));
    const auto& lines = session->Source().Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].flags, 0);  // a comment holds no code
    EXPECT_EQ(lines[1].flags, kLineHasCode | kLineCurrent);
    EXPECT_EQ(lines[3].flags, 0);
    EXPECT_EQ(lines[4].flags, kLineHasCode);
    EXPECT_EQ(session->Source().Status(1), script);
    EXPECT_EQ(session->Output().Status(0), "_assign_(\"x\",\"1\")") << "the statement, arguments expanded";
    EXPECT_TRUE(OutputHas("Compiling " + script + "..."));
    EXPECT_EQ(session->RecentFiles().front(), script);
}

TEST_F(DebuggerRun, StepAdvancesOneStatementAndWatchReadsThePausedStore) {
    ASSERT_TRUE(session->Load(script));
    ASSERT_TRUE(PausedAt(1));
    ASSERT_TRUE(session->Execute(kCmdStep));
    ASSERT_TRUE(PausedAt(2));
    // The argument shows 1, which proves that the step ran the assignment; the debug statement
    // itself has not run yet.
    EXPECT_EQ(session->Output().Status(0), "debug(\"x is 1\")");
    session->SetWatchList("x;nothing;script.*");
    ASSERT_TRUE(session->Execute(kCmdUpdateWatch));
    // Three lines in all: the watch replaces what the output held, including the compile message.
    // The lines are sorted, so "nothing" comes before "script.path" and "x".
    ASSERT_EQ(session->Output().LineCount(), 3);
    EXPECT_EQ(session->Output().Lines()[0].text, "nothing=<undefined>");
    EXPECT_EQ(session->Output().Lines()[1].text, "script.path=" + script);
    EXPECT_EQ(session->Output().Lines()[2].text, "x=1");
    ASSERT_TRUE(session->Execute(kCmdStep));
    // The step runs the debug statement and passes over the empty line at index 3.
    ASSERT_TRUE(PausedAt(4));
    EXPECT_TRUE(OutputHas("x is 1"));
    ASSERT_TRUE(session->Execute(kCmdEnvironment));
    EXPECT_GT(session->Output().LineCount(), 5);
    // Environment replaces the output too, so the debug text seen a moment ago is gone.
    EXPECT_FALSE(OutputHas("x is 1"));
    ASSERT_TRUE(session->Execute(kCmdRun));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(OutputHas(script + " terminated normally."));
    EXPECT_EQ(session->Source().CurrentLine(), -1);
}

// A statement's generated instructions run with it: one Step for each statement, also for print and
// a call whose result is assigned; a loop pauses at its test each time round, and at its end when it
// is left.
TEST_F(DebuggerRun, StepRunsOneSourceStatementAPress) {
    const std::string steps = WriteScript("steps.plk",
                                          "x = 1\n"
                                          "print(\"x is %x%\")\n"
                                          "n = strlen(abc)\n"
                                          "while (%x% < 3)\n"
                                          "    ++x\n"
                                          "end\n"
                                          "y = %n%\n");
    ASSERT_TRUE(session->Load(steps));
    // The loop test is met with x at 1, 2 and 3. The third fails and leads to the end line and
    // out. The length found by strlen shows up in the last trace, as y gets 3.
    const struct {
        int line;
        const char* trace;
    } pauses[] = {
        {0, "_assign_(\"x\",\"1\")"},
        {1, "print(\"x is 1\")"},
        {2, "strlen(\"abc\")"},
        {3, "while(\"1 < 3\")"},
        {4, "++(\"x\")"},
        {5, "end"},
        {3, "while(\"2 < 3\")"},
        {4, "++(\"x\")"},
        {5, "end"},
        {3, "while(\"3 < 3\")"},
        {5, "end"},
        {6, "_assign_(\"y\",\"3\")"},
    };
    for (const auto& pause : pauses) {
        // Neighbouring entries have different lines, so the pause just left cannot be taken for
        // the next one.
        ASSERT_TRUE(PausedAt(pause.line)) << "expected at line index " << pause.line << ", " << pause.trace;
        EXPECT_EQ(session->Output().Status(0), pause.trace);
        ASSERT_TRUE(session->Execute(kCmdStep));
    }
    ASSERT_TRUE(Idle());
}

TEST_F(DebuggerRun, BreakpointsOnlyOnCodeStopARunWithABeep) {
    ASSERT_TRUE(session->Load(script));
    ASSERT_TRUE(PausedAt(1));
    // Activating a line toggles its breakpoint, but a line without code stays as it is.
    session->ActivateSourceLine(3);  // an empty line
    EXPECT_EQ(session->Source().Lines()[3].flags & kLineBreakpoint, 0);
    session->ActivateSourceLine(5);
    EXPECT_NE(session->Source().Lines()[5].flags & kLineBreakpoint, 0);
    ASSERT_TRUE(session->Execute(kCmdRun));
    ASSERT_TRUE(PausedAt(5));
    // One beep in all: the first pause after the load, at index 1, made none, and the breakpoint
    // made this one.
    EXPECT_EQ(listener.beeps, 1);
    EXPECT_EQ(session->Output().Status(0), "_assign_(\"x\",\"3\")");
    ASSERT_TRUE(session->Execute(kCmdRun));
    ASSERT_TRUE(Idle());
    // Toggle stays available on the file shown after the run.
    EXPECT_TRUE(session->Enabled(kCmdToggle));
    EXPECT_TRUE(session->Enabled(kCmdRestart));
    EXPECT_FALSE(session->Enabled(kCmdStep));
}

TEST_F(DebuggerRun, TerminateWhilePausedKeepsTheViewsAndRestartRunsAgain) {
    ASSERT_TRUE(session->Load(script));
    ASSERT_TRUE(PausedAt(1));
    // The Toggle command acts on the selected line, so the selection has to be set first.
    session->Source().Select(4);
    ASSERT_TRUE(session->Execute(kCmdToggle));
    ASSERT_TRUE(session->Execute(kCmdTerminate));
    ASSERT_TRUE(Idle());
    // Ending a script from the debugger is reported as aborted, unlike the "terminated normally"
    // of a script that runs to its end.
    EXPECT_TRUE(OutputHas(script + " aborted."));
    EXPECT_EQ(session->Source().LineCount(), 6);
    EXPECT_EQ(session->Source().CurrentLine(), -1);
    for (const DebugLine& l : session->Source().Lines()) EXPECT_EQ(l.flags & kLineCurrent, 0);
    EXPECT_NE(session->Source().Lines()[4].flags & kLineBreakpoint, 0);

    ASSERT_TRUE(session->Execute(kCmdRestart));
    // The restart cleared the view, saving the breakpoint of the unchanged script, and loaded it again.
    ASSERT_TRUE(PausedAt(1));
    EXPECT_NE(session->Source().Lines()[4].flags & kLineBreakpoint, 0);
    ASSERT_TRUE(session->Execute(kCmdRun));
    ASSERT_TRUE(PausedAt(4));
    ASSERT_TRUE(session->Execute(kCmdClearAll));
    EXPECT_FALSE(std::filesystem::exists(script + "-brk"));
    ASSERT_TRUE(session->Execute(kCmdRun));
    ASSERT_TRUE(Idle());
}

TEST_F(DebuggerRun, StopPausesARunningScriptAndCloseEndsIt) {
    std::string loop = WriteScript("loop.plk", "n = 0\nwhile (1)\n    inc(n)\nend\n");
    ASSERT_TRUE(session->Load(loop));
    ASSERT_TRUE(PausedAt(0));
    ASSERT_TRUE(session->Execute(kCmdRun));
    // Running: the store is the script's, so Environment leaves the view alone.
    ASSERT_TRUE(PumpUntil([&] { return session->Output().Status(0).empty(); }));
    const int before = session->Output().LineCount();
    session->Execute(kCmdEnvironment);
    ASSERT_TRUE(session->Execute(kCmdStop));
    // The loop can be caught at any of its statements, so this waits for a trace and names no line
    // as PausedAt would.
    ASSERT_TRUE(PumpUntil([&] { return !session->Output().Status(0).empty(); }));
    EXPECT_GE(session->Output().LineCount(), before);
    bool closed = false;
    session->SetOnClosed([&] { closed = true; });
    // Ends the paused script and calls the closed handler before it returns; the test does no
    // pumping of its own here.
    session->Close();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(session->Running());
    // The settings were written at the close.
    EXPECT_EQ(ReadRecentFiles(*store).front(), loop);
}

TEST_F(DebuggerRun, ListingOfTheCompiledProgram) {
    std::string small = WriteScript("small.plk", "a = 1\nif (%a% = 1)\n    halt\nend\n");
    ASSERT_TRUE(session->Load(small));
    ASSERT_TRUE(PausedAt(0));
    ASSERT_TRUE(session->Execute(kCmdListing));
    std::string text;
    int error;
    ASSERT_TRUE(ReadWholeFile(small + "~code.txt", text, error));
    // The if becomes a comment, a test and a conditional jump, and its end a label. Lines end in
    // CR LF, though the script uses LF.
    EXPECT_EQ(
        text,
        "_assign_(\"a\",\"1\")\r\n; if(%a% = 1)\r\neval(\"%a%\",\"=\",\"1\")\r\n_jumpifzero_(\"if?2?\")\r\n"
        "halt\r\n; end\r\nlabel(\"if?2?end\")\r\n");
    // Making the listing leaves the script paused at its first line, so it still has to be ended.
    ASSERT_TRUE(session->Execute(kCmdTerminate));
    ASSERT_TRUE(Idle());
}

TEST_F(DebuggerRun, CommandLineArgumentsAndAMissingScript) {
    std::string args = WriteScript("args.plk", "debug(\"%args[size]% %args[0]% %args[1]%\")\n");
    // The quotes keep "two words" together, so the script sees two arguments. The text is set
    // before the load that uses it.
    session->SetCommandLineText("one \"two words\"");
    ASSERT_TRUE(session->Load(args));
    ASSERT_TRUE(PausedAt(0));
    ASSERT_TRUE(session->Execute(kCmdRun));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(OutputHas("2 one two words"));

    // Load itself reports success for a missing file. The failure appears as an abnormal end,
    // without a pause first, and the name still enters the recent list ahead of args.plk.
    ASSERT_TRUE(session->Load(dir + "/absent.plk"));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(OutputHas(dir + "/absent.plk terminated abnormally."));
    ASSERT_EQ(session->RecentFiles().size(), 2u);
    EXPECT_EQ(session->RecentFiles()[1], args);
}

}  // namespace
}  // namespace pelk
