/*
 * Runs the shell.* builtins through TestRun and checks their effects outside the run. Small shell
 * scripts in the scratch directory take the place of the desktop opener and of gsettings and
 * record the arguments they were given. Programs started by shell.execute run detached, so their
 * output is collected by polling, and the scripts write to a temporary name and rename it when
 * complete. Links are checked by writing a .desktop file and reading its properties back into
 * script variables, and the wallpaper test also looks into the registry.
 */
#include "system/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "runtime/program.h"
#include "support/test_run.h"
#include "support/scratch_dir.h"

namespace pelk::test {
namespace {

// Waits (bounded) for a detached child to leave its mark.
std::string WaitForFile(const ScratchDir& dir, const std::string& name) {
    // Waits up to 500 times 10 ms, about five seconds, for the file to appear.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.File(name)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A file can exist before its text is complete, so up to another second is spent waiting for
    // the final newline, which is the last thing the recorders write.
    for (int i = 0; i < 100; ++i) {
        std::string text = dir.Read(name);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // When the time runs out the text is returned as it stands, and the caller's comparison then
    // fails showing what was really written.
    return dir.Read(name);
}

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A recorder in place of the desktop's opener: one line with its arguments in brackets.
        dir.Write("opener",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " + dir.File("opened.tmp") +
                      "\necho >> " + dir.File("opened.tmp") + "\nmv " + dir.File("opened.tmp") + " " +
                      dir.File("opened") + "\n",
                  true);
        SetShellPrograms(t.run(), dir.File("opener"), "");
    }
    ScratchDir dir;
    TestRun t;
};

TEST_F(ShellTest, ExecuteStartsAnExecutableWithArgumentsAndDirectory) {
    // The program prints its working directory and then each argument in brackets, which makes the
    // borders between arguments visible.
    dir.Write("prog",
              "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } > " +
                  dir.File("ran.tmp") + "\nmv " + dir.File("ran.tmp") + " " + dir.File("ran") + "\n",
              true);
    std::filesystem::create_directories(dir.File("work"));
    // The argument text is split at blanks with quotes respected, but no shell sees it: "two
    // words" stays one argument, and $HOME;x arrives unexpanded and does not end a command.
    ASSERT_EQ(
        t.Invoke("shell.execute", {"open", dir.File("prog"), "one \"two words\" $HOME;x", dir.File("work")}),
        kContinue)
        << t.errorText();
    // The expected path is resolved with canonical because the scratch directory may be reached
    // through a symbolic link, while the program may report the real directory.
    EXPECT_EQ(WaitForFile(dir, "ran"),
              std::filesystem::canonical(dir.File("work")).string() + "\n[one][two words][$HOME;x]\n");
}

TEST_F(ShellTest, ExecuteOpensDocumentsAndFoldersWithTheOpener) {
    dir.Write("notes.txt", "hello");
    ASSERT_EQ(t.Invoke("shell.execute", {"", dir.File("notes.txt")}), kContinue) << t.errorText();
    EXPECT_EQ(WaitForFile(dir, "opened"), "[" + dir.File("notes.txt") + "]\n");
    // The first mark has to go, or the second wait would return at once with the text of the
    // previous call.
    std::filesystem::remove(dir.File("opened"));
    ASSERT_EQ(t.Invoke("shell.execute", {"explore", dir.path(), "", "", "maximized"}), kContinue);
    EXPECT_EQ(WaitForFile(dir, "opened"), "[" + dir.path() + "]\n");
}

TEST_F(ShellTest, ExecuteFailures) {
    // The number ending each message tells the cause: 2 for a target that does not exist, 31 for
    // the verb "print" on a file, 3 for a missing working directory. The file and directory appear
    // in the text only where the message has them.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"open", "/no/such/file"}, "ShellExecute(open,/no/such/file) error 2."},
        {{"explore", "/no/such/dir"}, "ShellExecute(explore,/no/such/dir) error 2."},
        {{"print", "/etc/hostname"}, "ShellExecute(print,/etc/hostname) error 31."},
        {{"open", "/etc/hostname", "", "/no/such/dir"}, "ShellExecute(open,/etc/hostname) error 3."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.Invoke("shell.execute", c.args), kProgramError);
        EXPECT_NE(t.errorText().find(c.message), std::string::npos) << t.errorText();
    }
    // A word not accepted in its position is a syntax error, unlike the failures above, where the
    // call was valid but could not be carried out.
    EXPECT_EQ(t.Invoke("shell.execute", {"open", "/etc/hostname", "", "", "hidden"}), kSyntaxError);
    EXPECT_EQ(t.Invoke("shell.notify", {"associations"}), kContinue);
    EXPECT_EQ(t.Invoke("shell.notify", {"settings"}), kContinue);
    EXPECT_EQ(t.Invoke("shell.notify", {"normal"}), kSyntaxError);
}

TEST_F(ShellTest, LinkPropertiesRoundTripExactly) {
    const std::string link = dir.File("My Link.desktop");
    // The values stand in the order shell.createlink takes them and contain what a careless format
    // would lose: a leading blank, quotes, percent and dollar signs, a real newline and tab. The
    // arguments end in a backslash followed by the letter n, which must not come back as a
    // newline.
    const std::vector<std::string> fields = {"\\opt\\tools\\app one",
                                             " -x \"quoted arg\" 100% $PATH\\n",
                                             "/tmp/work dir",
                                             "maximized",
                                             "Line one\nline\ttwo \\ end",
                                             "/usr/share/icons/a b.png",
                                             "3"};
    std::vector<std::string> args{link};
    args.insert(args.end(), fields.begin(), fields.end());
    ASSERT_EQ(t.Invoke("shell.createlink", args), kContinue) << t.errorText();
    std::vector<std::string> names = {"target",      "arguments", "directory", "window",
                                      "description", "icon",      "index"};
    // The read call takes variable names in the same positions, so names[i] has to receive exactly
    // fields[i].
    args = {link};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(t.Invoke("shell.linkproperties", args), kContinue) << t.errorText();
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(t.vars().Get(names[i]) ? t.vars().Get(names[i]) : "<none>", fields[i]) << names[i];
    // The file is a Desktop Entry a desktop can launch.
    std::string text = dir.Read("My Link.desktop");
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
    // Exec is the form for the desktop: backslashes in the target become slashes, each argument is
    // quoted and % is doubled. Backslashes pass two escaping steps: $PATH\n first becomes
    // \$PATH\\n inside the quotes, then each backslash doubles again to give \\$PATH\\\\n in the
    // file.
    EXPECT_NE(
        text.find("\nExec=\"/opt/tools/app one\" \"-x\" \"quoted arg\" \"100%%\" \"\\\\$PATH\\\\\\\\n\"\n"),
        std::string::npos)
        << text;
}

TEST_F(ShellTest, LinkDefaultsEmptyNamesAndForeignEntries) {
    ASSERT_EQ(t.Invoke("shell.createlink", {dir.File("a.desktop"), "/bin/true"}), kContinue);
    // An empty name in the next call skips that property. The variable "arguments" is planted to
    // show that nothing is stored under the property's own name when its position is left empty.
    t.vars().Set("arguments", "untouched");
    ASSERT_EQ(t.Invoke("shell.linkproperties",
                       {dir.File("a.desktop"), "target", "", "dir", "window", "", "", "index"}),
              kContinue);
    EXPECT_STREQ(t.vars().Get("target"), "/bin/true");
    EXPECT_STREQ(t.vars().Get("dir"), "");
    EXPECT_STREQ(t.vars().Get("window"), "normal");
    EXPECT_STREQ(t.vars().Get("index"), "0");
    EXPECT_STREQ(t.vars().Get("arguments"), "untouched");

    // This entry has no X-Pelk keys, so the properties come from the standard ones. Exec is split
    // into target and arguments, and the arguments are joined again with single blanks, which
    // turns -p "a b" into -p a b.
    dir.Write("foreign.desktop",
              "[Desktop Entry]\nName=Ed\nExec=/usr/bin/ed -p \"a b\"\nPath=/srv\nIcon=ed\nComment=Editor\n");
    ASSERT_EQ(t.Invoke("shell.linkproperties",
                       {dir.File("foreign.desktop"), "target", "arguments", "dir", "window", "desc", "icon"}),
              kContinue);
    EXPECT_STREQ(t.vars().Get("target"), "/usr/bin/ed");
    EXPECT_STREQ(t.vars().Get("arguments"), "-p a b");
    EXPECT_STREQ(t.vars().Get("dir"), "/srv");
    EXPECT_STREQ(t.vars().Get("desc"), "Editor");
    EXPECT_STREQ(t.vars().Get("icon"), "ed");

    // A show command that is not recognised is reported as "unknown" and does not make the call
    // fail.
    dir.Write("odd.desktop", "[Desktop Entry]\nX-Pelk-Target=/bin/x\nX-Pelk-ShowCommand=hidden\n");
    ASSERT_EQ(t.Invoke("shell.linkproperties", {dir.File("odd.desktop"), "target", "", "", "window"}),
              kContinue);
    EXPECT_STREQ(t.vars().Get("window"), "unknown");

    dir.Write("junk.desktop", "not a desktop entry");
    // A file with the wrong content and a file that is missing give the same failure.
    for (const char* name : {"junk.desktop", "missing.desktop"}) {
        EXPECT_EQ(t.Invoke("shell.linkproperties", {dir.File(name), "target"}), kProgramError);
        EXPECT_NE(t.errorText().find("LinkProperties failed."), std::string::npos);
    }
    EXPECT_EQ(t.Invoke("shell.createlink", {dir.File("b.desktop"), "/bin/true", "", "", "tiny"}),
              kSyntaxError);
    EXPECT_EQ(t.Invoke("shell.createlink", {dir.File("b.desktop"), "/bin/true", "", "", "", "", "", "x"}),
              kSyntaxError);
    // The link's parent directories are not created, so a path into a missing directory fails as a
    // program error.
    EXPECT_EQ(t.Invoke("shell.createlink", {dir.File("no/such/dir/b.desktop"), "/bin/true"}), kProgramError);
    EXPECT_NE(t.errorText().find("CreateLink(" + dir.File("no/such/dir/b.desktop") + ") failed."),
              std::string::npos);
}

TEST_F(ShellTest, WallpaperIsKeptInTheRegistryAndApplied) {
    ASSERT_EQ(t.Invoke("shell.wallpaper"), kContinue);
    EXPECT_EQ(t.result(), "");
    // The recorder appends to its log because one wallpaper change runs it twice, and the order of
    // both calls is checked.
    dir.Write("gsettings", "#!/bin/sh\necho \"$@\" >> " + dir.File("gsettings.log") + "\n", true);
    SetShellPrograms(t.run(), dir.File("opener"), dir.File("gsettings"));
    ASSERT_EQ(t.Invoke("shell.wallpaper", {dir.File("sky.png")}), kContinue);
    EXPECT_EQ(t.result(), dir.File("sky.png"));
    ASSERT_EQ(t.Invoke("shell.wallpaper"), kContinue);
    EXPECT_EQ(t.result(), dir.File("sky.png"));
    ASSERT_EQ(t.Invoke("reg.getvalue", {"hkcu", "Control Panel\\Desktop", "Wallpaper", "reg_sz", "w"}),
              kContinue);
    EXPECT_EQ(t.vars().Get("w"), dir.File("sky.png"));
    // Both picture keys, the normal and the dark one, must be set to the same file address. The
    // log is read without polling, so this relies on the builtin having waited for the commands to
    // finish.
    EXPECT_EQ(dir.Read("gsettings.log"),
              "set org.gnome.desktop.background picture-uri file://" + dir.File("sky.png") +
                  "\nset org.gnome.desktop.background picture-uri-dark file://" + dir.File("sky.png") + "\n");
}

}  // namespace
}  // namespace pelk::test
