/*
 * Drives the debugger window through its commands and checks it by its title, its enabled actions
 * and the pixels it paints. The fixture fetches the GUI backend, opens a frame on a new session
 * and writes a five-line script, which most tests load straight into the session. The session then
 * pauses or goes idle, and a test waits for that state before it reads the window, because the
 * enabled actions and the marks in the margin depend on it. Source lines count from zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "debugger/debugger_backend.h"
#include "platform/environment.h"
#include "unit/debugger/debugger_fixture.h"
#include "windows/gui.h"

namespace pelk {
namespace {

// The window under the offscreen platform, driven through its actions as the menus, the toolbar and the
// keys would.
class DebuggerWindow : public test::DebuggerFixture {
  protected:
    // Each ASSERT leaves SetUp early, so a later step can rely on the earlier ones: OpenFrame is
    // reached only with a backend that is not null.
    void SetUp() override {
        DebuggerFixture::SetUp();
        // A platform already chosen in the environment wins. The default has to be in place before
        // the GUI is asked for below.
        if (!GetEnvironmentVariable("QT_QPA_PLATFORM"))
            SetEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
        script = WriteScript("demo.plk",
                             "; a demo\n"
                             "x = 1\n"
                             "\n"
                             "y = 2\n"
                             "x = 3\n");
        std::string error;
        ASSERT_TRUE(RunOnGui([&](GuiToolkit& gui) { backend = gui.Debugger(); }, error)) << error;
        ASSERT_NE(backend, nullptr);
        ASSERT_TRUE(backend->OpenFrame(NewSession(), false, error)) << error;
    }
    void TearDown() override {
        // SetUp can fail before the backend is set, hence the null check. The frame closes first,
        // while the base fixture's state still stands.
        if (backend) backend->CloseFrame();
        DebuggerFixture::TearDown();
    }

    // The pixel at the centre of margin cell 0 or 1 of a source line.
    uint32_t CellCentre(int line, int cell) {
        // The picture comes row by row, w pixels wide and h high, and a margin cell is a square of
        // side h. With h = 16, w = 200 and cell 1 the index is 8 * 200 + 16 + 8 = 1624, which is
        // row 8, column 24. A failed grab gives 0, which equals neither colour constant.
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        if (!backend->GrabSourceLine(line, pixels, w, h)) return 0;
        return pixels[static_cast<size_t>(h / 2) * w + cell * h + h / 2];
    }

    DebuggerBackend* backend = nullptr;
    std::string script;
};

// Pixels are 0xAARRGGBB. The leading FF is full opacity, so a comparison covers alpha as well as
// colour.
constexpr uint32_t kYellow = 0xFFFFFF00;
constexpr uint32_t kCyan = 0xFF00FFFF;

TEST_F(DebuggerWindow, LoadPausesAtTheFirstLineAndTheActionsFollowTheState) {
    EXPECT_EQ(backend->WindowTitle(), "Pelk 7.2.2");
    EXPECT_TRUE(backend->ActionEnabled(kCmdLoad));
    EXPECT_FALSE(backend->ActionEnabled(kCmdRun));
    EXPECT_FALSE(backend->ActionEnabled(kCmdRestart));
    EXPECT_FALSE(backend->ActionEnabled(kCmdToggle));
    // Trigger returns false for a disabled action, so the tests can assert on it to prove that a
    // command was accepted.
    EXPECT_FALSE(backend->Trigger(kCmdStep));

    ASSERT_TRUE(session->Load(script));
    ASSERT_TRUE(PausedAt(1));
    EXPECT_EQ(backend->WindowTitle(), "Pelk [demo.plk]");
    EXPECT_FALSE(backend->ActionEnabled(kCmdLoad));
    EXPECT_FALSE(backend->ActionEnabled(kCmdCommandLine));
    EXPECT_FALSE(backend->ActionEnabled(kCmdRecentFirst));
    for (int id : {kCmdRun, kCmdStep, kCmdStop, kCmdShowNext, kCmdEnvironment, kCmdWatch, kCmdUpdateWatch,
                   kCmdTerminate, kCmdToggle, kCmdClearAll})
        EXPECT_TRUE(backend->ActionEnabled(id)) << id;
    EXPECT_EQ(CellCentre(1, 1), kCyan) << "the current-line ellipse";
    EXPECT_NE(CellCentre(0, 1), kCyan);
}

TEST_F(DebuggerWindow, BreakpointByDoubleClickStopsRunThenStepTerminateAndRestart) {
    ASSERT_TRUE(session->Load(script));
    ASSERT_TRUE(PausedAt(1));
    backend->DoubleClickSourceLine(2);  // empty: no code, no breakpoint
    EXPECT_NE(CellCentre(2, 0), kYellow);
    backend->DoubleClickSourceLine(3);
    EXPECT_EQ(CellCentre(3, 0), kYellow) << "the breakpoint rectangle";

    ASSERT_TRUE(backend->Trigger(kCmdRun));
    ASSERT_TRUE(PausedAt(3));
    EXPECT_EQ(CellCentre(3, 1), kCyan);
    EXPECT_NE(CellCentre(1, 1), kCyan);
    ASSERT_TRUE(backend->Trigger(kCmdStep));
    ASSERT_TRUE(PausedAt(4));
    // Terminate while paused: idle, the views kept, the mark gone.
    ASSERT_TRUE(backend->Trigger(kCmdTerminate));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(session->Source().LineCount(), 5);
    EXPECT_NE(CellCentre(4, 1), kCyan);
    EXPECT_FALSE(backend->ActionEnabled(kCmdTerminate));
    EXPECT_TRUE(backend->ActionEnabled(kCmdRestart));
    EXPECT_TRUE(backend->ActionEnabled(kCmdToggle));

    ASSERT_TRUE(backend->Trigger(kCmdRestart));
    ASSERT_TRUE(PausedAt(1));
    EXPECT_EQ(CellCentre(3, 0), kYellow) << "kept for the unchanged script";
    ASSERT_TRUE(backend->Trigger(kCmdRun));
    ASSERT_TRUE(PausedAt(3));
    ASSERT_TRUE(backend->Trigger(kCmdRun));
    ASSERT_TRUE(Idle());
}

TEST_F(DebuggerWindow, RecentFileStartsARunAndClosingWhilePausedEndsIt) {
    ASSERT_TRUE(session->Load(script));
    ASSERT_TRUE(PausedAt(1));
    // The recent entry is disabled while a script is paused, so this first run has to end before
    // the entry can be used.
    ASSERT_TRUE(backend->Trigger(kCmdRun));
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(backend->ActionEnabled(kCmdRecentFirst));
    ASSERT_TRUE(backend->Trigger(kCmdRecentFirst));
    ASSERT_TRUE(PausedAt(1));
    backend->CloseFrame();
    EXPECT_FALSE(session->Running());
    // The script was started twice but is listed once.
    EXPECT_EQ(ReadRecentFiles(*store), std::vector<std::string>{script});
}

// Scripts under the debugger open their windows through the same main loop: a request from another
// thread is served while the frame is up.
TEST_F(DebuggerWindow, GuiRequestsOfOtherThreadsAreServed) {
    bool served = false;
    std::thread script([&] {
        std::string error;
        RunOnGui([&](GuiToolkit& gui) { served = gui.Debugger() == backend; }, error);
    });
    // The pumping has to come before the join: the request is served by the main loop, which this
    // thread keeps going.
    EXPECT_TRUE(PumpUntil([&] { return served; }));
    script.join();
}

// A script that works with a window of its own under the debugger: it is stepped into, run to its end
// through the window's whole life, and what it drew and read back is what a run without the debugger
// gives.
TEST_F(DebuggerWindow, ScriptWithAWindowRunsToItsEnd) {
    const std::string image = dir + "/drawn.bmp";
    // The window rectangle runs from 20,20 to 60,50, which makes 40 by 30, the same size as the
    // pane's own rectangle. The saved image and the reported pane size are both checked against
    // it.
    const std::string windowed = WriteScript("windowed.plk",
                                             "rect(r, 20, 20, 60, 50)\n"
                                             "window.create(w, r, \"Drawn\")\n"
                                             "rect(whole, 0, 0, 40, 30)\n"
                                             "pane.add(w, p, whole)\n"
                                             "pane.fillcolor(p, 3070C0)\n"
                                             "pane.fill(p)\n"
                                             "pane.getsize(p, pw, ph)\n"
                                             "c = pane.fillcolor(p)\n"
                                             "debug(\"pane %pw%x%ph% colour %c%\")\n"
                                             "window.saveimage(w, \"" +
                                                 image +
                                                 "\")\n"
                                                 "window.destroy(w)\n"
                                                 "e = window.exists(w)\n"
                                                 "debug(\"exists %e%\")\n");
    ASSERT_TRUE(session->Load(windowed));
    ASSERT_TRUE(PausedAt(0));
    ASSERT_TRUE(backend->Trigger(kCmdStep));
    ASSERT_TRUE(PausedAt(1));
    ASSERT_TRUE(backend->Trigger(kCmdStep));
    ASSERT_TRUE(PausedAt(2)) << "the window is open and the script paused after it";
    ASSERT_TRUE(backend->Trigger(kCmdRun));
    ASSERT_TRUE(Idle());

    std::vector<std::string> lines;
    for (const DebugLine& l : session->Output().Lines()) lines.push_back(l.text);
    auto has = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(has("pane 40x30 colour 3070C0"));
    EXPECT_TRUE(has("exists 0"));
    EXPECT_TRUE(has(windowed + " terminated normally.")) << ::testing::PrintToString(lines);

    // The saved image: 40x30 pixels of 32 bits, bottom-up, every one the fill colour, opaque.
    std::ifstream in(image, std::ios::binary);
    const std::string bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bmp.size(), 54u);
    // Reads four bytes, lowest first, as BMP stores its numbers. The cast to uint8_t keeps a byte
    // such as 0xC0 from being sign-extended where char is signed.
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
               uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
    };
    // In a BMP header the width is at byte 18, the height at 22 and the offset of the pixel data
    // at 10. A positive height means rows stored from the bottom up.
    EXPECT_EQ(u32(18), 40u);
    EXPECT_EQ(u32(22), 30u);
    const size_t pixels = u32(10);
    // A row is 40 * 4 = 160 bytes, already a multiple of four, so no padding is added and the
    // pixel data is exactly 4800 bytes.
    ASSERT_EQ(bmp.size(), pixels + 40 * 30 * 4);
    for (size_t i = 0; i < 40 * 30; ++i) ASSERT_EQ(u32(pixels + i * 4), 0xFF3070C0u) << "pixel " << i;
}

}  // namespace
}  // namespace pelk
