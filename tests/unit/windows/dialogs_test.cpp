// The input dialogs under Qt's off-screen platform: an answerer on the main thread reads what each
// dialog's widgets show and fills and presses them as a person would.
#include "windows/dialogs.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/main_queue.h"
#include "runtime/errors.h"
#include "runtime/program.h"
#include "runtime/records.h"
#include "runtime/text.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"
#include "windows/dialog_backend.h"
#include "windows/gui.h"

// Fontconfig keeps its configuration for the life of the process and never frees it: not a fault of
// ours, and out of our reach.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name, hence the C linkage. The pattern is matched
    // against the frames of a leak's allocation stack, so leaks allocated through that library are
    // left out of the report.
    return "leak:libfontconfig.so\n";
}

namespace pelk {
namespace {

using Action = DialogAnswer::Action;

// Leaves the other fields at their defaults; a test fills in the text, selection, position or
// files it needs.
DialogAnswer Do(Action action) {
    DialogAnswer answer;
    answer.action = action;
    return answer;
}

// Connects a script run to the dialog backend. Ask queues answers and invokes a builtin; for a
// dialog that shows, the backend calls the answerer, which records the view and returns the next
// answer. The test then checks the builtin's result, the recorded view and the script's variables.
class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(RunOnGui([&](GuiToolkit& gui) { backend_ = gui.Dialogs(); }, error)) << error;
        ASSERT_NE(backend_, nullptr);
        // A dialog nobody planned for is cancelled, since Next cannot be called on an empty list.
        // The view is recorded first, so it can be examined either way.
        backend_->SetAnswerer([this](const DialogView& view) {
            views_.push_back(view);
            return answers_.empty() ? Do(Action::Cancel) : Next();
        });
        // A failure recorded earlier must survive every dialog.
        t_.run().error.code = 7;
        t_.run().error.text = "earlier";
    }
    // Removes the answerer first because it captures this fixture. A test that changes the run's
    // error has to put back 7 and "earlier" before it ends, or these checks fail.
    void TearDown() override {
        backend_->SetAnswerer({});
        EXPECT_EQ(t_.run().error.code, 7);
        EXPECT_EQ(t_.run().error.text, "earlier");
    }
    // Takes answers in the order they were queued. The list must not be empty.
    DialogAnswer Next() {
        DialogAnswer a = answers_.front();
        answers_.erase(answers_.begin());
        return a;
    }
    // Invokes the builtin with the given answers queued; returns its result.
    std::string Ask(const std::string& builtin, std::vector<std::string> args,
                    std::vector<DialogAnswer> answers) {
        // Clearing the views makes View() refer to this call's dialog. A test that calls Invoke
        // directly adds to the views instead.
        answers_ = std::move(answers);
        views_.clear();
        EXPECT_EQ(t_.Invoke(builtin, std::move(args)), kContinue) << t_.errorText();
        EXPECT_TRUE(answers_.empty()) << "a dialog did not show";
        return t_.result();
    }
    // Falls back to an empty view when no dialog showed, so that the checks fail with a message
    // instead of reading from an empty vector.
    const DialogView& View() {
        static const DialogView none{};
        return views_.empty() ? none : views_.back();
    }
    // The marker tells a variable that does not exist from one that is empty.
    std::string Var(const std::string& name) {
        std::string_view value;
        return t_.vars().Lookup(name, value) ? std::string(value) : std::string("<none>");
    }
    // The button is a zero-based index in the order shown: on a Yes/No box, 0 is Yes and 1 is No.
    static DialogAnswer Press(int button) {
        DialogAnswer a = Do(Action::Press);
        a.button = button;
        return a;
    }

    test::TestRun t_;
    DialogBackend* backend_ = nullptr;
    std::vector<DialogAnswer> answers_;
    std::vector<DialogView> views_;
};

TEST_F(Dialogs, MessageBoxButtonSetsIconsAndAnswers) {
    EXPECT_EQ(Ask("messagebox", {"Go on?", "Title", "yes", "no", "question"}, {Press(1)}), "no");
    EXPECT_EQ(View().buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(View().icon, MessageIcon::Question);
    EXPECT_EQ(View().caption, "Title");
    EXPECT_EQ(View().text, "Go on?");
    EXPECT_EQ(View().defaultButton, 0);
    // Yes and No without Cancel leave Escape no button to stand for, which the view shows as -1.
    EXPECT_EQ(View().escapeButton, -1);
    EXPECT_TRUE(View().modal);
    EXPECT_EQ(Ask("messagebox", {"Go on?", "Title", "yes", "no", "question"}, {Press(0)}), "yes");

    // yes alone is not a set: OK only; the caption defaults to the script's file name.
    EXPECT_EQ(Ask("input.messagebox", {"Note"}, {Do(Action::Accept)}), "ok");
    EXPECT_EQ(View().buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(View().caption, "test.plk");

    // Here "!" selects the warning icon and "2" the second button as default. Accepting presses
    // the default button, so the answer is cancel, not ok.
    EXPECT_EQ(Ask("messagebox", {"Careful", "T", "ok", "cancel", "!", "2"}, {Do(Action::Accept)}), "cancel");
    EXPECT_EQ(View().icon, MessageIcon::Warning);
    EXPECT_EQ(View().defaultButton, 1);

    EXPECT_EQ(Ask("messagebox", {"Disk", "T", "cancel", "try", "continue", "x"}, {Press(1)}), "try");
    EXPECT_EQ(View().buttons, (std::vector<std::string>{"Cancel", "Try Again", "Continue"}));
    EXPECT_EQ(View().icon, MessageIcon::Error);
    EXPECT_EQ(Ask("messagebox", {"Disk", "T", "cancel", "try", "continue"}, {Do(Action::Cancel)}), "cancel");

    // Escape does nothing on a box without Cancel: it stays open until the stop request closes it.
    Startup& startup = t_.run().startup;
    backend_->SetAnswerer([&](const DialogView& view) {
        views_.push_back(view);
        // The stop is requested while the box is open. The Cancel returned next has no button to
        // press, so the box closes through the stop and the answer is "unknown".
        StopRun(startup, true);
        return Do(Action::Cancel);
    });
    EXPECT_EQ(t_.Invoke("messagebox", {"Fail", "T", "abort", "retry", "ignore"}), kContinue);
    EXPECT_EQ(t_.result(), "unknown");
    EXPECT_EQ(View().buttons, (std::vector<std::string>{"Abort", "Retry", "Ignore"}));
    StopRun(startup, false);
}

TEST_F(Dialogs, AskAnswersOneOnlyForYes) {
    EXPECT_EQ(Ask("ask", {"Sure?"}, {Press(0)}), "1");
    EXPECT_EQ(View().buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(View().icon, MessageIcon::Question);
    EXPECT_EQ(Ask("input.ask", {"Sure?", "Caption"}, {Press(1)}), "0");
}

TEST_F(Dialogs, StringEditsTheVariable) {
    DialogAnswer typed = Do(Action::Accept);
    typed.text = "hello world";
    EXPECT_EQ(Ask("input.string", {"name", "Your name"}, {typed}), "1");
    // The variable does not exist yet, so the edit starts empty.
    EXPECT_EQ(View().text, "");
    EXPECT_EQ(View().maxLength, 1024);
    EXPECT_EQ(View().caption, "Your name");
    EXPECT_TRUE(View().buttonImages);
    EXPECT_EQ(View().buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(Var("name"), "hello world");

    // Cancel leaves the variable as it was; the edit shows at most 1,023 characters of it.
    t_.vars().Set("name", std::string(2000, 'a'));
    EXPECT_EQ(Ask("input.string", {"name"}, {Do(Action::Cancel)}), "0");
    // The edit is given 1,023 of the 2,000 characters, and after the cancel the variable still
    // holds its full text.
    EXPECT_EQ(View().text, std::string(1023, 'a'));
    EXPECT_EQ(Var("name"), std::string(2000, 'a'));
}

TEST_F(Dialogs, ListAndDropdownSelectAnIndex) {
    for (const char* item : {"red", "green", "blue"}) ArrayAppend(t_.vars(), "colours", item);
    for (const std::string builtin : {"input.list", "input.dropdown"}) {
        SCOPED_TRACE(builtin);
        // The variable holds a zero-based index: "2" preselects blue, and picking entry 1 stores
        // "1".
        t_.vars().Set("choice", "2");
        DialogAnswer pick = Do(Action::Accept);
        pick.selection = 1;
        EXPECT_EQ(Ask(builtin, {"choice", "colours", "Pick"}, {pick}), "1");
        EXPECT_EQ(View().items, (std::vector<std::string>{"red", "green", "blue"}));
        EXPECT_EQ(View().selection, 2);
        EXPECT_EQ(Var("choice"), "1");

        // Out of range or not a number: the first item.
        for (const char* start : {"7", "-1", "two"}) {
            t_.vars().Set("choice", start);
            EXPECT_EQ(Ask(builtin, {"choice", "colours"}, {Do(Action::Cancel)}), "0");
            EXPECT_EQ(View().selection, 0) << start;
            // The dialog started on item 0, but cancelling does not write that back: the variable
            // keeps its unusable text.
            EXPECT_EQ(Var("choice"), start);
        }
    }
    // Nothing selected in the list answers -1.
    DialogAnswer none = Do(Action::Accept);
    none.selection = -1;
    // Accepting with nothing selected still answers 1, so a script has to look at the variable to
    // notice it.
    EXPECT_EQ(Ask("input.list", {"choice", "colours"}, {none}), "1");
    EXPECT_EQ(Var("choice"), "-1");
}

TEST_F(Dialogs, SliderStartsClampedAndStoresThePosition) {
    t_.vars().Set("level", "500");
    DialogAnswer move = Do(Action::Accept);
    move.position = 42;
    EXPECT_EQ(Ask("input.slider", {"level", "0", "100", "Volume"}, {move}), "1");
    // 500 lies above the range and is moved to its maximum, 100. A page step is a twentieth of the
    // range: 100 / 20 = 5.
    EXPECT_EQ(View().position, 100);
    EXPECT_EQ(View().text, "100");
    EXPECT_EQ(View().minimum, 0);
    EXPECT_EQ(View().maximum, 100);
    EXPECT_EQ(View().pageStep, 5);
    EXPECT_TRUE(View().buttonImages);
    EXPECT_EQ(Var("level"), "42");

    // Without a variable the slider starts at its minimum, -20, and cancelling does not create
    // one.
    t_.vars().Remove("level");
    EXPECT_EQ(Ask("input.slider", {"level", "-20", "20"}, {Do(Action::Cancel)}), "0");
    EXPECT_EQ(View().position, -20);
    EXPECT_EQ(View().text, "-20");
    EXPECT_EQ(Var("level"), "<none>");
}

TEST_F(Dialogs, ComboRemembersTheLastTwentyEntries) {
    test::ScratchDir dir;
    // Puts the history file in the scratch directory. The folders in between do not exist
    // beforehand.
    t_.run().settingsPath = dir.File("Pelk/Settings/test.ini");
    // One entry more than the history holds: entry0 drops out and entry1 to entry20 remain.
    for (int i = 0; i < 21; ++i) {
        DialogAnswer typed = Do(Action::Accept);
        typed.text = "entry" + std::to_string(i);
        EXPECT_EQ(Ask("input.combo", {"host"}, {typed}), "1");
    }
    EXPECT_EQ(Var("host"), "entry20");
    DialogAnswer again = Do(Action::Accept);
    again.text = "ENTRY20";
    EXPECT_EQ(Ask("input.combo", {"host", "Host"}, {again}), "1");
    // The edit shows the variable's value from before this dialog; the text typed now is stored on
    // accepting.
    EXPECT_EQ(View().text, "entry20");
    EXPECT_EQ(View().items.size(), 20u);
    // The list is sorted as text, not by number: entry1, entry10 to entry19, entry2, entry20,
    // entry3, and so on to entry9.
    EXPECT_EQ(View().items.front(), "entry1");  // sorted; entry0 is gone
    EXPECT_EQ(View().items.back(), "entry9");
    // The variable takes the text as typed, while the history treats it as the existing entry20
    // and keeps the older spelling.
    EXPECT_EQ(Var("host"), "ENTRY20");

    std::ifstream file(t_.run().settingsPath);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[combo_host]"), std::string::npos);
    // The file keeps the order of entry, oldest first, unlike the sorted list in the dialog. The
    // line end in the pattern keeps entry1 from matching entry10.
    EXPECT_NE(text.find("option_0=entry1\n"), std::string::npos);
    EXPECT_NE(text.find("option_19=entry20\n"), std::string::npos);
    EXPECT_EQ(text.find("ENTRY20"), std::string::npos);

    // A cancelled combo changes neither the variable nor the history.
    EXPECT_EQ(Ask("input.combo", {"host"}, {Do(Action::Cancel)}), "0");
    EXPECT_EQ(Var("host"), "ENTRY20");
}

class FileDialogs : public Dialogs {
  protected:
    void SetUp() override {
        Dialogs::SetUp();
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.log"}) scratch_.Write(name, name);
    }
    // Takes bare file names; the dialog's directory turns them into the full paths the script
    // receives.
    static DialogAnswer Choose(std::vector<std::string> files) {
        DialogAnswer a = Do(Action::Accept);
        a.files = std::move(files);
        return a;
    }
    test::ScratchDir scratch_;
    // Initialised from scratch_, which therefore has to stay declared above it.
    const std::string& dir_ = scratch_.path();
};

TEST_F(FileDialogs, OpenFilesStoresFullPaths) {
    t_.vars().Set("picked[0]", "stale");
    t_.vars().Set("picked[5]", "stale");
    EXPECT_EQ(Ask("input.openfiles", {"picked", "Texts|*.txt", "Pick three", dir_},
                  {Choose({"a.txt", "b.txt", "c.txt"})}),
              "3");
    EXPECT_EQ(View().kind, DialogView::Kind::OpenSeveral);
    EXPECT_EQ(View().caption, "Pick three");
    EXPECT_EQ(View().directory, dir_);
    EXPECT_EQ(View().selection, 0);
    // A label is the description followed by its patterns in brackets. The description of the last
    // filter already contains (*.*), hence the two pairs.
    EXPECT_EQ(View().filters, (std::vector<std::string>{"Texts (*.txt)", "All Files (*.*) (*)"}));
    EXPECT_EQ(Var("picked[0]"), dir_ + "/a.txt");
    EXPECT_EQ(Var("picked[1]"), dir_ + "/b.txt");
    EXPECT_EQ(Var("picked[2]"), dir_ + "/c.txt");
    EXPECT_EQ(Var("picked[size]"), "3");
    EXPECT_EQ(Var("picked[5]"), "stale");  // beyond the old count: not an element

    // Unlike the string and slider dialogs, a cancelled openfiles does change its variable: the
    // elements of the earlier choice are removed.
    EXPECT_EQ(Ask("input.openfiles", {"picked"}, {Do(Action::Cancel)}), "0");
    EXPECT_EQ(Var("picked[0]"), "<none>");
}

TEST_F(FileDialogs, OpenAndSaveAnswerAPathOrNoValue) {
    // An empty filter and caption count as not given: the dialog shows the All Files filter and
    // the caption "Open".
    EXPECT_EQ(Ask("input.openfile", {"", "", dir_}, {Choose({"b.txt"})}), dir_ + "/b.txt");
    EXPECT_EQ(View().kind, DialogView::Kind::Open);
    EXPECT_EQ(View().caption, "Open");
    EXPECT_EQ(View().filters, std::vector<std::string>{"All Files (*.*) (*)"});
    // Builds the expected text from exactly three bytes instead of searching for a terminator.
    EXPECT_EQ(Ask("input.openfile", {}, {Do(Action::Cancel)}), std::string(kNoValue, 3));

    EXPECT_EQ(Ask("input.savefile", {"new.txt", "Text|*.txt", "", dir_}, {Do(Action::Cancel)}),
              std::string(kNoValue, 3));
    EXPECT_EQ(View().kind, DialogView::Kind::Save);
    EXPECT_EQ(View().caption, "Save As");
    EXPECT_EQ(View().text, "new.txt");
    EXPECT_TRUE(View().confirmOverwrite);
    // Accepting without naming a file takes the suggested name, joined to the starting directory.
    EXPECT_EQ(Ask("input.savefile", {"new.txt", "", "Store", dir_}, {Do(Action::Accept)}), dir_ + "/new.txt");
    EXPECT_EQ(View().caption, "Store");
}

TEST_F(FileDialogs, FileDialogIsCentredWithoutAnOwner) {
    Ask("input.openfile", {}, {Do(Action::Cancel)});
    // Runs the placement rule on the size the dialog really had, since that size depends on the
    // toolkit. Without an owner it centres: a width of 600 on a screen of 800 would give x = 100.
    DialogRect placed{0, 0, View().width, View().height};
    PlaceFileDialog(nullptr, placed, DialogRect{0, 0, 800, 800});
    EXPECT_GT(View().width, 0);
    // The off-screen platform's screen is 800 x 800: allow for the frame the system may add.
    EXPECT_NEAR(View().x, placed.x, 16);
    EXPECT_NEAR(View().y, placed.y, 40);
}

TEST_F(Dialogs, StopRequestClosesAnOpenDialog) {
    Startup& startup = t_.run().startup;
    backend_->SetAnswerer([&](const DialogView& view) {
        views_.push_back(view);
        StopRun(startup, true);
        // LeaveOpen presses nothing, so the stop alone can close the dialog. The result is that of
        // a cancel: "0" and an unchanged variable.
        return Do(Action::LeaveOpen);
    });
    t_.vars().Set("name", "kept");
    EXPECT_EQ(t_.Invoke("input.string", {"name"}), kContinue);
    EXPECT_EQ(t_.result(), "0");
    EXPECT_EQ(Var("name"), "kept");
    ASSERT_EQ(views_.size(), 1u);
    // With the stop already requested no dialog shows at all.
    EXPECT_EQ(t_.Invoke("input.messagebox", {"never"}), kContinue);
    EXPECT_EQ(views_.size(), 1u);
    StopRun(startup, false);
}

// As in a run: the script thread waits in the builtin while the main thread serves the dialog, and a
// stop request from a third thread (the console's break) closes it.
TEST_F(Dialogs, ScriptThreadWaitsUntilAStopClosesTheDialog) {
    Startup& startup = t_.run().startup;
    // These flags are read on one thread while another sets them, so they are atomic. The exit
    // code is a plain int because it is read after the join.
    std::atomic<bool> shown{false}, done{false};
    backend_->SetAnswerer([&](const DialogView& view) {
        views_.push_back(view);
        // Set once the dialog is up, so the stopper cannot ask for the stop too early and keep the
        // dialog from showing.
        shown = true;
        return Do(Action::LeaveOpen);
    });
    int code = -1;
    std::thread script([&] {
        code = t_.Invoke("input.slider", {"level", "0", "10"});
        done = true;
    });
    std::thread stopper([&] {
        while (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        StopRun(startup, true);
    });
    // The dialog is served from this loop. Were the main thread to join the script thread straight
    // away, both would wait for each other. The 50 ms limit on poll lets the loop notice that the
    // script is done even when nothing arrives in the queue.
    while (!done) {
        pollfd queue{MainQueue::Fd(), POLLIN, 0};
        poll(&queue, 1, 50);
        MainQueue::ServePending();
    }
    script.join();
    stopper.join();
    EXPECT_EQ(code, kContinue);
    EXPECT_EQ(t_.result(), "0");
    EXPECT_EQ(Var("level"), "<none>");
    ASSERT_EQ(views_.size(), 1u);
    EXPECT_EQ(views_[0].kind, DialogView::Kind::Slider);
    StopRun(startup, false);
}

TEST_F(Dialogs, EndOfRunErrorShowsTheEnginesBox) {
    BoxAudience desktop;  // launched from the desktop: a display, no terminal, standard error unread
    desktop.display = true;
    t_.run().error.text = "Error in 'x' (test.plk line 1). Broken.";
    // Without a caption the box takes one from the result code, here "Syntax Error"; a caption
    // that is passed in replaces it, as in the next call.
    ReportTermination(t_.run(), kSyntaxError, nullptr, desktop);
    ASSERT_EQ(views_.size(), 1u);
    EXPECT_EQ(views_[0].caption, "Syntax Error");
    EXPECT_EQ(views_[0].text, "Error in 'x' (test.plk line 1). Broken.");
    EXPECT_EQ(views_[0].icon, MessageIcon::Error);
    ReportTermination(t_.run(), kRuntimeError, "Fatal Exception", desktop);
    ASSERT_EQ(views_.size(), 2u);
    EXPECT_EQ(views_[1].caption, "Fatal Exception");

    // Never under quiet, never for a normal end, never for an unattended run.
    t_.run().error.quiet = true;
    ReportTermination(t_.run(), kSyntaxError, nullptr, desktop);
    t_.run().error.quiet = false;
    ReportTermination(t_.run(), kNormalEnd, nullptr, desktop);
    BoxAudience piped = desktop;
    piped.stderrTaken = true;
    ReportTermination(t_.run(), kSyntaxError, nullptr, piped);
    // Still two views: none of the three reports above opened a box.
    EXPECT_EQ(views_.size(), 2u);
    // Puts back what SetUp planted, because this test overwrote the error text and TearDown checks
    // it.
    t_.run().error.code = 7;
    t_.run().error.text = "earlier";
}

// Only a desktop launch may wait on a box: any one of these makes the run unattended.
TEST(ReportBox, OnlyALaunchFromTheDesktopShowsIt) {
    const BoxAudience desktop{true, false, false, false};
    EXPECT_TRUE(PersonCanSeeBox(desktop));
    struct Case {
        const char* name;
        // A pointer to member lets a row name the one flag it changes.
        bool BoxAudience::*field;
        bool value;
    };
    const Case cases[] = {
        {"no display", &BoxAudience::display, false},
        {"a controlling terminal", &BoxAudience::controllingTerminal, true},
        {"standard error taken", &BoxAudience::stderrTaken, true},
        {"PELK_NO_MESSAGE_BOX", &BoxAudience::boxesOff, true},
    };
    for (const Case& c : cases) {
        // Starts again from the desktop launch, so a row is tested with its own flag changed and
        // no other.
        BoxAudience audience = desktop;
        audience.*c.field = c.value;
        EXPECT_FALSE(PersonCanSeeBox(audience)) << c.name;
    }
}

}  // namespace
}  // namespace pelk
