// Real mouse, key and wheel input on a script's window reaching the script's handlers.
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

#include "gui/gui_script.h"
#include "runtime/program.h"

namespace pelk::test {
namespace {

// A window at (100, 80) of 160 x 120 with a button pane ok at (20, 30) of 80 x 40 and, on top of it
// all, a pane that takes the keys, so that a key shows when the events before it have been handled.
const std::string kButtonWindow = R"(
rect(r, 100, 80, 260, 200)
window.create(main, r, "Main")
rect(b, 20, 30, 100, 70)
pane.add(main, ok, b)
pane.fillcolor(ok, 3070C0)
pane.fill(ok)
pane.behavior(ok, button)
rect(k, 150, 0, 160, 10)
pane.add(main, keys, k)
pane.keyinput(keys)
print("ready")
event.loop
function ok.mousedown(x, y)
    print("mousedown %x% %y%")
end
function ok.mouseover(x, y)
    print("mouseover %x% %y%")
end
function ok.mouseout(x, y)
    print("mouseout %x% %y%")
end
function ok.clicked(x, y)
    print("clicked %x% %y%")
end
function keys.key(name, char, code, charcode)
    if (%name% = p)
        window.getpos(main, wx, wy)
        print("window at %wx% %wy%")
    else
        print("key %name% %code%")
    end
end
function main.close()
    print("close")
    halt
end
)";

// Presses F1 and waits for it: every event posted before it has reached the script by then.
bool Settled(GuiScript& script, QWindow* window) {
    QTest::keyClick(window, Qt::Key_F1);
    const bool seen = script.Printed("key f1 70");
    QTest::keyClick(window, Qt::Key_Escape);  // a different line, so the next F1 is seen as new
    return seen && script.Printed("key esc 1b");
}

TEST(GuiInput, AButtonReportsPressReleaseAndHoverInPaneCoordinates) {
    GuiScript script(kButtonWindow);
    QWindow* w = script.Ready("Main");
    ASSERT_NE(w, nullptr) << script.Output();

    // A click (the pointer comes over the button first): mousedown, mouseout, clicked, all at the
    // pointer relative to the pane.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(30, 40));
    ASSERT_TRUE(script.Printed("clicked 10 10"));
    // The next move over it: mouseover again; leaving it: mouseout.
    QTest::mouseMove(w, QPoint(50, 45));
    ASSERT_TRUE(script.Printed("mouseover 30 15"));
    QTest::mouseMove(w, QPoint(130, 100));
    ASSERT_TRUE(script.Printed("mouseout 110 70"));
    // Pressed, slid off and released off it: no click. Sliding back on while held presses it again.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(25, 35));
    QTest::mouseMove(w, QPoint(5, 5));
    ASSERT_TRUE(script.Printed("mouseout -15 -25"));
    QTest::mouseMove(w, QPoint(90, 60));
    ASSERT_TRUE(script.Printed("mousedown 70 30"));
    QTest::mouseMove(w, QPoint(140, 20));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(140, 20));
    ASSERT_TRUE(Settled(script, w));
    QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
    ASSERT_TRUE(script.Ended());
    EXPECT_EQ(script.Output(),
              "ready\n"
              "mouseover 10 10\n"
              "mousedown 10 10\n"
              "mouseout 10 10\n"
              "clicked 10 10\n"
              "mouseover 30 15\n"
              "mouseout 110 70\n"
              "mouseover 5 5\n"
              "mousedown 5 5\n"
              "mouseout -15 -25\n"
              "mousedown 70 30\n"
              "mouseout 120 -10\n"
              "key f1 70\n"
              "key esc 1b\n"
              "close");
}

TEST(GuiInput, KeysArriveWithTheirCodesAndNames) {
    GuiScript script(kButtonWindow);
    QWindow* w = script.Ready("Main");
    ASSERT_NE(w, nullptr) << script.Output();
    struct Case {
        Qt::Key key;
        const char* text;
        Qt::KeyboardModifiers modifiers;
        const char* line;
    };
    const Case cases[] = {
        {Qt::Key_A, "a", Qt::NoModifier, "key a 41"},
        {Qt::Key_A, "A", Qt::ShiftModifier, "key A 100041"},
        {Qt::Key_A, "A", Qt::NoModifier, "key A 100041"},  // Caps Lock on: the letter counts as shifted
        {Qt::Key_Tab, "", Qt::ControlModifier | Qt::ShiftModifier, "key  10100009"},
        {Qt::Key_Backtab, "", Qt::ShiftModifier, "key backtab 100009"},
        {Qt::Key_Exclam, "!", Qt::ShiftModifier, "key ! 100031"},
        {Qt::Key_Semicolon, ";", Qt::NoModifier, "key ; ba"},
        {Qt::Key_Colon, ":", Qt::ShiftModifier, "key : 1000ba"},
        {Qt::Key_BraceRight, "}", Qt::ShiftModifier, "key } 1000dd"},
        {Qt::Key_Return, "\r", Qt::ControlModifier, "key return 1000000d"},
        {Qt::Key_5, "5", Qt::KeypadModifier, "key 5 65"},
        {Qt::Key_Plus, "+", Qt::KeypadModifier, "key + 6b"},
        {Qt::Key_Left, "", Qt::AltModifier, "key  1000025"},
        {Qt::Key_F12, "", Qt::NoModifier, "key f12 7b"},
    };
    std::string expected;
    for (const Case& c : cases) {
        QTest::sendKeyEvent(QTest::Click, w, c.key, QString::fromUtf8(c.text), c.modifiers);
        EXPECT_TRUE(script.Printed(c.line)) << c.line;
        expected += std::string(c.line) + "\n";
    }
    // The modifiers alone report nothing; Alt+F4 asks the window to close.
    QTest::keyClick(w, Qt::Key_Shift);
    QTest::keyClick(w, Qt::Key_Control);
    QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
    ASSERT_TRUE(script.Ended());
    EXPECT_EQ(script.Output(), "ready\n" + expected + "close");
}

TEST(GuiInput, TheWheelGoesToTheTopmostWheelPaneUnderThePointer) {
    GuiScript script(R"(
rect(r, 40, 40, 240, 140)
window.create(main, r, "Wheel")
rect(a, 0, 0, 100, 100)
pane.add(main, lower, a)
pane.fill(lower)
pane.wheelinput(lower)
rect(b, 50, 0, 150, 100)
pane.add(main, upper, b)
pane.fill(upper)
rect(k, 190, 0, 200, 10)
pane.add(main, keys, k)
pane.keyinput(keys)
print("ready")
event.loop
function lower.wheel(delta)
    print("lower %delta%")
end
function upper.wheel(delta)
    print("upper %delta%")
end
function keys.key(name, char, code, charcode)
    print("key %name%")
    if (%name% = q)
        halt
    end
end
)");
    QWindow* w = script.Ready("Wheel");
    ASSERT_NE(w, nullptr) << script.Output();
    auto wheel = [&](QPoint at, int delta) {
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w, &e);
    };
    wheel(QPoint(10, 10), 120);   // over the lower pane only
    wheel(QPoint(70, 10), -240);  // the upper pane takes no wheel: the lower one under it does
    wheel(QPoint(120, 10), 360);  // over the upper pane alone: nobody
    wheel(QPoint(170, 50), 120);  // over no pane
    ASSERT_TRUE(script.Printed("lower -240"));
    QTest::keyClick(w, Qt::Key_Q);
    ASSERT_TRUE(script.Ended());
    EXPECT_EQ(script.Output(), "ready\nlower 120\nlower -240\nkey q");
}

TEST(GuiInput, CtrlDragMovesTheWindowEvenOverAButton) {
    GuiScript script(kButtonWindow);
    QWindow* w = script.Ready("Main");
    ASSERT_NE(w, nullptr) << script.Output();
    EXPECT_EQ(w->position(), QPoint(100, 80));
    // The window follows the pointer, so the pointer stays where it was in the window.
    QTest::mousePress(w, Qt::LeftButton, Qt::ControlModifier, QPoint(30, 40));
    QTest::mouseMove(w, QPoint(60, 70));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::ControlModifier, QPoint(30, 40));
    QTest::keyClick(w, Qt::Key_P);
    ASSERT_TRUE(script.Printed("window at 130 110"));
    EXPECT_EQ(w->position(), QPoint(130, 110));
    // A press where no pane takes it drags as well, without Ctrl.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(140, 100));
    QTest::mouseMove(w, QPoint(120, 90));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(140, 100));
    QTest::keyClick(w, Qt::Key_P);
    ASSERT_TRUE(script.Printed("window at 110 100"));
    QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
    ASSERT_TRUE(script.Ended());
    // The button saw the pointer come and go, never the Ctrl press.
    EXPECT_EQ(script.Output(),
              "ready\nmouseover 10 10\nwindow at 130 110\nmouseout 120 70\nwindow at 110 100\nclose");
}

TEST(GuiInput, AltF4WithoutAnEventLoopStopsTheScript) {
    GuiScript script(R"(
rect(r, 10, 10, 60, 60)
window.create(main, r, "Busy")
print("ready")
while (1)
    sleep(20)
end
)");
    QWindow* w = script.Ready("Busy");
    ASSERT_NE(w, nullptr) << script.Output();
    QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
    ASSERT_TRUE(script.Ended());
    EXPECT_EQ(script.code(), kAborted);
}

}  // namespace
}  // namespace pelk::test
