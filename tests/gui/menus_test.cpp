// The script's pop-up menu and the window menu shown by the toolkit, chosen from with real clicks and
// keys, and what the script receives.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "gui/gui_script.h"
#include "gui/menu_driver.h"
#include "runtime/program.h"

namespace pelk::test {
namespace {

// A pop-up list with a separator, a submenu (a checked and a disabled item) and a last item; the key m
// shows it at (5, 10) of the pane p, the key e empties the list first; window menu items of its own.
const std::string kMenuScript = R"plk(
rect(r, 100, 80, 260, 200)
window.create(main, r, "Main (2)")
rect(b, 20, 30, 100, 70)
pane.add(main, p, b)
pane.fill(p)
rect(k, 150, 0, 160, 10)
pane.add(main, keys, k)
pane.keyinput(keys)
popupmenu.new()
popupmenu.add(red, "Red")
popupmenu.add(line, "-")
popupmenu.add(open, ">Colours")
popupmenu.add(green, "Green", checked)
popupmenu.add(blue, "Blue", disabled)
popupmenu.add(close, "<Colours")
popupmenu.add(quit, "Quit")
menu.add(main, reset, "Reset")
menu.add(main, save, "Save", checked)
print("ready")
event.loop
function keys.key(name, char, code, charcode)
    if (%name% = p)
        window.getpos(main, wx, wy)
        print("window at %wx% %wy%")
        return()
    end
    if (%name% = e)
        popupmenu.new()
    end
    choice = popupmenu.select(p, 5, 10)
    if (defined(choice))
        print("chose %choice%")
    else
        print("chose nothing")
    end
end
function main.reset()
    print("reset")
end
function main.menu(item)
    print("menu %item%")
end
function main.about()
    print("about")
end
function main.close()
    print("close")
    halt
end
)plk";

TEST(GuiMenus, APopupMenuReturnsTheChosenItemOrNoValue) {
    GuiScript script(kMenuScript);
    QWindow* w = script.Ready("Main (2)");
    ASSERT_NE(w, nullptr) << script.Output();

    // Shown at the pane's corner plus (5, 10), built from the list; a click on Red chooses red.
    std::string shape, submenu;
    QPoint at;
    WhenShown([&](QMenu& menu) {
        shape = Describe(menu);
        at = menu.pos();
        if (QAction* colours = Entry(menu, "Colours"); colours && colours->menu())
            submenu = Describe(*colours->menu());
        Click(menu, "Red");
    });
    QTest::keyClick(w, Qt::Key_M);
    ASSERT_TRUE(script.Printed("chose red"));
    EXPECT_EQ(shape, "Red | - | Colours > | Quit");
    EXPECT_EQ(submenu, "*Green | Blue (off)");
    EXPECT_EQ(at, QPoint(100 + 20 + 5, 80 + 30 + 10));

    // Into the submenu by keys, then a click on its checked item.
    WhenShown([&](QMenu& menu) {
        menu.setActiveAction(Entry(menu, "Colours"));
        QTest::keyClick(&menu, Qt::Key_Right);
        WhenShown([](QMenu& sub) { Click(sub, "Green"); }, &menu);
    });
    QTest::keyClick(w, Qt::Key_M);
    ASSERT_TRUE(script.Printed("chose green"));

    // Escape dismisses the menu: no value, not an empty text.
    WhenShown([](QMenu& menu) { QTest::keyClick(&menu, Qt::Key_Escape); });
    QTest::keyClick(w, Qt::Key_M);
    ASSERT_TRUE(script.Printed("chose nothing"));

    // Return chooses the entry under the keyboard.
    WhenShown([](QMenu& menu) {
        QTest::keyClick(&menu, Qt::Key_Up);  // from nothing up to the last entry
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    QTest::keyClick(w, Qt::Key_M);
    ASSERT_TRUE(script.Printed("chose quit"));

    // An empty list shows nothing and gives no value at once.
    QTest::keyClick(w, Qt::Key_E);
    ASSERT_TRUE(GuiScript::PumpUntil([&] { return script.Output().ends_with("chose quit\nchose nothing"); }));
    EXPECT_EQ(ActivePopup(), nullptr);
    QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
    ASSERT_TRUE(script.Ended());
    EXPECT_EQ(script.Output(),
              "ready\nchose red\nchose green\nchose nothing\nchose quit\nchose nothing\nclose");
}

TEST(GuiMenus, TheWindowMenuRunsTheScriptsItemsAndTheWindowsOwnEntries) {
    GuiScript script(kMenuScript);
    QWindow* w = script.Ready("Main (2)");
    ASSERT_NE(w, nullptr) << script.Output();

    QMenu* menu = WindowMenu(w);
    ASSERT_NE(menu, nullptr);
    // The short title leaves out " (2)".
    EXPECT_EQ(
        Describe(*menu),
        "About Main... | - | Window Opacity > | Taskbar Icon | Lock Window | Always on Top | - | Reset | "
        "*Save | - | Close Main");
    if (QAction* opacity = Entry(*menu, "Window Opacity"); opacity && opacity->menu()) {
        EXPECT_EQ(Describe(*opacity->menu()), "*100% | 75% | 50% | 25%");
    }
    Click(*menu, "Reset");
    ASSERT_TRUE(script.Printed("reset"));

    // An item without a function of its own goes to the window's menu function.
    Click(*WindowMenu(w), "Save");
    ASSERT_TRUE(script.Printed("menu save"));
    Click(*WindowMenu(w), "About Main...");
    ASSERT_TRUE(script.Printed("about"));

    // Locked, the window stays put when dragged.
    menu = WindowMenu(w);
    Click(*menu, "Lock Window");
    GuiScript::PumpUntil([] { return ActivePopup() == nullptr; });
    EXPECT_TRUE(Entry(*WindowMenu(w), "Lock Window")->isChecked());
    QTest::keyClick(ActivePopup(), Qt::Key_Escape);
    QTest::mousePress(w, Qt::LeftButton, Qt::ControlModifier, QPoint(30, 40));
    QTest::mouseMove(w, QPoint(60, 70));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::ControlModifier, QPoint(60, 70));
    QTest::keyClick(w, Qt::Key_P);
    ASSERT_TRUE(script.Printed("window at 100 80"));

    Click(*WindowMenu(w), "Close Main");
    ASSERT_TRUE(script.Ended());
    EXPECT_EQ(script.Output(), "ready\nreset\nmenu save\nabout\nwindow at 100 80\nclose");
}

TEST(GuiMenus, AStopRequestDismissesAPopupMenuTheScriptWaitsFor) {
    GuiScript script(R"(
rect(r, 10, 10, 60, 60)
window.create(main, r, "Asking")
pane.add(main, keys, r)
pane.keyinput(keys)
popupmenu.add(a, "A")
print("ready")
event.loop
function keys.key(name, char, code, charcode)
    choice = popupmenu.select(main)
    print("after the menu")
end
)");
    QWindow* w = script.Ready("Asking");
    ASSERT_NE(w, nullptr) << script.Output();
    bool shown = false;
    WhenShown([&](QMenu&) {
        shown = true;
        script.Stop();  // as Ctrl+C does, with nobody there to dismiss the menu
    });
    QTest::keyClick(w, Qt::Key_M);
    ASSERT_TRUE(script.Ended());
    EXPECT_TRUE(shown);
    EXPECT_EQ(ActivePopup(), nullptr);
    EXPECT_EQ(script.code(), kAborted);
    EXPECT_EQ(script.Output(), "ready");
}

}  // namespace
}  // namespace pelk::test
