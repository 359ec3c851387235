/*
 * Checks the state behind the debugger's window without running a script. Line flags are the
 * thread through much of it: a view sets and clears them, and the side files carry the breakpoints
 * from one load of a script to the next, as long as the script is not edited. Watch lines are made
 * from a variable store and put in order by the view that receives them. Tests that touch the
 * registry or files use the fixture's scratch directory; the others build their objects directly.
 */
#include <gtest/gtest.h>

#include "compiler/listing.h"
#include "debugger/debug_view.h"
#include "debugger/debugger_commands.h"
#include "debugger/debugger_settings.h"
#include "debugger/splitter_drag.h"
#include "debugger/watch.h"
#include "platform/files.h"
#include "runtime/text.h"
#include "runtime/vars.h"
#include "unit/debugger/debugger_fixture.h"

namespace pelk {
namespace {

using test::DebuggerFixture;

TEST(DebuggerRecentFiles, NewestFirstWithoutCaseDuplicatesAndAtMostNine) {
    std::vector<std::string> list;
    // Adds 0 to 11; with the newest in front and nine kept, 11 down to 3 remain and 0, 1 and 2
    // fall off the end.
    for (int i = 0; i < 12; ++i) AddRecentFile(list, "/s/" + std::to_string(i) + ".plk");
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list.front(), "/s/11.plk");
    EXPECT_EQ(list.back(), "/s/3.plk");
    // Matches the entry /s/5.plk without regard to case, so that entry goes and the new spelling
    // takes the front. The size stays nine and the former front moves to index 1.
    AddRecentFile(list, "/S/5.PLK");
    EXPECT_EQ(list.size(), 9u);
    EXPECT_EQ(list.front(), "/S/5.PLK");
    EXPECT_EQ(std::count_if(list.begin(), list.end(),
                            [](const std::string& p) { return EqualNoCase(p, "/s/5.plk"); }),
              1);
    EXPECT_EQ(list[1], "/s/11.plk");
}

TEST_F(DebuggerFixture, SettingsRoundTripThroughTheRegistry) {
    EXPECT_EQ(ReadLogFont(*store).faceName, "Lucida Console");
    EXPECT_TRUE(ReadRecentFiles(*store).empty());

    LogFont font;
    font.faceName = "DejaVu Sans Mono";
    font.height = -14;
    font.weight = 700;
    font.italic = 1;
    // The size matters for reading back: a stored value of another length, such as the five bytes
    // written at the end of this test, is ignored in favour of the default font.
    ASSERT_EQ(font.Encode().size(), LogFont::kSize);
    WriteLogFont(*store, font);
    WriteRecentFiles(*store, {"/a/one.plk", "/b/two.plk"});

    LogFont back = ReadLogFont(*store);
    EXPECT_EQ(back.faceName, "DejaVu Sans Mono");
    EXPECT_EQ(back.height, -14);
    EXPECT_EQ(back.weight, 700);
    EXPECT_EQ(back.italic, 1);
    // Not assigned above, so this is the default value 49 after its trip through the stored bytes.
    EXPECT_EQ(back.pitchAndFamily, 49);
    EXPECT_EQ(ReadRecentFiles(*store), (std::vector<std::string>{"/a/one.plk", "/b/two.plk"}));

    // A value of the wrong size is not a font: the default stays.
    store->SetValue(RegRoot::CurrentUser, kDebuggerKey, "LogFont", kRegBinary, "short");
    EXPECT_EQ(ReadLogFont(*store).faceName, "Lucida Console");
}

TEST(DebuggerLogFont, DefaultBytesMatchTheStoredLayout) {
    const std::string bytes = LogFont().Encode();
    ASSERT_EQ(bytes.size(), 60u);
    // -11 as a 32-bit number is 0xFFFFFFF5, so the lowest byte, F5, comes first. In the same way
    // 400 is 0x190 and gives 90 01 at offset 16.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xF5);  // -11, little-endian
    EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[16]), 0x90);  // 400
    EXPECT_EQ(static_cast<unsigned char>(bytes[17]), 0x01);
    // Single-byte fields, ending with the pitch and family: 0x31 is 49. The explicit length is
    // needed because the literal starts with a NUL, where a plain string conversion would stop.
    // The face name follows at offset 28, which leaves it 32 of the 60 bytes.
    EXPECT_EQ(bytes.substr(20, 8), std::string("\0\0\0\0\3\2\1\x31", 8));
    EXPECT_EQ(bytes.substr(28, 15), std::string("Lucida Console\0", 15));
}

TEST(DebuggerWatch, NamesAndPrefixesInSortedOutput) {
    VarStore vars;
    vars.Set("a", "1");
    vars.Set("box.w", "20");
    vars.Set("Box.h", "10");
    vars.Set("bz", "x");
    vars.Set("other", "o");
    // Spaces, commas and semicolons all separate, and a run of them yields no empty name.
    EXPECT_EQ(SplitWatchList(" a,;b* c  "), (std::vector<std::string>{"a", "b*", "c"}));

    DebugView out(ViewKind::Output);
    out.SetSorted(true);
    // The prefix box* finds both box.w and Box.h but not bz, and an unknown name still gives a
    // line. The view does the ordering as lines arrive, without regard to case.
    for (const std::string& line : WatchLines(vars, "nothere;a box*")) out.AddLine(line);
    // Turning sorting off leaves the lines already added where they are.
    out.SetSorted(false);
    std::vector<std::string> shown;
    for (const DebugLine& l : out.Lines()) shown.push_back(l.text);
    EXPECT_EQ(shown, (std::vector<std::string>{"a=1", "Box.h=10", "box.w=20", "nothere=<undefined>"}));

    EXPECT_EQ(EnvironmentLines(vars).size(), 5u);
}

TEST(DebuggerView, OutputAppendsOrSortsAndFollowsTheNewestLine) {
    DebugView out(ViewKind::Output);
    out.AddLine("zeta");
    out.AddLine("alpha");
    EXPECT_EQ(out.Lines()[1].text, "alpha");
    // The selection follows the line added last, which is the bottom one while lines are appended.
    EXPECT_EQ(out.Selected(), 1);
    EXPECT_EQ(out.LongestLine(), 5u);
    out.Clear();
    out.SetSorted(true);
    // Traced: delta; Beta, delta; alpha, Beta, delta; then beta goes behind its equal Beta, to
    // index 2. That is why the selection ends at 2 and not at the last line.
    for (const char* text : {"delta", "Beta", "alpha", "beta"}) out.AddLine(text);
    EXPECT_EQ(out.Lines()[0].text, "alpha");
    EXPECT_EQ(out.Lines()[1].text, "Beta");
    EXPECT_EQ(out.Lines()[2].text, "beta");
    EXPECT_EQ(out.Lines()[3].text, "delta");
    EXPECT_EQ(out.Selected(), 2);
}

TEST(DebuggerView, HoldsAtMost32767Lines) {
    DebugView out(ViewKind::Output);
    // ASSERT stops at the first refused line; EXPECT could report thousands of failures.
    for (int i = 0; i < DebugView::kMaxLines; ++i) ASSERT_GE(out.AddLine("x"), 0);
    // A full view refuses the new line with -1 and does not drop an old one to make room.
    EXPECT_EQ(out.AddLine("one too many"), -1);
    EXPECT_EQ(out.LineCount(), DebugView::kMaxLines);
}

TEST(DebuggerView, BreakpointsOnlyOnLinesWithCodeAndTheCurrentMark) {
    DebugView src(ViewKind::Source);
    src.AddLine("; comment");
    src.AddLine("x = 1");
    src.SetFlags(1, kLineHasCode);
    EXPECT_FALSE(src.ToggleBreakpoint(0));
    EXPECT_TRUE(src.ToggleBreakpoint(1));
    EXPECT_EQ(src.Lines()[1].flags, kLineHasCode | kLineBreakpoint);
    EXPECT_FALSE(src.MoveCurrentLine(0));
    EXPECT_TRUE(src.MoveCurrentLine(1));
    EXPECT_EQ(src.Lines()[0].flags, 0);
    // The status shows the line counted from one: index 1 is "2".
    EXPECT_EQ(src.Status(0), "2");
    // -1 means no current line. The mark comes off while the code and breakpoint flags stay.
    EXPECT_FALSE(src.MoveCurrentLine(-1));
    EXPECT_EQ(src.CurrentLine(), -1);
    EXPECT_EQ(src.Lines()[1].flags, kLineHasCode | kLineBreakpoint);
    src.ClearBreakpoints();
    EXPECT_FALSE(src.AnyBreakpoint());
}

TEST_F(DebuggerFixture, SourceLinesCutTabsAndLongLines) {
    std::string path = WriteScript("tabs.plk", "a\tb\r\n" + std::string(1500, 'y') + "\nlast");
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadSourceLines(path, lines));
    // Bounded from below, which leaves open whether the 477 characters cut from the 1500 form
    // lines of their own. The last line counts although no newline ends it.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a   b");
    EXPECT_EQ(lines[1].size(), 1023u);
    EXPECT_EQ(lines.back(), "last");
    EXPECT_FALSE(ReadSourceLines(dir + "/missing.plk", lines));
}

class SideFiles : public DebuggerFixture {
  protected:
    // Sets the times outright, so a test can make a script look old or freshly edited without
    // waiting. A failed ASSERT leaves this helper but not the calling test.
    void SetScriptTime(const std::string& path, int64_t seconds) {
        uint64_t t = UnixToFileTime(seconds, 0);
        int error;
        ASSERT_TRUE(SetFileTimes(path, &t, &t, error));
    }
    // One debugging of the script: load (stamp, side files), the breakpoints set, clear (save).
    std::vector<uint8_t> Debug(const std::string& script, const std::vector<int>& breakAt) {
        // The stamp has to come first: Save at the end uses up the stamp, and a script whose time
        // has changed since then gets no breakpoints saved.
        side_files::CreateStamp(script);
        std::vector<uint8_t> flags{kLineHasCode, 0, kLineHasCode, kLineHasCode};
        side_files::LoadBreakpoints(script, flags);
        std::vector<DebugLine> lines;
        for (uint8_t f : flags) lines.push_back({"line", f});
        for (int i : breakAt) lines[i].flags |= kLineBreakpoint;
        side_files::Save(script, lines, "a;b*");
        // These flags were filled by the load, before breakAt was applied to the copies in lines,
        // so the caller sees what came from the file.
        return flags;
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
};

TEST_F(SideFiles, BreakpointsSurviveUntilTheScriptIsEdited) {
    std::string script = WriteScript("s.plk", "x\n");
    SetScriptTime(script, 1'000'000'000);
    Debug(script, {2});
    EXPECT_TRUE(Exists(side_files::BreakPath(script)));
    EXPECT_FALSE(Exists(side_files::StampPath(script)));
    EXPECT_EQ(side_files::ReadWatchList(script), "a;b*");

    // Not edited: the breakpoint is back at the next load.
    EXPECT_EQ(Debug(script, {})[2], kLineHasCode | kLineBreakpoint);

    // The saved file now holds indices 0 and 2, since the debugging before this one loaded 2 and
    // saved it again.
    Debug(script, {0});
    // Edited after debugging: the saved breakpoints belong to the old text and are dropped.
    SetScriptTime(script, 4'000'000'000);
    // Nothing is restored and no new breakpoint is set, so this debugging must also leave no old
    // breakpoint file behind.
    std::vector<uint8_t> flags = Debug(script, {});
    EXPECT_EQ(flags[0] & kLineBreakpoint, 0);
    EXPECT_FALSE(Exists(side_files::BreakPath(script)));
}

TEST_F(SideFiles, EditedWhileLoadedSavesNoBreakpoints) {
    std::string script = WriteScript("e.plk", "x\n");
    SetScriptTime(script, 1'000'000'000);
    side_files::CreateStamp(script);
    SetScriptTime(script, 1'000'000'500);
    // The script's time moved by 500 seconds after the stamp, so the breakpoint is not written.
    // The watch text is empty, so the missing watch file says nothing about how a filled list
    // fares after an edit.
    side_files::Save(script, {{"x", kLineHasCode | kLineBreakpoint}}, "");
    EXPECT_FALSE(Exists(side_files::BreakPath(script)));
    EXPECT_FALSE(Exists(side_files::WatchPath(script)));
}

TEST_F(SideFiles, ABreakpointFileSetsOnlyBreakpointsOnLinesWithCode) {
    std::string script = WriteScript("c.plk", "x\n");
    SetScriptTime(script, 1'000'000'000);
    side_files::CreateStamp(script);
    std::ofstream(side_files::BreakPath(script), std::ios::binary) << std::string("\xff\xff\x02\x07\x01", 5);
    std::vector<uint8_t> flags{0, kLineHasCode, kLineHasCode, kLineHasCode};
    side_files::LoadBreakpoints(script, flags);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, kLineHasCode | kLineBreakpoint, kLineHasCode,
                                           kLineHasCode | kLineBreakpoint}));
}

TEST(DebuggerCommands, EnableTablesOfTheIdleAndRunningStates) {
    struct Case {
        int command;
        bool idleBare, idleWithScript, idleShowingFile, running;
    };
    // The last column is the running state, where loading and restarting are off. Toggle and Clear
    // All depend on a file being shown, so they are also on when idle with one.
    const Case cases[] = {
        {kCmdLoad, true, true, true, false},        {kCmdCommandLine, true, true, true, false},
        {kCmdRestart, false, true, true, false},    {kCmdRun, false, false, false, true},
        {kCmdStep, false, false, false, true},      {kCmdStop, false, false, false, true},
        {kCmdShowNext, false, false, false, true},  {kCmdEnvironment, false, false, false, true},
        {kCmdWatch, false, false, false, true},     {kCmdUpdateWatch, false, false, false, true},
        {kCmdTerminate, false, false, false, true}, {kCmdToggle, false, false, true, true},
        {kCmdClearAll, false, false, true, true},   {kCmdRecentFirst + 2, true, true, true, false},
        {kCmdListing, false, false, false, true},   {kCmdFont, true, true, true, true},
        {kCmdExit, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(CommandEnabled(c.command, {false, false, false}), c.idleBare);
        EXPECT_EQ(CommandEnabled(c.command, {false, true, false}), c.idleWithScript);
        EXPECT_EQ(CommandEnabled(c.command, {false, true, true}), c.idleShowingFile);
        EXPECT_EQ(CommandEnabled(c.command, {true, true, true}), c.running);
    }
    // Thirteen toolbar images, one per button, in order.
    int images = 0;
    for (const DebugCommandInfo& c : DebugCommands()) {
        // A negative image means the command has no toolbar button; the rest must count up from 0
        // in table order.
        if (c.image < 0) continue;
        EXPECT_EQ(c.image, images);
        ++images;
    }
    EXPECT_EQ(images, 13);
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

TEST(DebuggerSplitter, DragClampsAndCancelRestores) {
    SplitterDrag drag;
    EXPECT_EQ(drag.BarTop(500), 400);
    drag.Press(3);
    // The bar was grabbed 3 below its top, so 403 puts the top at 400, the present 0.8 of 500, and
    // nothing changes. 253 gives 250, or 0.5.
    EXPECT_FALSE(drag.Move(403, 500));  // no movement yet
    EXPECT_TRUE(drag.Move(253, 500));
    EXPECT_DOUBLE_EQ(drag.Split(), 0.5);
    EXPECT_TRUE(drag.Move(-40, 500));
    EXPECT_DOUBLE_EQ(drag.Split(), 0.2);
    // 10 less 3 is 7, far below the lower bound of 0.2, where the bar already stands; false
    // reports no change.
    EXPECT_FALSE(drag.Move(10, 500));  // beyond the bound is the bound
    EXPECT_TRUE(drag.Move(900, 500));
    EXPECT_DOUBLE_EQ(drag.Split(), 0.9);
    // Goes back to the split at the time of the press, not to the one before the last move.
    drag.Cancel();
    EXPECT_DOUBLE_EQ(drag.Split(), 0.8);
    drag.Press(0);
    drag.Move(150, 500);
    drag.Release();
    // Release keeps the split at 150 / 500, and later moves are ignored until the next press.
    EXPECT_FALSE(drag.Move(400, 500));  // not dragging any more
    EXPECT_DOUBLE_EQ(drag.Split(), 0.3);
}

}  // namespace
}  // namespace pelk
