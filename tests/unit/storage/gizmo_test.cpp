/*
 * Checks three storage formats at byte level: gizmo archives, executables with an embedded
 * package, and saved variable state. The tests build good files in a scratch directory, then cut,
 * overwrite or extend the bytes and check what the readers still accept. Members ahead of the
 * damage must stay readable, and the next add must clear away what an interrupted one left.
 * RandomBytes and MemberBytes rebuild expected contents from a seed, so even the test that kills
 * its child processes needs no record of what was written.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "platform/files.h"
#include "platform/paths.h"
#include "storage/exe_package.h"
#include "storage/gizmo_archive.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using StorageDir = test::ScratchTest;

using GizmoArchive = StorageDir;

TEST_F(GizmoArchive, EntryLayoutAndCompressedData) {
    Write("a.txt", std::string(20, 'a'));
    Write("abc", "abc");
    ASSERT_TRUE(GizmoAdd(Path("g"), Path("a.txt"), "a.txt"));
    ASSERT_TRUE(GizmoAdd(Path("g"), Path("abc"), "abc"));
    std::string file = Read("g");
    ASSERT_EQ(file.substr(0, 4), std::string("\x02\xFF\x23\xDB", 4));
    // First entry: header, the name with its NUL, then nine bytes of LZW code.
    EXPECT_EQ(file.substr(4, 4), std::string("\x01\xFE\x23\xDB", 4));
    // Reads a little-endian field. The cast to uint8_t comes first, or a byte such as 0xFF would
    // be sign-extended where char is signed.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(file[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(file[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(file[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(file[at + 3])) << 24;
    };
    EXPECT_EQ(u32(4 + 36), 20u);  // uncompressed size
    EXPECT_EQ(u32(4 + 40), 9u);   // stored size
    EXPECT_EQ(u32(4 + 44), 1u);   // compressed
    EXPECT_EQ(u32(4 + 48), 6u);   // "a.txt" and its NUL
    // The fixed part of an entry is 52 bytes, so the code starts at 4 + 52 + 6 = 62 and its 9
    // bytes put the second entry at 71.
    EXPECT_EQ(file.substr(4 + 52 + 6, 9), std::string("\x00\xC3\x08\x1C\x48\xB0\x60\xC1\x80", 9));
    // A three-byte member does not compress.
    size_t second = 4 + 52 + 6 + 9;
    EXPECT_EQ(u32(second + 4), 0xCA6598D0u);
    EXPECT_EQ(u32(second + 40), 3u);
    EXPECT_EQ(u32(second + 44), 0u);
    std::string bytes;
    // Added as abc and asked for as ABC: the lookup ignores case.
    ASSERT_TRUE(GizmoLoadMember(Path("g"), "ABC", bytes));
    EXPECT_EQ(bytes, "abc");
}

TEST_F(GizmoArchive, DamagedArchivesReadUpToTheDamage) {
    Write("m.pelk", "print(1)");
    ASSERT_TRUE(GizmoAdd(Path("g"), Path("m.pelk"), "m.pelk"));
    ASSERT_TRUE(GizmoAdd(Path("g"), Path("m.pelk"), "n.pelk"));
    std::string whole = Read("g");
    std::string name;
    ASSERT_TRUE(GizmoFindMainScript(Path("g"), name));
    EXPECT_EQ(name, "m.pelk");
    // Cut inside the second entry's data, and a stored size beyond the end of the file.
    Write("cut", whole.substr(0, whole.size() - 2));
    std::string bytes;
    EXPECT_TRUE(GizmoLoadMember(Path("cut"), "m.pelk", bytes));
    EXPECT_FALSE(GizmoLoadMember(Path("cut"), "n.pelk", bytes));
    std::string huge = whole;
    // The stored size is little-endian at bytes 40 to 43 of the entry. Setting the lowest and
    // highest turns a small size into 0x7F0000FF, about 2.1 billion and still positive as a signed
    // 32-bit number.
    huge[4 + 40] = '\xFF';
    huge[4 + 43] = '\x7F';
    Write("huge", huge);
    EXPECT_FALSE(GizmoLoadMember(Path("huge"), "m.pelk", bytes));
    std::string flipped = whole;
    // The name takes 7 bytes with its NUL, so this is the fourth data byte; the sizes stay right
    // and only the content is wrong.
    flipped[4 + 52 + 7 + 3] ^= 0x55;  // inside the first member's code
    Write("flipped", flipped);
    EXPECT_FALSE(GizmoLoadMember(Path("flipped"), "m.pelk", bytes)) << "the checksum no longer matches";
}

// Random bytes do not compress: the member is stored plainly, as in the torn-archive report.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Lists names in file order up to where the scanner stops. An archive that cannot be opened gives
// an empty list, so the first child in the kill test starts at index 0.
std::vector<std::string> MemberNames(const std::string& gizmo) {
    std::vector<std::string> names;
    GizmoScanner scan;
    GizmoEntry entry;
    if (scan.Open(gizmo))
        while (scan.Next(entry)) names.push_back(entry.name);
    return names;
}

TEST_F(GizmoArchive, TornArchivesAreMendedByTheNextAdd) {
    const std::string first = RandomBytes(5000, 1), next = RandomBytes(3000, 2);
    Write("first.bin", first);
    Write("next.bin", next);
    ASSERT_TRUE(GizmoAdd(Path("t.gzm"), Path("first.bin"), "first.bin"));
    const std::string whole = Read("t.gzm");
    std::string bytes;

    // Cut inside the data: still listed, never extracted, and cut off by the next add.
    ASSERT_EQ(truncate(Path("t.gzm").c_str(), static_cast<off_t>(whole.size() - 1000)), 0);
    EXPECT_EQ(MemberNames(Path("t.gzm")), std::vector<std::string>{"first.bin"});
    EXPECT_FALSE(GizmoLoadMember(Path("t.gzm"), "first.bin", bytes));
    EXPECT_FALSE(GizmoExtract(Path("t.gzm"), "first.bin", Path("out")));
    ASSERT_TRUE(GizmoAdd(Path("t.gzm"), Path("next.bin"), "next.bin"));
    ASSERT_TRUE(GizmoAdd(Path("t.gzm"), Path("first.bin"), "later.bin"));
    EXPECT_EQ(MemberNames(Path("t.gzm")), (std::vector<std::string>{"next.bin", "later.bin"}));
    ASSERT_TRUE(GizmoLoadMember(Path("t.gzm"), "next.bin", bytes));
    EXPECT_EQ(bytes, next);
    ASSERT_TRUE(GizmoExtract(Path("t.gzm"), "later.bin", Path("out")));
    EXPECT_EQ(Read("out"), first);

    // What an unfinished append can leave after a whole member is cut off; other damage is refused
    // and the file kept as it was.
    struct Case {
        const char* what;
        std::string tail;
        bool mended;
    };
    // A full-length entry whose first four bytes are zero must still count as unfinished.
    std::string pending = whole.substr(4);
    pending.replace(0, 4, std::string(4, '\0'));
    // The lengths follow the entry layout: 30 stops inside the 52-byte header, 55 adds 3 of the 10
    // name bytes, and 2000 reaches 1938 bytes into the data.
    const std::vector<Case> cases = {
        {"a partial header", whole.substr(4, 30), true},
        {"a header without its name", whole.substr(4, 55), true},
        {"a pending entry", pending, true},
        {"a torn entry", whole.substr(4, 2000), true},
        {"foreign bytes", std::string(100, 'x'), false},
    };
    for (const Case& c : cases) {
        Write("d.gzm", whole + c.tail);
        // Only the front is compared, because a tail with a complete header and name can be listed
        // too.
        EXPECT_EQ(MemberNames(Path("d.gzm")).front(), "first.bin") << c.what;
        EXPECT_EQ(GizmoAdd(Path("d.gzm"), Path("next.bin"), "next.bin"), c.mended) << c.what;
        if (!c.mended) {
            EXPECT_EQ(Read("d.gzm"), whole + c.tail) << c.what;
            continue;
        }
        EXPECT_EQ(MemberNames(Path("d.gzm")), (std::vector<std::string>{"first.bin", "next.bin"})) << c.what;
        ASSERT_TRUE(GizmoLoadMember(Path("d.gzm"), "first.bin", bytes)) << c.what;
        EXPECT_EQ(bytes, first) << c.what;
        ASSERT_TRUE(GizmoLoadMember(Path("d.gzm"), "next.bin", bytes)) << c.what;
        EXPECT_EQ(bytes, next) << c.what;
    }
}

// A member's bytes are a function of its index, half of them compressible, so a check needs no record;
// every eighth is large enough for its writes to take a while.
std::string MemberBytes(int index) {
    // Ordinary sizes run from 1 to 40000: index 0 gives 1 byte, index 1 gives 7920. Index 7 is the
    // first large one.
    const size_t size = index % 8 == 7 ? 200000 : static_cast<size_t>(index * 7919 % 40000 + 1);
    std::string bytes = RandomBytes(size, static_cast<uint32_t>(index));
    for (size_t i = 0; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>('a' + i % 7);
    return bytes;
}

// Each round forks a child that adds members until SIGKILL stops it, then the parent inspects the
// archive. The file carries over between rounds, so the next child also has to cope with whatever
// the last kill left.
TEST_F(GizmoArchive, KillsDuringAddsLeaveEveryEarlierMemberWhole) {
    const std::string gizmo = Path("k.gzm");
    std::mt19937 random(23);
    size_t checked = 0;
    std::string bytes;
    for (int round = 0; round < 300; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Member i is named m plus i, so the count of listed members is the next free index.
            // The loop has no end: the child leaves by the kill or by _exit, and so never runs on
            // into the parent's checks or the test's clean-up.
            for (int i = static_cast<int>(MemberNames(gizmo).size());; ++i) {
                const std::string source = Write("source", MemberBytes(i));
                if (!GizmoAdd(gizmo, source, "m" + std::to_string(i))) _exit(1);
                // Reported a success: the member must be there.
                if (MemberNames(gizmo).size() != static_cast<size_t>(i) + 1) _exit(2);
            }
        }
        // A wait of 0 to 19999 microseconds lets the kills land at varying points of an add.
        usleep(random() % 20000);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that ended by itself found a problem: status 1 is a failed add, 2 an add that
        // reported success without the member count matching.
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << WEXITSTATUS(status) << " in round " << round;
        // Every listed member is whole, in order, and each new one byte-exact.
        const std::vector<std::string> names = MemberNames(gizmo);
        ASSERT_GE(names.size(), checked) << "a member was lost in round " << round;
        // Members below checked were compared in an earlier round; the loop after the rounds goes
        // over all of them once more.
        for (size_t i = checked; i < names.size(); ++i) {
            ASSERT_EQ(names[i], "m" + std::to_string(i));
            ASSERT_TRUE(GizmoLoadMember(gizmo, names[i], bytes)) << names[i];
            ASSERT_EQ(bytes, MemberBytes(static_cast<int>(i))) << names[i];
        }
        checked = names.size();
    }
    // Keeps the test from passing on an almost empty archive. More than 20 members also means that
    // the 200000-byte ones at indexes 7 and 15 took part.
    EXPECT_GT(checked, 20u) << "the adds hardly ever finished between kills";
    for (size_t i = 0; i < checked; ++i) {
        ASSERT_TRUE(GizmoLoadMember(gizmo, "m" + std::to_string(i), bytes));
        ASSERT_EQ(bytes, MemberBytes(static_cast<int>(i)));
    }
    Write("last", "the last member");
    ASSERT_TRUE(GizmoAdd(gizmo, Path("last"), "last"));
    ASSERT_TRUE(GizmoExtract(gizmo, "last", Path("out")));
    EXPECT_EQ(Read("out"), "the last member");
}

// Slash and backslash both count as separators. Absolute names, drive prefixes and a whole
// component of two dots are refused; dots within a longer component, as in ..x, are allowed.
TEST_F(GizmoArchive, MemberNamesThatWouldEscape) {
    for (const char* bad : {"/etc/passwd", "\\x", "C:\\x", "../x", "a/../../x", "a\\..\\x", ".."})
        EXPECT_FALSE(IsContainedMemberName(bad)) << bad;
    for (const char* good : {"x", "a/b.txt", "a\\b", "..x", "x.."})
        EXPECT_TRUE(IsContainedMemberName(good)) << good;
}

using MadeExecutable = StorageDir;

TEST_F(MadeExecutable, PackageRoundTripAndRemaking) {
    const std::string engine = ExecutablePath();  // the test binary is an ELF file like the engine
    Write("app.gizmo", "package bytes");
    ASSERT_TRUE(MakeExecutable(engine, Path("app.gizmo"), Path("app")));
    EmbeddedPackage package;
    ASSERT_TRUE(ReadEmbeddedPackage(Path("app"), package));
    EXPECT_EQ(package.bytes, "package bytes");
    EXPECT_EQ(package.originalName, "app.gizmo");
    struct stat st;
    ASSERT_EQ(stat(Path("app").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Made again from the made executable: one package, the new one.
    Write("second.pelk", "other");
    ASSERT_TRUE(MakeExecutable(Path("app"), Path("second.pelk"), Path("again")));
    ASSERT_TRUE(ReadEmbeddedPackage(Path("again"), package));
    EXPECT_EQ(package.bytes, "other");
    // The old package and name, 13 and 9 bytes, give way to 5 and 11, a net 6 bytes less.
    // Appending without dropping the old package would make the file larger instead.
    EXPECT_EQ(Read("again").size(), Read("app").size() - 13 - 9 + 5 + 11);

    // A missing package keeps an old output as it was.
    std::string before = Read("again");
    EXPECT_FALSE(MakeExecutable(engine, Path("missing"), Path("again")));
    EXPECT_EQ(Read("again"), before);
    EXPECT_FALSE(ReadEmbeddedPackage(engine, package)) << "a plain engine carries nothing";
}

TEST_F(MadeExecutable, DamagedTrailersMeanAPlainEngine) {
    Write("p", "the package");
    ASSERT_TRUE(MakeExecutable(ExecutablePath(), Path("p"), Path("app")));
    const std::string good = Read("app");
    // The trailer ends the file, so t + n is its byte n, while t - 3 lies in the data ahead of it.
    const size_t t = good.size() - kPackageTrailerSize;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Changes a copy, so each case built with it differs from the good file in one byte. The cases
    // that XOR with 1 are sure to change that byte, whatever it held.
    auto with = [&](size_t at, char c) {
        std::string b = good;
        b[at] = c;
        return b;
    };
    std::vector<Case> cases = {
        {"no trailer", good.substr(0, t)},
        {"truncated", good.substr(0, good.size() - 1)},
        {"bad magic", with(t, 'X')},
        {"bad end mark", with(t + 31, 'X')},
        {"bad version", with(t + 8, 2)},
        {"bad CRC", with(t + 24, static_cast<char>(good[t + 24] ^ 1))},
        {"damaged package", with(t - 3, static_cast<char>(good[t - 3] ^ 1))},
        {"sizes beyond the file", with(t + 19, 0x40)},
        {"package inside the ELF image", with(t + 16, static_cast<char>(0xF0))},
        {"oversized name", with(t + 14, 0x10)},
    };
    for (const Case& c : cases) {
        Write("damaged", c.bytes);
        EmbeddedPackage package;
        EXPECT_FALSE(ReadEmbeddedPackage(Path("damaged"), package)) << c.what;
    }
}

TEST_F(StorageDir, StateRestoreStopsAtDamagedRecords) {
    test::TestRun t;
    t.vars().Set("k1", "one");
    t.vars().Set("k2", "two");
    ASSERT_EQ(t.Invoke("state.save", {Path("s"), "k*"}), kContinue);
    EXPECT_EQ(t.result(), "2");
    std::string file = Read("s");
    EXPECT_EQ(file.substr(0, 8), std::string("\x00\x01\x00\x00\x02\x00\x00\x00", 8));
    t.vars().Remove("k1");
    t.vars().Remove("k2");
    t.run().error.mode = false;
    // Two bytes missing from the end damage only the second record, so one variable comes back,
    // and error code 2 tells that the restore was incomplete.
    Write("cut", file.substr(0, file.size() - 2));
    EXPECT_EQ(t.Invoke("state.restore", {Path("cut")}), kContinue);
    EXPECT_EQ(t.result(), "1");
    EXPECT_EQ(t.run().error.code, 2);
    EXPECT_NE(t.errorText().find("Incomplete restore."), std::string::npos);
    // A name length far beyond the limit must not be believed.
    std::string oversized = file;
    // Records start at offset 8, right after the header compared above, so this alters the first
    // record's name length. With that record refused nothing is restored, and the result is 0.
    oversized[8 + 2] = 0x40;
    Write("big", oversized);
    EXPECT_EQ(t.Invoke("state.restore", {Path("big")}), kContinue);
    EXPECT_EQ(t.result(), "0");
    EXPECT_EQ(t.run().error.code, 2);
}

}  // namespace
}  // namespace pelk
