// The examples played by hand. Moles: the keys and the mouse whack, the speed button's pop-up menu and
// the window menu change the pace. Buttons: clicks count and paint the panel.
#include <gtest/gtest.h>

#include <QTest>
#include <fstream>
#include <sstream>

#include "gui/gui_script.h"
#include "gui/menu_driver.h"
#include "runtime/program.h"

namespace pelk::test {
namespace {

std::string Example(const std::string& name) {
    std::ifstream in(std::string(PELK_EXAMPLES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Whacks(const GuiScript& script) {
    const std::string out = script.Output();
    size_t count = 0;
    for (size_t at = out.find(": whacked"); at != std::string::npos; at = out.find(": whacked", at + 1))
        ++count;
    return count;
}

TEST(GuiExample, MolesIsPlayedWithKeysClicksAndMenus) {
    GuiScript script(Example("moles.plk"));
    QWindow* w = script.Shown("Moles");
    ASSERT_NE(w, nullptr) << script.Output();

    // Wherever the mole comes up, one of the nine digits hits it.
    ASSERT_TRUE(GuiScript::PumpUntil([&] {
        for (char digit = '1'; digit <= '9'; ++digit) QTest::keyClick(w, digit);
        GuiScript::PumpFor(20);
        return Whacks(script) == 1;
    }));
    // So does one of nine clicks, one on each hole.
    ASSERT_TRUE(GuiScript::PumpUntil([&] {
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(38 + col * 62, 74 + row * 62));
        GuiScript::PumpFor(20);
        return Whacks(script) == 2;
    }));

    // The speed button's pop-up marks the pace and changes it; so does the window menu. Each menu
    // shows once the script has handled what came before it.
    auto paces = [&](const char* choice) {
        std::string shown;
        WhenShown([&](QMenu& menu) {
            shown = Describe(menu);
            if (choice)
                Click(menu, choice);
            else
                QTest::keyClick(&menu, Qt::Key_Escape);
        });
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(160, 18));
        GuiScript::PumpUntil([&] { return !shown.empty() && !ActivePopup(); });
        return shown;
    };
    EXPECT_EQ(paces("fast"), "slow | *normal | fast");
    EXPECT_EQ(paces(nullptr), "slow | normal | *fast");
    QMenu* menu = WindowMenu(w);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Describe(*menu),
              "About Moles... | - | Window Opacity > | Taskbar Icon | Lock Window | Always on Top | - | New "
              "game | - | "
              "Slow | Normal | *Fast | - | Close Moles");
    Click(*menu, "Slow");
    EXPECT_EQ(paces(nullptr), "*slow | normal | fast");

    QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
    ASSERT_TRUE(script.Ended());
    EXPECT_EQ(script.code(), kNormalEnd);
}

TEST(GuiExample, ButtonsCountClicksAndPaintThePanel) {
    GuiScript script(Example("buttons.plk"));
    QWindow* w = script.Shown("Buttons");
    ASSERT_NE(w, nullptr) << script.Output();
    ASSERT_TRUE(script.Printed("shown"));
    const QPoint count(65, 78), colour(175, 78);
    QTest::mouseMove(w, count);
    QTest::mouseClick(w, Qt::LeftButton, {}, count);
    QTest::mouseClick(w, Qt::LeftButton, {}, count);
    EXPECT_TRUE(script.Printed("2 clicks")) << script.Output();
    QTest::mouseMove(w, colour);
    QTest::mouseClick(w, Qt::LeftButton, {}, colour);
    EXPECT_TRUE(script.Printed("colour 503020")) << script.Output();
    // A click beside the buttons is no click of theirs.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(120, 110));
    QTest::mouseClick(w, Qt::LeftButton, {}, colour);
    EXPECT_TRUE(script.Printed("colour 205036")) << script.Output();
    EXPECT_EQ(script.Output().find("3 clicks"), std::string::npos) << script.Output();

    QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
    ASSERT_TRUE(script.Ended());
    EXPECT_EQ(script.code(), kNormalEnd);
}

}  // namespace
}  // namespace pelk::test
