// Effects, menus and cursors as scripts call them, on real windows of the toolkit's off-screen platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/text.h"
#include "support/test_run.h"

namespace pelk {
namespace {

// Runs builtins by name through a TestRun against a real window "main" holding a pane "p", both
// made from the same 6 by 4 rectangle variable "r". Tests judge a call by Invoke's return value,
// the recorded error code and text, or the result string.
class EffectsBuiltinsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt chooses its platform plugin from this variable when the application object is built,
        // so it is set before window.create needs one.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // mkdtemp overwrites the X characters in place, which is why this is a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/pelk_effects_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        directory_ = dir;
        t_.run().scriptDirectory = directory_;
        t_.run().error.mode = false;
        t_.vars().Set("r.left", "0");
        t_.vars().Set("r.top", "0");
        t_.vars().Set("r.right", "6");
        t_.vars().Set("r.bottom", "4");
        // The window has to exist before the pane that is added to it. A failed assertion here
        // makes the test framework skip the test body, so tests can rely on both.
        ASSERT_EQ(t_.Invoke("window.create", {"main", "r", "Main"}), 0) << t_.errorText();
        ASSERT_EQ(t_.Invoke("pane.add", {"main", "p", "r"}), 0) << t_.errorText();
    }
    void TearDown() override {
        t_.Invoke("window.destroy", {"main"});
        std::system(("rm -rf '" + directory_ + "'").c_str());
    }
    // Invokes and answers the recorded error code (a syntax error is -1).
    int Code(const std::string& builtin, std::vector<std::string> args) {
        // The recorded code is consulted only when Invoke succeeded. That separates the three
        // outcomes the tables use: -1 for a rejected call, 1 for a call that ran but reported a
        // failure, 0 for success.
        if (t_.Invoke(builtin, std::move(args)) != 0) return -1;
        return t_.run().error.code;
    }
    test::TestRun t_;
    std::string directory_;
};

TEST_F(EffectsBuiltinsTest, ParametersAreCheckedBeforeAnyEffectRuns) {
    struct Case {
        const char* builtin;
        std::vector<std::string> args;
        int code;
        const char* text;
    };
    // The rows run in order on one window and build on each other: "A" is refused because the row
    // before added "a", and likewise "X" after "x". Moving or removing the first of such a pair
    // changes what the second one answers. An opacity of 300 is accepted, so being out of range is
    // not a parameter error.
    const Case cases[] = {
        {"window.fadeto", {"main", "300"}, 0, ""},
        {"window.alpha", {"main", "10", "0"}, 0, ""},
        {"window.fadeto", {"ghost", "10"}, -1, "Invalid window 'ghost'."},
        {"pane.fadeto", {"p", "many"}, -1, "Invalid numeric value 'many'."},
        {"pane.alpha", {"ghost", "1"}, -1, "Invalid pane 'ghost'."},
        {"pane.transition", {"p", "missing.bmp", "up", "0"}, 1, "Error loading image 'missing.bmp'."},
        {"pane.panimage", {"p", "missing.bmp", "r", "r"}, 1, "Error loading image 'missing.bmp'."},
        {"pane.rotate", {"p", "12.5", "1", "x"}, -1, "Invalid numeric value 'x'."},
        {"pane.rotate", {"p", "12.5", "1", "1"}, 0, ""},
        {"pane.hsv", {"p", "180", "0", "0"}, 0, ""},
        {"menu.add", {"main", "a", "A", "checked"}, 0, ""},
        {"menu.add", {"main", "A", "Again"}, 1, "Option name already exists."},
        {"menu.add", {"main", "b", "B", "bold"}, -1, "Invalid parameter 'bold'."},
        {"menu.check", {"ghost"}, -1, "Invalid window 'ghost'."},
        {"popupmenu.add", {"x", "X"}, 0, ""},
        {"popupmenu.add", {"X", "Y"}, 1, "Option name already exists."},
        {"popupmenu.select", {"nowhere"}, -1, "Invalid window or pane 'nowhere'."},
        {"popupmenu.select", {"p", "five"}, -1, "Invalid numeric value 'five'."},
        {"cursor.style", {"main", "hand"}, 0, ""},
        {"cursor.style", {"main", "pointer"}, -1, "Invalid parameter 'pointer'."},
        {"cursor.hide", {"ghost"}, -1, "Invalid window 'ghost'."},
        {"dialog.owner", {"ghost"}, -1, "Invalid window 'ghost'."},
        {"dialog.owner", {"main"}, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Code(c.builtin, c.args), c.code) << c.builtin << " " << c.args[0];
        if (c.code != 0) {
            // Only the end of the message is compared, so the expected text need not include
            // whatever is recorded in front of it.
            EXPECT_TRUE(t_.errorText().ends_with(c.text)) << c.builtin << ": " << t_.errorText();
        }
    }
}

TEST_F(EffectsBuiltinsTest, MenuStatesReadBackAndMissingItemsGiveNoValue) {
    ASSERT_EQ(Code("menu.add", {"main", "a", "A", "checked", "disabled"}), 0);
    // The second argument names the existing item that marks the place; "b" and "B" are the new
    // item's name and text.
    ASSERT_EQ(Code("menu.insert", {"main", "a", "b", "B"}), 0);
    // Ignores what Invoke returns and hands back the result alone, so an unknown item shows up as
    // no value.
    auto answer = [&](const char* builtin, std::vector<std::string> args) {
        t_.Invoke(builtin, std::move(args));
        return t_.result();
    };
    EXPECT_EQ(answer("menu.checked", {"main", "a"}), "1");
    EXPECT_EQ(answer("menu.enabled", {"main", "a"}), "0");
    EXPECT_EQ(answer("menu.checked", {"main", "b"}), "0");
    EXPECT_EQ(answer("menu.enabled", {"main", "b"}), "1");
    t_.Invoke("menu.check", {"main", "", "0"});  // every item
    // Leaving the item name out works like the empty name above and reaches the whole menu, which
    // enables "a" again.
    t_.Invoke("menu.enable", {"main"});
    EXPECT_EQ(answer("menu.checked", {"main", "a"}), "0");
    EXPECT_EQ(answer("menu.enabled", {"main", "a"}), "1");
    // The name is matched without regard to case: "B" disables the item added as "b".
    t_.Invoke("menu.disable", {"main", "B"});
    EXPECT_EQ(answer("menu.enabled", {"main", "b"}), "0");
    EXPECT_TRUE(IsNoValue(answer("menu.checked", {"main", "zzz"})));
    // A query needs one item to answer for, so leaving out the name gives no value here, unlike in
    // the commands that set a state.
    EXPECT_TRUE(IsNoValue(answer("menu.enabled", {"main"})));
    t_.Invoke("menu.delete", {"main", "a"});
    EXPECT_TRUE(IsNoValue(answer("menu.checked", {"main", "a"})));
    // The remaining item still answers, so the deletion took out only the one that was named.
    EXPECT_EQ(answer("menu.checked", {"main", "b"}), "0");

    // An empty pop-up list answers no value without showing anything.
    t_.Invoke("popupmenu.new");
    EXPECT_TRUE(IsNoValue(answer("popupmenu.select", {"p", "5", "10"})));
}

}  // namespace
}  // namespace pelk
