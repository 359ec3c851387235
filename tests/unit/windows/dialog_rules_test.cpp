// The input module's rules that need no toolkit: button sets, filters, placement, the slider's start,
// the combo history, and the argument errors raised before any dialog shows.
#include <gtest/gtest.h>

#include "runtime/ini.h"
#include "runtime/program.h"
#include "support/test_run.h"
#include "windows/dialogs.h"

namespace pelk {
namespace {

using B = MessageButton;

TEST(DialogRules, ButtonSetsIconsAndDefaults) {
    struct Case {
        uint32_t bits;
        std::vector<B> buttons;
        MessageIcon icon;
        size_t defaultButton;
        std::optional<B> escape;
    };
    const Case cases[] = {
        {0, {B::Ok}, MessageIcon::None, 0, B::Ok},
        {kMbYes, {B::Ok}, MessageIcon::None, 0, B::Ok},
        {kMbYes | kMbNo | kMbQuestion, {B::Yes, B::No}, MessageIcon::Question, 0, std::nullopt},
        {kMbYes | kMbNo | kMbCancel, {B::Yes, B::No, B::Cancel}, MessageIcon::None, 0, B::Cancel},
        {kMbAbort | kMbRetry | kMbIgnore | kMbDefault3,
         {B::Abort, B::Retry, B::Ignore},
         MessageIcon::None,
         2,
         std::nullopt},
        {kMbCancel | kMbTry | kMbContinue,
         {B::Cancel, B::TryAgain, B::Continue},
         MessageIcon::None,
         0,
         B::Cancel},
        {kMbOk | kMbCancel | kMbWarning | kMbDefault2,
         {B::Ok, B::Cancel},
         MessageIcon::Warning,
         1,
         B::Cancel},
        {kMbRetry | kMbCancel | kMbError, {B::Retry, B::Cancel}, MessageIcon::Error, 0, B::Cancel},
        // Only an exact set counts: one bit too many falls back to OK.
        {kMbOk | kMbCancel | kMbYes, {B::Ok}, MessageIcon::None, 0, B::Ok},
        // Icon priority: information before warning before error before question.
        {kMbQuestion | kMbError | kMbWarning | kMbInformation, {B::Ok}, MessageIcon::Information, 0, B::Ok},
        {kMbQuestion | kMbError, {B::Ok}, MessageIcon::Error, 0, B::Ok},
        // button1 wins over the others; a default beyond the set is the first button.
        {kMbYes | kMbNo | kMbDefault1 | kMbDefault2, {B::Yes, B::No}, MessageIcon::None, 0, std::nullopt},
        {kMbOk | kMbDefault3, {B::Ok}, MessageIcon::None, 0, B::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const MessageBoxRequest r = MessageBoxFromBits(c.bits);
        EXPECT_EQ(r.buttons, c.buttons);
        EXPECT_EQ(r.icon, c.icon);
        EXPECT_EQ(r.defaultButton, c.defaultButton);
        EXPECT_EQ(r.escapeButton, c.escape);
    }
    EXPECT_STREQ(AnswerWord(B::TryAgain), "try");
    EXPECT_STREQ(AnswerWord(B::Continue), "continue");
    EXPECT_STREQ(AnswerWord(std::nullopt), "unknown");
}

std::string Describe(const std::vector<FileFilter>& filters) {
    std::string text;
    for (const FileFilter& f : filters) {
        text += f.description + "=";
        for (size_t i = 0; i < f.patterns.size(); ++i) text += (i ? "," : "") + f.patterns[i];
        text += ";";
    }
    return text;
}

TEST(DialogRules, FilterTextBecomesTheDialogsFilterList) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "All Files (*.*)=*;"},
        {"Text files|*.txt", "Text files=*.txt;All Files (*.*)=*;"},
        {"Images|*.png; *.jpg;*.gif|Text|*.txt", "Images=*.png,*.jpg,*.gif;Text=*.txt;All Files (*.*)=*;"},
        // The script's own terminator ends the list before the appended pair.
        {"Text|*.txt|", "Text=*.txt;"},
        {"Text|*.txt||", "Text=*.txt;"},
        // A description without a pattern ends the list, as the system reads it.
        {"Text||Other|*.o", ""},
        {"Scripts|*.plk;*.pelk|All|*.*", "Scripts=*.plk,*.pelk;All=*;All Files (*.*)=*;"},
    };
    for (const auto& [script, expected] : cases)
        EXPECT_EQ(Describe(ConvertFileFilter(script)), expected) << script;
}

TEST(DialogRules, FileDialogPlacement) {
    const DialogRect screen{0, 0, 1920, 1080};
    struct Case {
        std::optional<DialogRect> owner;
        int expectX, expectY;
    };
    const Case cases[] = {
        {std::nullopt, 660, 290},                      // centred
        {DialogRect{100, 200, 400, 300}, 164, 264},    // owner + (64, 64)
        {DialogRect{1700, 900, 200, 100}, 1320, 580},  // moved back inside the right and bottom edges
        {DialogRect{-500, -400, 200, 100}, 0, 0},      // never left of or above 0
    };
    for (const Case& c : cases) {
        DialogRect dialog{0, 0, 600, 500};
        PlaceFileDialog(c.owner ? &*c.owner : nullptr, dialog, screen);
        EXPECT_EQ(dialog.x, c.expectX);
        EXPECT_EQ(dialog.y, c.expectY);
        EXPECT_EQ(dialog.width, 600);
    }
    // A dialog larger than the screen starts at 0 rather than off its left edge.
    DialogRect big{0, 0, 3000, 2000};
    const DialogRect owner{10, 10, 100, 100};
    PlaceFileDialog(&owner, big, screen);
    EXPECT_EQ(big.x, 0);
    EXPECT_EQ(big.y, 0);
}

TEST(DialogRules, SliderStartsInsideItsRange) {
    struct Case {
        std::optional<int32_t> value;
        int32_t minimum, maximum;
        int position, pageStep;
    };
    const Case cases[] = {
        {500, 0, 100, 100, 5},
        {std::nullopt, 10, 50, 10, 2},
        {-7, 0, 100, 0, 5},
        {42, 0, 100, 42, 5},
        {3, 0, 10, 3, 1},
        {-50, -100, -10, -50, 4},
        {0, INT32_MIN, INT32_MAX, 0, 214748364},
    };
    for (const Case& c : cases) {
        const SliderRequest r = SliderFromValues(c.value, c.minimum, c.maximum);
        EXPECT_EQ(r.position, c.position);
        EXPECT_EQ(r.pageStep, c.pageStep);
        EXPECT_EQ(r.minimum, c.minimum);
        EXPECT_EQ(r.maximum, c.maximum);
    }
}

TEST(DialogRules, ComboHistoryKeepsTheLastTwentyWithoutDuplicates) {
    IniText ini = IniText::Parse("[other]\noption_0=keep\n");
    for (int i = 0; i < 25; ++i) AddToComboHistory(ini, "combo_name", "entry" + std::to_string(i));
    std::vector<std::string> expected;
    for (int i = 5; i < 25; ++i) expected.push_back("entry" + std::to_string(i));
    EXPECT_EQ(ReadComboHistory(ini, "combo_name"), expected);

    AddToComboHistory(ini, "combo_name", "ENTRY7");  // already there in another case
    AddToComboHistory(ini, "combo_name", "");
    EXPECT_EQ(ReadComboHistory(ini, "combo_name"), expected);
    EXPECT_EQ(ini.Get("other", "option_0"), "keep");

    // Reading stops at the first empty value; the next entry fills that hole.
    IniText holes = IniText::Parse("[combo_v]\noption_0=a\noption_1=\noption_2=c\n");
    EXPECT_EQ(ReadComboHistory(holes, "combo_v"), std::vector<std::string>{"a"});
    AddToComboHistory(holes, "combo_v", "b");
    EXPECT_EQ(ReadComboHistory(holes, "combo_v"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DialogRules, ArgumentErrorsComeBeforeAnyDialog) {
    struct Case {
        std::string builtin;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"messagebox", {"text", "caption", "yes", "maybe"}, "Unrecognized parameter 'maybe'."},
        {"input.messagebox", {"text", "caption", ""}, "Unrecognized parameter ''."},
        {"input.slider", {"v", "low", "100"}, "Invalid numeric parameter 'low'."},
        {"input.slider", {"v", "0", "1.5"}, "Invalid numeric parameter '1.5'."},
    };
    for (const Case& c : cases) {
        test::TestRun t;
        EXPECT_EQ(t.Invoke(c.builtin, c.args), kSyntaxError) << c.builtin;
        EXPECT_NE(t.errorText().find(c.message), std::string::npos) << t.errorText();
    }
}

}  // namespace
}  // namespace pelk
