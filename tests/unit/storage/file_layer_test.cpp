#include "storage/file_layer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "runtime/program.h"
#include "runtime/text.h"
#include "support/faulty_system_calls.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;
namespace fs = std::filesystem;

using FilesTest = test::ScratchTest;

// Every line read until the end, and how many reads returned one.
std::vector<std::string> Lines(const std::string& path) {
    IOFile file;
    EXPECT_TRUE(IOOpen(file, path, OM_READ, 16, 0));  // a small buffer: lines cross refills
    std::vector<std::string> lines;
    std::string line;
    while (IOReadLine(file, line, kLineCapacity)) lines.push_back(line);
    return lines;
}

TEST_F(FilesTest, ReadLineTable) {
    const std::string cut(kLineCapacity - 1, 'a');  // 8,191 bytes: the most one read returns
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"x\r\ny", {"x", "y"}},
        {"a\rb\x1a"
         "c\n\nd\n",
         {"abc", "", "d"}},
        {std::string("p\0q", 3), {"p", "q"}},
        {std::string(8190, 'a') + "\n", {std::string(8190, 'a')}},
        {cut + "\n" + "z\n", {cut, "z"}},  // exactly the capacity: no empty line invented
        {cut + "\r\n" + "z", {cut, "z"}},
        {cut + "b\n", {cut, "b"}},    // 8,192: the cut byte is the next line's first
        {cut + "bc\n", {cut, "bc"}},  // 8,193
        // The bytes a line drops take no room in it.
        {std::string(4000, 'a') + "\r" + std::string(4191, 'a') + "\x1a\nz", {cut, "z"}},
    };
    for (const Case& c : cases) {
        Write("lines.txt", c.bytes);
        EXPECT_EQ(Lines(Path("lines.txt")), c.lines) << c.bytes.size() << " bytes";
    }
}

TEST_F(FilesTest, ReadTokenOffsetsAndCut) {
    Write("tokens.txt", "  ab\tcd\x1a\r\nef");
    IOFile file;
    ASSERT_TRUE(IOOpen(file, Path("tokens.txt"), OM_READ, 0, 0));
    std::string token;
    uint64_t offset = 99;
    ASSERT_TRUE(IOReadToken(file, token, kLineCapacity, &offset));
    EXPECT_EQ(token, "ab");
    EXPECT_EQ(offset, 2u);
    ASSERT_TRUE(IOReadToken(file, token, kLineCapacity, &offset));
    EXPECT_EQ(token, "cd");
    EXPECT_EQ(offset, 5u);
    ASSERT_TRUE(IOReadToken(file, token, kLineCapacity, &offset));
    EXPECT_EQ(token, "ef");
    EXPECT_FALSE(IOReadToken(file, token, kLineCapacity, &offset));

    Write("long.txt", std::string(5, 'x') + "y z");
    IOFile longFile;
    ASSERT_TRUE(IOOpen(longFile, Path("long.txt"), OM_READ, 0, 0));
    ASSERT_TRUE(IOReadToken(longFile, token, 6, nullptr));
    EXPECT_EQ(token, "xxxxx");
    ASSERT_TRUE(IOReadToken(longFile, token, 6, nullptr));  // the byte at the cut is kept
    EXPECT_EQ(token, "y");
}

TEST_F(FilesTest, BuiltinsReadWritePositionsAndAppend) {
    TestRun t;
    const std::string path = Path("data.txt");
    ASSERT_EQ(t.Invoke("file.create", {path}), 0);
    const std::string handle = t.result();
    t.Invoke("file.write", {handle, "0123456789"});
    t.Invoke("file.setpos", {handle, "2"});  // the pending bytes are written before the move
    t.Invoke("file.writechar", {handle, "xyz"});
    t.Invoke("file.pos", {handle});
    EXPECT_EQ(t.result(), "3");
    ASSERT_EQ(t.Invoke("file.close", {handle}), 0);
    EXPECT_EQ(Read("data.txt"), "01x3456789");

    ASSERT_EQ(t.Invoke("file.append", {path}), 0);
    const std::string appender = t.result();
    t.Invoke("file.pos", {appender});
    EXPECT_EQ(t.result(), "10");
    t.Invoke("file.write", {appender, "\nend"});
    t.Invoke("file.close", {appender});
    EXPECT_EQ(Read("data.txt"), "01x3456789\nend");

    ASSERT_EQ(t.Invoke("file.append", {Path("new.txt")}), 0);  // created when missing
    t.Invoke("file.close", {t.result()});
    EXPECT_TRUE(fs::exists(Path("new.txt")));

    ASSERT_EQ(t.Invoke("file.open", {path}), 0);
    const std::string reader = t.result();
    t.Invoke("file.readchar", {reader});
    EXPECT_EQ(t.result(), "0");
    t.Invoke("file.readtoken", {reader, "where"});
    EXPECT_EQ(t.result(), "1x3456789");
    EXPECT_STREQ(t.vars().Get("where"), "1");
    t.Invoke("file.read", {reader});
    EXPECT_EQ(t.result(), "end");
    EXPECT_EQ(t.run().error.code, 0);
    t.Invoke("file.read", {reader});
    EXPECT_EQ(t.run().error.code, 1);
    EXPECT_EQ(t.errorText(), "");
    t.Invoke("file.close", {reader});
}

TEST_F(FilesTest, ForgedAndClosedHandlesAreSyntaxErrors) {
    TestRun t;
    ASSERT_EQ(t.Invoke("file.create", {Path("h.txt")}), 0);
    const std::string handle = t.result();
    ASSERT_EQ(t.Invoke("file.close", {handle}), 0);
    for (const std::string& bad : {handle, std::string("ptr(1234)"), std::string("nonsense")}) {
        EXPECT_EQ(t.Invoke("file.read", {bad}), kSyntaxError) << bad;
        EXPECT_NE(t.errorText().find("Invalid pointer parameter '" + bad + "'."), std::string::npos);
    }
}

TEST_F(FilesTest, FullDiskIsReportedByClose) {
    TestRun t;
    t.run().error.mode = false;
    ASSERT_EQ(t.Invoke("file.create", {"/dev/full"}), 0);
    const std::string handle = t.result();
    t.Invoke("file.write", {handle, "lost"});
    t.Invoke("file.close", {handle});
    EXPECT_EQ(t.run().error.code, 1);
    EXPECT_NE(t.errorText().find("IOClose failed."), std::string::npos);
}

TEST_F(FilesTest, LockedFileKeepsItsContents) {
    Write("locked.txt", "precious");
    IOFile holder;
    ASSERT_TRUE(IOOpen(holder, Path("locked.txt"), OM_APPEND, 0, 0));  // shares nothing
    IOFile second;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(IOOpen(second, Path("locked.txt"), OM_WRITE, 0, 300));
    EXPECT_EQ(second.lastError, kSharingViolation);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));  // it retried
    EXPECT_EQ(Read("locked.txt"), "precious");
    IOFile reader;
    EXPECT_FALSE(IOOpen(reader, Path("locked.txt"), OM_READ, 0, 0));
    IOClose(holder);
    EXPECT_TRUE(IOOpen(reader, Path("locked.txt"), OM_READ, 0, 0));
    IOFile otherReader;
    EXPECT_TRUE(IOOpen(otherReader, Path("locked.txt"), OM_READ, 0, 0));  // readers share
}

TEST_F(FilesTest, OpenRefusesDirectoriesAndForeignPaths) {
    IOFile file;
    EXPECT_FALSE(IOOpen(file, dir_, OM_READ, 0, 0));
    EXPECT_EQ(file.lastError, EISDIR);
    EXPECT_FALSE(IOOpen(file, "C:\\x.txt", OM_WRITE, 0, 0));
    EXPECT_EQ(file.lastError, ENODEV);
    EXPECT_FALSE(IOOpen(file, "\\\\server\\share\\x.txt", OM_WRITE, 0, 0));
    EXPECT_EQ(file.lastError, EREMOTE);
    EXPECT_FALSE(fs::exists("C:"));
}

TEST_F(FilesTest, ReadWholeFileLimitsAndStreams) {
    Write("data", "0123456789");
    struct Case {
        std::string path;
        size_t limit;
        bool streams;
        int error;  // 0: read
        const char* text;
    } cases[] = {
        {Path("data"), 10, false, 0, "0123456789"},
        {Path("data"), 9, false, EFBIG, ""},
        {Path("missing"), 10, false, ENOENT, ""},
        {dir_, 10, false, EISDIR, ""},
        {"/dev/null", 10, false, EINVAL, ""},  // a device is read only where streams are allowed
        {"/dev/null", 10, true, 0, ""},
        {"/dev/zero", 100, true, EFBIG, ""},  // a stream without an end stops at the limit
    };
    for (const Case& c : cases) {
        std::string text = "stale";
        int error = 0;
        EXPECT_EQ(ReadWholeFile(c.path, text, error, c.limit, c.streams), c.error == 0) << c.path;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.path;
        }
        EXPECT_EQ(text, c.text) << c.path;
    }
}

TEST_F(FilesTest, ReplaceFileContentsKeepsTheOldModeAndFile) {
    int error = 0;
    ASSERT_TRUE(ReplaceFileContents(Path("new"), "one", 0640, error));
    EXPECT_EQ(Read("new"), "one");
    EXPECT_EQ(fs::status(Path("new")).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
    fs::permissions(Path("new"), static_cast<fs::perms>(0604));
    ASSERT_TRUE(ReplaceFileContents(Path("new"), "two", 0640, error));
    EXPECT_EQ(Read("new"), "two");
    EXPECT_EQ(fs::status(Path("new")).permissions() & fs::perms::all, static_cast<fs::perms>(0604));

    test::FaultySystemCalls faults;
    faults.FailAt(1, EIO, test::FaultySystemCalls::Mode::Once, "Rename");
    EXPECT_FALSE(ReplaceFileContents(Path("new"), "three", 0640, error));
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(Read("new"), "two");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
}

}  // namespace
}  // namespace pelk
