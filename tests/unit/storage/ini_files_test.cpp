#include "storage/ini_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "support/faulty_system_calls.h"
#include "support/scratch_dir.h"

namespace pelk {
namespace {

using IniFilesTest = test::ScratchTest;

std::string Value(IniFiles& files, const std::string& path, int64_t nowNs) {
    const std::optional<std::string> value = files.Read(path, nowNs, 1u << 20).Get("s", "k");
    return value ? *value : "<none>";
}

// A file changed again right after it was read, to the same size (perhaps within one tick of the clock
// that stamps its times), is read as it is now; so is its removal.
TEST_F(IniFilesTest, AChangeRightAfterAReadIsSeen) {
    const std::string path = Write("a.ini", "[s]\nk=aaa\n");
    IniFiles files;
    EXPECT_EQ(Value(files, path, SystemClockNs()), "aaa");
    Write("a.ini", "[s]\nk=bbb\n");
    EXPECT_EQ(Value(files, path, SystemClockNs()), "bbb");
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(Value(files, path, SystemClockNs()), "<none>");
}

// A file last changed long before its reading is taken from the cache while its status is unchanged,
// and read again when its size, or the file itself under its name, changes.
TEST_F(IniFilesTest, ASettledFileIsReadAgainOnlyWhenItChanges) {
    const std::string path = Write("a.ini", "[s]\nk=aaa\n");
    IniFiles files;
    const int64_t later = SystemClockNs() + 2 * IniFiles::kSettleNs;  // as if read long after its writing
    EXPECT_EQ(Value(files, path, later), "aaa");
    {
        test::FaultySystemCalls calls;
        calls.FailAt(1000, EIO, test::FaultySystemCalls::Mode::Once, "Open");  // counts the opens
        EXPECT_EQ(Value(files, path, later), "aaa");
        EXPECT_EQ(calls.Calls(), 0);
    }
    Write("a.ini", "[s]\nk=longer\n");
    EXPECT_EQ(Value(files, path, later), "longer");
    // Another file of the same size and modification time moved over it: another inode.
    const std::string other = Write("b.ini", "[s]\nk=newer\n");
    FileStatus status;
    int error = 0;
    ASSERT_TRUE(StatPath(path, status, error));
    ASSERT_TRUE(SetFileTimes(other, &status.accessed, &status.modified, error));
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(Value(files, path, later), "newer");
    files.Forget(path);
    EXPECT_EQ(Value(files, path, later), "newer");
}

}  // namespace
}  // namespace pelk
