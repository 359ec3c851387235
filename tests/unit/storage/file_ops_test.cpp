/*
 * Runs the file, directory and settings builtins against real files, and the wildcard matcher and
 * INI text class on their own. The fixture turns error mode off, so a failing builtin leaves its
 * code and text in TestRun for the test to read, and one test can step through several failures.
 * Steps within a test depend on order, because overlay mode, file times and settings persist from
 * one Invoke to the next. Checks look at the disk as well as the reported code, since a failed or
 * refused operation must leave existing files as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "runtime/ini.h"
#include "runtime/program.h"
#include "support/faulty_system_calls.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;
namespace fs = std::filesystem;

class FileOpsTest : public test::ScratchTest {
  protected:
    void SetUp() override { t_.run().error.mode = false; }  // failures are recorded and inspected
    TestRun t_;
};

// The source is large enough to need more than one block, so the failing second write strikes when
// part of the copy has already been written.
TEST_F(FileOpsTest, InjectedFailuresKeepTheOldDestination) {
    Write("src.txt", std::string(200000, 's'));
    Write("dst.txt", "old");
    test::FaultySystemCalls faults;
    for (const char* call : {"Write", "Rename"}) {
        // The second block's write, or the rename.
        faults.FailAt(std::string_view(call) == "Write" ? 2 : 1, EIO, test::FaultySystemCalls::Mode::Once,
                      call);
        // The destination still reads "old" after either failure, so the copy cannot have been
        // written straight into it.
        t_.Invoke("file.copy", {Path("src.txt"), Path("dst.txt")});
        EXPECT_EQ(t_.run().error.code, 1);
        EXPECT_NE(t_.errorText().find("CopyFile2 error 5."), std::string::npos) << t_.errorText();
        EXPECT_EQ(Read("dst.txt"), "old");
    }
    // The checks below need real system calls again.
    faults.Off();
    // No temporary is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
    // Opening the destination for writing first would empty the source, so the size check
    // afterwards matters.
    t_.Invoke("file.copy", {Path("src.txt"), Path("src.txt")});  // onto itself: harmless
    EXPECT_EQ(Read("src.txt").size(), 200000u);
}

// The source is made read-only to show that its mode is not carried over to the copy.
TEST_F(FileOpsTest, CopyOverlayModesAndReadOnlySource) {
    Write("a.txt", "new contents");
    Write("b.txt", "old");
    ASSERT_EQ(chmod(Path("a.txt").c_str(), 0444), 0);
    // Fixed times 100,000,000 seconds apart, so the age comparison does not depend on how fast the
    // test runs or on the file system's time resolution.
    const uint64_t older = UnixToFileTime(1000000000, 0), newer = UnixToFileTime(1100000000, 0);
    int error;
    ASSERT_TRUE(SetFileTimes(Path("a.txt"), &older, &older, error));
    ASSERT_TRUE(SetFileTimes(Path("b.txt"), &newer, &newer, error));

    t_.Invoke("file.setoverlaymode", {"ifdestolder"});
    // The builtin returns the mode it replaces, which also shows that a fresh run starts with
    // "always".
    EXPECT_EQ(t_.result(), "always");
    t_.Invoke("file.copy", {Path("a.txt"), Path("b.txt")});
    EXPECT_EQ(t_.run().error.code, 0);
    EXPECT_EQ(Read("b.txt"), "old");  // the destination is newer

    t_.Invoke("file.setoverlaymode", {"always"});
    EXPECT_EQ(t_.result(), "ifdestolder");
    t_.Invoke("file.copy", {Path("a.txt"), Path("b.txt")});
    EXPECT_EQ(Read("b.txt"), "new contents");
    FileStatus copied;
    ASSERT_TRUE(StatPath(Path("b.txt"), copied, error));
    EXPECT_FALSE(copied.readOnly);  // arrives writable with the source's times
    EXPECT_EQ(copied.modified, older);

    t_.Invoke("file.setoverlaymode", {"ifdifferent"});
    ASSERT_EQ(chmod(Path("b.txt").c_str(), 0644), 0);
    // Both texts are 12 bytes long, so with equal times nothing but the contents tells the files
    // apart.
    std::ofstream(Path("b.txt"), std::ios::binary) << "changed here";  // same size, new time
    ASSERT_TRUE(SetFileTimes(Path("b.txt"), &older, &older, error));
    t_.Invoke("file.copy", {Path("a.txt"), Path("b.txt")});
    EXPECT_EQ(Read("b.txt"), "changed here");  // same size and time: taken as the same file
    // Changing the time alone makes the files differ, and this time the copy goes through.
    ASSERT_TRUE(SetFileTimes(Path("b.txt"), &newer, &newer, error));
    t_.Invoke("file.copy", {Path("a.txt"), Path("b.txt")});
    EXPECT_EQ(Read("b.txt"), "new contents");

    EXPECT_EQ(t_.Invoke("file.setoverlaymode", {"sometimes"}), kSyntaxError);
    // A missing source is reported before the destination is touched; the final check finds the
    // contents from the previous copy.
    t_.Invoke("file.copy", {Path("missing.txt"), Path("b.txt")});
    EXPECT_NE(t_.errorText().find("The source file '" + Path("missing.txt") + "' does not exist."),
              std::string::npos);
    EXPECT_EQ(Read("b.txt"), "new contents");
}

// The letters come from the file itself: H from a leading dot in the name, R from the permission
// bits, D for a directory.
TEST_F(FileOpsTest, AttributesAndTimes) {
    Write("plain.txt", "x");
    Write(".hidden", "x");
    fs::create_directory(Path("sub"));
    struct Case {
        std::string path;
        const char* letters;
    } cases[] = {{Path("plain.txt"), "A"}, {Path(".hidden"), "AH"}, {Path("sub"), "D"}};
    for (const Case& c : cases) {
        t_.Invoke("file.attrs", {c.path});
        EXPECT_EQ(t_.result(), c.letters) << c.path;
    }
    t_.Invoke("file.setattrs", {Path("*.txt"), "rh"});
    t_.Invoke("file.attrs", {Path("plain.txt")});
    // Of the two letters set, in lower case, just R takes effect. The name has no leading dot, so
    // H does not appear.
    EXPECT_EQ(t_.result(), "AR");
    t_.Invoke("file.writeable", {Path("plain.txt")});
    EXPECT_EQ(t_.result(), "1");  // root writes anyway; the bits are what matter here
    // An empty list clears the read-only state, which the later steps need in order to start from
    // a plain file.
    t_.Invoke("file.setattrs", {Path("plain.txt"), ""});
    t_.Invoke("file.attrs", {Path("plain.txt")});
    EXPECT_EQ(t_.result(), "A");
    t_.Invoke("file.setattrs", {Path("*.none"), "R"});
    // A pattern that matches no file is an error, not a silent success.
    EXPECT_EQ(t_.run().error.code, ENOENT);

    // TZ is UTC in the test environment.
    t_.vars().Set("when.year", "2006");
    t_.vars().Set("when.month", "3");
    t_.vars().Set("when.date", "4");
    t_.vars().Set("when.hour", "5");
    t_.vars().Set("when.minute", "6");
    t_.vars().Set("when.second", "7");
    t_.vars().Set("when.ms", "89");
    // The record has no day field, and none is needed: reading the time back fills it with the
    // weekday, 6 for Saturday 4 March 2006.
    t_.Invoke("file.settime", {Path("plain.txt"), "when"});
    EXPECT_EQ(t_.run().error.code, 0);
    t_.Invoke("file.time", {Path("plain.txt"), "back", "modify"});
    const std::pair<const char*, const char*> fields[] = {
        {"back.year", "2006"}, {"back.month", "3"},  {"back.date", "4"},   {"back.day", "6"},
        {"back.hour", "5"},    {"back.minute", "6"}, {"back.second", "7"}, {"back.ms", "89"}};
    for (const auto& [name, value] : fields) EXPECT_STREQ(t_.vars().Get(name), value) << name;
    t_.Invoke("file.settime", {Path("plain.txt"), "when", "create"});
    EXPECT_EQ(t_.run().error.code, EOPNOTSUPP);  // never a false success
    t_.vars().Set("when.month", "13");
    // Month 13 is rejected as a bad parameter, a different outcome from the unsupported request
    // above, which ran and recorded an error code.
    EXPECT_EQ(t_.Invoke("file.settime", {Path("plain.txt"), "when"}), kSyntaxError);
    EXPECT_EQ(t_.Invoke("file.time", {Path("plain.txt"), "back", "birthday"}), kSyntaxError);
}

// The answer comes from trying, which may create the file. An existing file must keep its
// contents, a created one must be gone again, and a missing parent directory gives 0.
TEST_F(FileOpsTest, WriteableRemovesOnlyWhatItCreated) {
    Write("kept.txt", "12345");
    t_.Invoke("file.writeable", {Path("kept.txt")});
    EXPECT_EQ(t_.result(), "1");
    EXPECT_EQ(Read("kept.txt"), "12345");
    t_.Invoke("file.writeable", {Path("probe.txt")});
    EXPECT_EQ(t_.result(), "1");
    EXPECT_FALSE(fs::exists(Path("probe.txt")));
    t_.Invoke("file.writeable", {Path("nodir/probe.txt")});
    EXPECT_EQ(t_.result(), "0");
}

TEST_F(FileOpsTest, RecursiveSearchEndsInASymlinkLoop) {
    fs::create_directories(Path("tree/a"));
    Write("tree/a/f.txt", "x");
    // The link points back to an ancestor of the directory that holds it, so following it would
    // never reach an end.
    fs::create_directory_symlink(Path("tree"), Path("tree/a/loop"));
    t_.Invoke("files.list", {Path("tree/a/*"), "names", "file", "directory"});
    EXPECT_EQ(t_.result(), "2");  // the link is listed as a directory, not entered
    // xcopy into a directory below the source is refused.
    t_.Invoke("directory.copy", {Path("tree"), Path("tree/a/copy"), "*", "recurse"});
    EXPECT_EQ(t_.run().error.code, 1);
    EXPECT_FALSE(fs::exists(Path("tree/a/copy")));
    t_.Invoke("directory.copy", {Path("tree"), Path("copy"), "*", "recurse"});
    EXPECT_EQ(t_.run().error.code, 0) << t_.errorText();
    EXPECT_TRUE(fs::exists(Path("copy/a/f.txt")));
    // The link is left out of the copy, neither followed nor recreated.
    EXPECT_FALSE(fs::exists(Path("copy/a/loop")));
}

// Matching ignores case and covers the whole name. A star may stand for nothing, a question mark
// needs exactly one character, and *.* also accepts a name with no dot.
TEST(Wildcards, MatchTable) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*", "anything", true},   {"*.*", "noext", true},
        {"*.txt", "A.TXT", true},  {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true},      {"a?c", "ac", false},
        {"*b*", "abc", true},      {"a*c*e", "abcde", true},
        {"a*c*e", "abcdf", false}, {"", "", true},
        {"?", "", false},          {"**x", "x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(Ini, ParsingTable) {
    const std::string text =
        "; leading comment\r\n"
        "orphan=before any section\r\n"
        "[Main]\r\n"
        "  Name = \"  quoted  \"  \r\n"
        "name=second wins never\r\n"
        "single='x'\r\n"
        "mixed=\"x'\r\n"
        "noequals line\r\n"
        "empty=\r\n"
        "[ other ]\r\n"
        "k=v\r\n"
        "[MAIN]\r\n"
        "late=1\r\n";
    // Sections and keys are matched in any case, and a repeated header continues the earlier
    // section, so late is found under main. The first of two equal keys wins. One matching pair of
    // quotes is removed and the blanks inside it are kept; an unmatched pair stays as written.
    IniText ini = IniText::Parse(text);
    struct Case {
        const char* section;
        const char* key;
        // An absent key and an empty value are different answers: "empty" yields an empty string,
        // "missing" yields nullopt.
        std::optional<std::string> value;
    } cases[] = {
        {"main", "name", "  quoted  "},
        {"MAIN", "NAME", "  quoted  "},
        {"main", "single", "x"},
        {"main", "mixed", "\"x'"},
        {"main", "empty", ""},
        {"other", "k", "v"},
        {"main", "late", "1"},
        {"main", "orphan", std::nullopt},
        {"main", "noequals line", std::nullopt},
        {"missing", "k", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ini.Get(c.section, c.key), c.value) << c.section << "/" << c.key;
    // A section split over two headers is listed once, in its first spelling.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Main", "other"}));
    EXPECT_EQ(ini.Keys("main"), (std::vector<std::string>{"Name", "single", "mixed", "empty", "late"}));

    // Rewrites keep comments, unknown lines and CRLF; new keys go to the end of their section.
    ini.Set("other", "added", "2");
    ini.Set("main", "single", "y");
    ini.Set("new", "a", "b");
    const std::string out = ini.Serialize();
    EXPECT_NE(out.find("; leading comment\r\n"), std::string::npos);
    EXPECT_NE(out.find("noequals line\r\n"), std::string::npos);
    EXPECT_NE(out.find("k=v\r\nadded=2\r\n[MAIN]"), std::string::npos) << out;
    EXPECT_NE(out.find("single=y\r\n"), std::string::npos);
    EXPECT_NE(out.find("[new]\r\na=b\r\n"), std::string::npos);
    EXPECT_EQ(out.find('\n', 0), out.find("\r\n", 0) + 1);

    IniText lf = IniText::Parse("[a]\nx=1\n[b]\ny=2\n");
    lf.DeleteSection("A");
    lf.DeleteKey("b", "Y");
    // Deleting a section removes its header and its keys, while deleting the last key of a section
    // leaves the header in place.
    EXPECT_EQ(lf.Serialize(), "[b]\n");
}

TEST_F(FileOpsTest, SettingsAcrossProcessesAndForgedValuesRefused) {
    const std::string ini = Path("shared.ini");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TestRun writer;
        writer.Invoke("setting.put", {"net", "host", "example", ini});
        // Leaves at once without running destructors or exit handlers, so the child does not tear
        // down the fixture and the scratch directory it shares with the parent. The exit status
        // carries the outcome back.
        _exit(writer.run().error.code == 0 ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child ensures that the setting is written before the parent reads it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    t_.Invoke("setting.get", {"NET", "Host", "", ini});
    EXPECT_EQ(t_.result(), "example");

    const std::string before = Read("shared.ini");
    // Each entry holds a character that would change the file's structure: a line break in a value
    // or key, a closing bracket in a section, an equals sign in a key. All are refused with EINVAL
    // and the file stays byte for byte the same.
    for (const std::vector<std::string>& forged :
         {std::vector<std::string>{"net", "host", "x\r\n[admin]\r\npass=1", ini},
          std::vector<std::string>{"net", "a\nb", "x", ini}, std::vector<std::string>{"n]et", "k", "x", ini},
          std::vector<std::string>{"net", "k=v", "x", ini}}) {
        t_.Invoke("setting.put", forged);
        EXPECT_EQ(t_.run().error.code, EINVAL);
        EXPECT_EQ(Read("shared.ini"), before);
    }

    t_.Invoke("setting.get", {"net", "missing"});
    // With no default given, a missing setting yields the no-value marker rather than an empty
    // text.
    EXPECT_TRUE(IsNoValue(t_.result()));
    t_.Invoke("setting.get", {"net", "missing", "5", ini});
    EXPECT_EQ(t_.result(), "5");
    t_.Invoke("setting.put", {"net", "port", "21", ini});
    // An empty section name lists the sections themselves, and the result is the count. The names
    // go into the array given second, numbered from 0, so port, added after host, lands in
    // keys[1].
    t_.Invoke("setting.list", {"", "sections", ini});
    EXPECT_EQ(t_.result(), "1");
    t_.Invoke("setting.list", {"net", "keys", ini});
    EXPECT_EQ(t_.result(), "2");
    EXPECT_STREQ(t_.vars().Get("keys[1]"), "port");
    // An empty key deletes the whole section, header included, so the next listing counts none.
    t_.Invoke("setting.delete", {"net", "", ini});
    t_.Invoke("setting.list", {"", "sections", ini});
    EXPECT_EQ(t_.result(), "0");
}

TEST(Settings, DefaultFileLivesInAPrivateDirectory) {
    test::ScratchDir scratch;
    const std::string& config = scratch.path();
    TestRun t;
    // Neither directory exists yet, so the first put has to create both levels as well as the
    // file.
    t.run().settingsPath = config + "/Pelk/Settings/prog.ini";
    t.Invoke("setting.put", {"s", "k", "v"});
    EXPECT_EQ(t.run().error.code, 0) << t.errorText();
    struct stat st;
    ASSERT_EQ(stat((config + "/Pelk/Settings").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone. The
    // parent directory is held to the same mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((config + "/Pelk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Both calls omit the file name, so they must settle on the same settingsPath.
    t.Invoke("setting.get", {"S", "K"});
    EXPECT_EQ(t.result(), "v");
}

}  // namespace
}  // namespace pelk
