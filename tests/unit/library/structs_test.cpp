/*
 * Drives the struct builtins through a TestRun and checks what they leave in its variable table.
 * Each test seeds dotted names straight into the table, invokes a builtin through Ok, then reads
 * the result text or the table again. A struct is just the set of names sharing a prefix that ends
 * in a dot: r.x and R.Y belong to r, while rx and r itself do not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/program.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;
using Texts = std::vector<std::string>;

struct StructTest : ::testing::Test {
    TestRun t;
    void Ok(const std::string& builtin, Texts args) {
        ASSERT_EQ(t.Invoke(builtin, std::move(args)), kContinue) << builtin << ": " << t.errorText();
    }
    // The array's elements, sorted (struct visits follow the table's slot order).
    Texts SortedElements(const std::string& name) {
        Texts out;
        for (int i = 0;; ++i) {
            // Stops at the first missing index, so elements after a gap would go unseen.
            const char* v = t.vars().Get(name + "[" + std::to_string(i) + "]");
            if (!v) break;
            out.push_back(v);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(StructTest, ListAndMembers) {
    t.vars().Set("r.x", "1");
    t.vars().Set("R.Y", "2");
    t.vars().Set("rx", "not a member");
    t.vars().Set("r", "the record itself");
    Ok("struct.members", {"r", "m"});
    EXPECT_EQ(t.result(), "2");
    // Y sorts before x because strings compare by byte value; the members keep the spelling they
    // were set with.
    EXPECT_EQ(SortedElements("m"), (Texts{"Y", "x"}));
    EXPECT_STREQ(t.vars().Get("m[size]"), "2");
    Ok("struct.list", {"r", "m"});  // refills the same array
    EXPECT_EQ(t.result(), "2");
    EXPECT_EQ(SortedElements("m"), (Texts{"R.Y", "r.x"}));
    Ok("struct.list", {"nothing", "m"});
    EXPECT_EQ(t.result(), "0");
    // A struct without members still empties the array, so the two names from the call before are
    // gone.
    EXPECT_EQ(t.vars().Get("m[0]"), nullptr);
}

TEST_F(StructTest, ListIntoAnArrayInsideTheStruct) {
    t.vars().Set("r.x", "1");
    t.vars().Set("r.y", "2");
    Ok("struct.list", {"r", "r.names"});
    EXPECT_EQ(t.result(), "2");
    EXPECT_EQ(SortedElements("r.names"), (Texts{"r.x", "r.y"}));
    // Listing again does not list the array it fills.
    Ok("struct.members", {"r", "r.names"});
    // The first call left r.names[0] and r.names[1] under the prefix r., yet the count must stay
    // 2.
    EXPECT_EQ(t.result(), "2");
    EXPECT_EQ(SortedElements("r.names"), (Texts{"x", "y"}));
}

TEST_F(StructTest, CopyKeepsOtherMembersAndTerminatesInsideTheSource) {
    t.vars().Set("r.x", "1");
    t.vars().Set("r.y", "2");
    t.vars().Set("s.x", "old");
    t.vars().Set("s.z", "kept");
    Ok("struct.copy", {"r", "s"});
    EXPECT_STREQ(t.vars().Get("s.x"), "1");
    EXPECT_STREQ(t.vars().Get("s.y"), "2");
    EXPECT_STREQ(t.vars().Get("s.z"), "kept");

    Ok("struct.copy", {"r", "r.sub"});
    EXPECT_STREQ(t.vars().Get("r.sub.x"), "1");
    EXPECT_STREQ(t.vars().Get("r.sub.y"), "2");
    // r.sub.x itself lies under r., so a copy that picked up its own output would go on to
    // r.sub.sub.x and so on without end.
    EXPECT_TRUE(t.vars().NamesWithPrefix("r.sub.sub").empty());
}

TEST_F(StructTest, CopySurvivesTableGrowth) {
    // Enough members that the copies double the table during the copy.
    for (int i = 0; i < 300; ++i) t.vars().Set("big.m" + std::to_string(i), std::to_string(i));
    // Taken after the 300 sets, so any growth measured later comes from the copy.
    const int capacity = t.vars().Capacity();
    Ok("struct.copy", {"big", "twin"});
    EXPECT_GT(t.vars().Capacity(), capacity);
    for (int i = 0; i < 300; ++i)
        ASSERT_STREQ(t.vars().Get("twin.m" + std::to_string(i)), std::to_string(i).c_str());
    Ok("struct.list", {"twin", "names"});
    EXPECT_EQ(t.result(), "300");
}

TEST_F(StructTest, DestroyOnlyTheStruct) {
    t.vars().Set("r.x", "1");
    t.vars().Set("r.y.z", "2");
    t.vars().Set("rx", "3");
    t.vars().Set("r", "4");
    t.vars().Set("q.x", "5");
    Ok("struct.init", {"R"});
    EXPECT_TRUE(t.vars().NamesWithPrefix("r.").empty());
    EXPECT_STREQ(t.vars().Get("rx"), "3");
    EXPECT_STREQ(t.vars().Get("r"), "4");
    EXPECT_STREQ(t.vars().Get("q.x"), "5");
    const int before = t.vars().Count();
    Ok("struct.destroy", {"never"});
    EXPECT_EQ(t.vars().Count(), before);
}

}  // namespace
}  // namespace pelk
