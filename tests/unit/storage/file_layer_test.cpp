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
std::vector<std::string> Lines(const std::string& path, uint32_t buffer = 16,
                               size_t capacity = kLineCapacity) {
    IOFile file;
    EXPECT_TRUE(IOOpen(file, path, OM_READ, buffer, 0));  // a small buffer: lines cross refills
    std::vector<std::string> lines;
    std::string line;
    while (IOReadLine(file, line, capacity)) lines.push_back(line);
    return lines;
}

// The line rule one byte at a time: NUL and LF end a line, CR and Ctrl-Z are dropped, a line holds at
// most capacity - 1 bytes, and a cut line takes the line end that follows it (after dropped bytes).
std::vector<std::string> LinesByTheRule(const std::string& bytes, size_t capacity) {
    auto dropped = [](unsigned char c) { return c == '\r' || c == 26; };
    auto ends = [](unsigned char c) { return c == '\n' || c == 0; };
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < bytes.size()) {
        std::string line;
        bool ended = false;
        while (i < bytes.size() && line.size() + 1 < capacity) {
            const auto c = static_cast<unsigned char>(bytes[i++]);
            if (ends(c)) {
                ended = true;
                break;
            }
            if (!dropped(c)) line += static_cast<char>(c);
        }
        if (!ended) {
            while (i < bytes.size() && dropped(static_cast<unsigned char>(bytes[i]))) ++i;
            if (i < bytes.size() && ends(static_cast<unsigned char>(bytes[i]))) ++i;
        }
        lines.push_back(line);
    }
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

// Lines are scanned many bytes at a time: control bytes that are kept (TAB, 0x1F) and those the rule
// acts on, at every place in a word, across refills of every size and cuts of every length.
TEST_F(FilesTest, ReadLineKeepsToTheByteRuleAtEveryPlace) {
    const char alphabet[] = {'a', 'b', ' ', '\t', '\x1f', '\x7f', '\x80', '\xff', '\r', '\x1a', '\n', '\0'};
    std::string bytes;
    uint32_t state = 12345;
    for (int i = 0; i < 6000; ++i) {
        state = state * 1103515245u + 12345u;
        // Mostly plain bytes, so that long runs and whole plain words occur.
        const uint32_t pick = (state >> 16) % 40;
        bytes += pick < 28 ? alphabet[pick % 3] : alphabet[pick - 28];
    }
    Write("mixed.txt", bytes);
    for (uint32_t buffer : {1u, 7u, 16u, 65536u})
        for (size_t capacity : {size_t{2}, size_t{9}, size_t{17}, kLineCapacity})
            EXPECT_EQ(Lines(Path("mixed.txt"), buffer, capacity), LinesByTheRule(bytes, capacity))
                << "buffer " << buffer << ", capacity " << capacity;
}

// Texts longer than the buffer are written out buffer by buffer; the position follows every byte.
TEST_F(FilesTest, WriteStringCrossesTheBuffer) {
    IOFile file;
    ASSERT_TRUE(IOOpen(file, Path("out.txt"), OM_WRITE, 7, 0));
    std::string expected;
    for (size_t length : {0, 3, 4, 7, 15, 1, 20}) {
        const std::string text(length, static_cast<char>('a' + length % 26));
        ASSERT_TRUE(IOWriteString(file, text));
        expected += text;
        EXPECT_EQ(IOGetPos(file), expected.size());
    }
    ASSERT_TRUE(IOClose(file));
    EXPECT_EQ(Read("out.txt"), expected);

    IOFile full;
    ASSERT_TRUE(IOOpen(full, "/dev/full", OM_WRITE, 4, 0));
    EXPECT_TRUE(IOWriteString(full, "abcd"));  // fits: nothing is written yet
    EXPECT_FALSE(IOWriteString(full, "e"));    // the full buffer's write fails
    IOFile reader;
    ASSERT_TRUE(IOOpen(reader, Path("out.txt"), OM_READ, 0, 0));
    EXPECT_FALSE(IOWriteString(reader, "x"));
    EXPECT_TRUE(IOWriteString(reader, ""));
}

// Offsets count bytes from the start of the file: two blanks put ab at 2, and the tab at 4 puts cd
// at 5. The 0x1A and the line break after cd belong to no token.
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
    // A capacity of 6 returns at most 5 bytes, so the unbroken xxxxxy comes back as xxxxx and then
    // y.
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
    // Writes just the first character of its text, which is why the position goes from 2 to 3 and
    // the file ends up with a single x.
    t.Invoke("file.writechar", {handle, "xyz"});
    t.Invoke("file.pos", {handle});
    EXPECT_EQ(t.result(), "3");
    ASSERT_EQ(t.Invoke("file.close", {handle}), 0);
    EXPECT_EQ(Read("data.txt"), "01x3456789");

    ASSERT_EQ(t.Invoke("file.append", {path}), 0);
    const std::string appender = t.result();
    t.Invoke("file.pos", {appender});
    // An append handle starts at the end of the existing ten bytes.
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
    // Reading resumes after the single character taken above, so the token starts at offset 1. The
    // variable named by the second parameter receives that offset.
    t.Invoke("file.readtoken", {reader, "where"});
    EXPECT_EQ(t.result(), "1x3456789");
    EXPECT_STREQ(t.vars().Get("where"), "1");
    t.Invoke("file.read", {reader});
    // The newline that ended the token was consumed with it; otherwise this read would return an
    // empty line.
    EXPECT_EQ(t.result(), "end");
    EXPECT_EQ(t.run().error.code, 0);
    t.Invoke("file.read", {reader});
    // The end of the file sets the code but leaves the error text empty, which tells it apart from
    // a failed read.
    EXPECT_EQ(t.run().error.code, 1);
    EXPECT_EQ(t.errorText(), "");
    t.Invoke("file.close", {reader});
}

// A handle's text outlives the file it named, so a closed handle must be refused like one never
// issued. All three spellings give the same message.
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

// On Linux, writing to /dev/full fails for lack of space. The four bytes wait in the buffer, so
// the failure surfaces when close writes them out.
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
    // Opening for writing must not truncate the file before the lock is held, or the contents
    // checked below would be lost even though the open fails.
    EXPECT_FALSE(IOOpen(second, Path("locked.txt"), OM_WRITE, 0, 300));
    EXPECT_EQ(second.lastError, kSharingViolation);
    // The bound sits under the 300 asked for, leaving room for coarse retry steps while still
    // ruling out an immediate failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));  // it retried
    EXPECT_EQ(Read("locked.txt"), "precious");
    IOFile reader;
    EXPECT_FALSE(IOOpen(reader, Path("locked.txt"), OM_READ, 0, 0));
    // Releasing the holder is what lets the same reader object open the file next.
    IOClose(holder);
    EXPECT_TRUE(IOOpen(reader, Path("locked.txt"), OM_READ, 0, 0));
    IOFile otherReader;
    EXPECT_TRUE(IOOpen(otherReader, Path("locked.txt"), OM_READ, 0, 0));  // readers share
}

// Drive and network paths get distinct errors, ENODEV and EREMOTE, and are not turned into local
// names; the last check looks for a stray C: entry in the working directory.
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

// The limit is inclusive: ten bytes pass a limit of 10 and fail a limit of 9.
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
        // Starts non-empty because a failed read must clear the text, not leave the caller with
        // old contents.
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
    // The mode argument applies to a file being created. The second call passes 0640 again, yet
    // the file keeps the 0604 it was given in between.
    ASSERT_TRUE(ReplaceFileContents(Path("new"), "one", 0640, error));
    EXPECT_EQ(Read("new"), "one");
    EXPECT_EQ(fs::status(Path("new")).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
    fs::permissions(Path("new"), static_cast<fs::perms>(0604));
    ASSERT_TRUE(ReplaceFileContents(Path("new"), "two", 0640, error));
    EXPECT_EQ(Read("new"), "two");
    EXPECT_EQ(fs::status(Path("new")).permissions() & fs::perms::all, static_cast<fs::perms>(0604));

    test::FaultySystemCalls faults;
    // Fails the first rename. The new contents take the target's place only through that step, so
    // the file must still read "two".
    faults.FailAt(1, EIO, test::FaultySystemCalls::Mode::Once, "Rename");
    EXPECT_FALSE(ReplaceFileContents(Path("new"), "three", 0640, error));
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(Read("new"), "two");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
}

}  // namespace
}  // namespace pelk
