#include "platform/paths.h"

#include <gtest/gtest.h>

namespace pelk {
namespace {

// Captions, titles and archive members all take the file name by this one rule.
TEST(ScriptFileName, FollowsTheLastSeparatorOrDriveColon) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"a.plk", "a.plk"},
        {"dir/a.plk", "a.plk"},
        {"c:\\dir\\a.plk", "a.plk"},
        {"c:a.plk", "a.plk"},
        {"dir\\sub/a.plk", "a.plk"},
        {"\\\\host\\share\\a.plk", "a.plk"},
        {"/a.plk", "a.plk"},
        {"dir/", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ScriptFileName(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace pelk
