#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_EQ(file.substr(4 + 52 + 6, 9), std::string("\x00\xC3\x08\x1C\x48\xB0\x60\xC1\x80", 9));
    // A three-byte member does not compress.
    size_t second = 4 + 52 + 6 + 9;
    EXPECT_EQ(u32(second + 4), 0xCA6598D0u);
    EXPECT_EQ(u32(second + 40), 3u);
    EXPECT_EQ(u32(second + 44), 0u);
    std::string bytes;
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
    huge[4 + 40] = '\xFF';
    huge[4 + 43] = '\x7F';
    Write("huge", huge);
    EXPECT_FALSE(GizmoLoadMember(Path("huge"), "m.pelk", bytes));
    std::string flipped = whole;
    flipped[4 + 52 + 7 + 3] ^= 0x55;  // inside the first member's code
    Write("flipped", flipped);
    GizmoLoadMember(Path("flipped"), "m.pelk", bytes);  // must fail or decode, never fault
}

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
    const size_t t = good.size() - kPackageTrailerSize;
    struct Case {
        const char* what;
        std::string bytes;
    };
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
    Write("cut", file.substr(0, file.size() - 2));
    EXPECT_EQ(t.Invoke("state.restore", {Path("cut")}), kContinue);
    EXPECT_EQ(t.result(), "1");
    EXPECT_EQ(t.run().error.code, 2);
    EXPECT_NE(t.errorText().find("Incomplete restore."), std::string::npos);
    // A name length far beyond the limit must not be believed.
    std::string oversized = file;
    oversized[8 + 2] = 0x40;
    Write("big", oversized);
    EXPECT_EQ(t.Invoke("state.restore", {Path("big")}), kContinue);
    EXPECT_EQ(t.result(), "0");
    EXPECT_EQ(t.run().error.code, 2);
}

}  // namespace
}  // namespace pelk
