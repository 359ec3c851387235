/*
 * Checks script builtins that classify values and that write or grow rectangle records, then the
 * record, date and array helpers beneath them. The fixture cases drive a builtin through
 * TestRun::Invoke and read back the status it returns, the result text, the error text and the
 * variables it left behind. The Records cases call the helpers directly on a local VarStore.
 * Records are plain variables named record.field, so a test can seed, spoil or inspect one field
 * at a time. Within a test the steps share one store, and later expectations build on earlier
 * writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/program.h"
#include "runtime/records.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;

struct ValueTestsTest : ::testing::Test {
    TestRun t;
    // Get returns null for an absent variable, and a std::string must not be built from null, so
    // absence becomes a visible marker that fails a comparison cleanly.
    std::string Field(const std::string& name) {
        const char* v = t.vars().Get(name);
        return v ? v : "<missing>";
    }
    // Joins the fields with single spaces in the order asked for, so one string comparison covers
    // a whole record, such as "1 2 3 16 kept".
    std::string Fields(const std::string& record, std::vector<std::string> names) {
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : " ") + Field(record + "." + n);
        return out;
    }
};

// In each row isNumeric is true exactly when isInt or isFloat is. Hexadecimal counts as an integer
// but not as a float, and 2147483648, one past the 32-bit maximum, is the reverse. A handle needs
// the ptr(...) wrapper around hexadecimal digits, so bare 1A2B is none.
TEST_F(ValueTestsTest, TestsOfWhatATextIs) {
    struct Case {
        const char* text;
        bool isInt, isFloat, isNumeric, isHandle;
    } cases[] = {
        {"42", true, true, true, false},         {"-7", true, true, true, false},
        {"0x1F", true, false, true, false},      {"0x10", true, false, true, false},
        {"1.5", false, true, true, false},       {"7", true, true, true, false},
        {"2.5e3", false, true, true, false},     {"12abc", false, false, false, false},
        {"", false, false, false, false},        {"ptr(1A2B)", false, false, false, true},
        {"1A2B", false, false, false, false},    {"ptr()", false, false, false, false},
        {"ptr(zz)", false, false, false, false}, {"2147483648", false, true, true, false},
    };
    for (const Case& c : cases) {
        const std::pair<const char*, bool> tests[] = {{"is.int", c.isInt},
                                                      {"is.float", c.isFloat},
                                                      {"is.numeric", c.isNumeric},
                                                      {"is.handle", c.isHandle}};
        for (const auto& [builtin, expected] : tests) {
            ASSERT_EQ(t.Invoke(builtin, {c.text}), kContinue);
            EXPECT_EQ(t.result(), expected ? "1" : "0") << builtin << "(" << c.text << ")";
        }
    }
}

TEST_F(ValueTestsTest, DefinedLooksTheNameUp) {
    // The value is empty on purpose: being defined depends on the variable existing, not on its
    // content.
    t.vars().Set("Known", "");
    ASSERT_EQ(t.Invoke("is.defined", {"KNOWN"}), kContinue);
    EXPECT_EQ(t.result(), "1");
    ASSERT_EQ(t.Invoke("defined", {"unknown"}), kContinue);
    EXPECT_EQ(t.result(), "0");
    // Assigning the no-value marker deletes the variable.
    t.run().SetResult(kNoValue);
    // The builtin takes its value from the current result, so SetResult has to come first.
    ASSERT_EQ(t.Invoke("_assignresult_", {"Known"}), kContinue);
    ASSERT_EQ(t.Invoke("defined", {"known"}), kContinue);
    EXPECT_EQ(t.result(), "0");
}

TEST_F(ValueTestsTest, MakingRecordsLeavesOtherFieldsAndTheErrorState) {
    t.vars().Set("r.name", "kept");
    // An arbitrary code that a successful builtin must leave in place; it is compared again after
    // both records are made.
    t.run().error.code = 17;
    ASSERT_EQ(t.Invoke("region.area", {"r", "1", "2", "3", "0x10"}), kContinue);
    // The height was passed as 0x10 and reads back as 16: parameters are parsed and then written
    // in decimal. The unrelated name field survives.
    EXPECT_EQ(Fields("r", {"x", "y", "cx", "cy", "name"}), "1 2 3 16 kept");
    t.run().SetResult("before");
    ASSERT_EQ(t.Invoke("rect", {"q", "-1", "0", "10", "20"}), kContinue);
    EXPECT_EQ(Fields("q", {"left", "top", "right", "bottom"}), "-1 0 10 20");
    EXPECT_EQ(t.result(), "before");
    EXPECT_EQ(t.run().error.code, 17);

    // The first number that does not parse is named, and nothing is written.
    EXPECT_EQ(t.Invoke("region.rect", {"q", "5", "6", "ten", "x"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid numeric parameter 'ten'."), std::string::npos) << t.errorText();
    EXPECT_EQ(Fields("q", {"left", "top", "right", "bottom"}), "-1 0 10 20");
    // 4.0 is not an integer, and it is the last parameter. That new.x stays absent shows the
    // numbers are all parsed before the first field is written.
    EXPECT_EQ(t.Invoke("area", {"new", "1", "2", "3", "4.0"}), kSyntaxError);
    EXPECT_EQ(t.vars().Get("new.x"), nullptr);
}

TEST_F(ValueTestsTest, Grow) {
    t.Invoke("area", {"a", "10", "10", "5", "5"});
    // One amount serves both directions. Growing by 2 moves the origin from 10 to 8 and adds 2 on
    // each side, so the size goes from 5 to 9.
    ASSERT_EQ(t.Invoke("region.grow", {"a", "2"}), kContinue);
    EXPECT_EQ(Fields("a", {"x", "y", "cx", "cy"}), "8 8 9 9");

    t.Invoke("rect", {"r", "0", "0", "10", "10"});
    // A negative amount shrinks. Left goes 0 - 1 = -1 and right 10 + 1 = 11, while top goes 0 + 1
    // = 1 and bottom 10 - 1 = 9.
    ASSERT_EQ(t.Invoke("region.grow", {"r", "1", "-1"}), kContinue);
    EXPECT_EQ(Fields("r", {"left", "top", "right", "bottom"}), "-1 1 11 9");

    // Both forms: only the area changes.
    t.Invoke("area", {"both", "0", "0", "4", "4"});
    t.Invoke("rect", {"both", "0", "0", "4", "4"});
    ASSERT_EQ(t.Invoke("region.grow", {"both", "1"}), kContinue);
    EXPECT_EQ(Fields("both", {"x", "y", "cx", "cy", "left", "top", "right", "bottom"}), "-1 -1 6 6 0 0 4 4");

    // An incomplete area with no rectangle is neither.
    t.vars().Set("part.x", "1");
    t.vars().Set("part.y", "1");
    t.vars().Set("part.cx", "1");
    EXPECT_EQ(t.Invoke("region.grow", {"part", "1"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid rectangle or area 'part'."), std::string::npos) << t.errorText();
    // A field that does not parse makes the form invalid; the rectangle is then used.
    t.vars().Set("part.cy", "wide");
    t.Invoke("rect", {"part", "0", "0", "2", "2"});
    ASSERT_EQ(t.Invoke("region.grow", {"part", "1"}), kContinue);
    EXPECT_EQ(Fields("part", {"x", "cy", "left", "right"}), "1 wide -1 3");

    // A bad amount in either position leaves the area as the first grow made it, 8 8 9 9.
    EXPECT_EQ(t.Invoke("region.grow", {"a", "two"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Invalid numeric parameter 'two'."), std::string::npos);
    EXPECT_EQ(t.Invoke("region.grow", {"a", "1", "1.5"}), kSyntaxError);
    EXPECT_EQ(Fields("a", {"x", "y", "cx", "cy"}), "8 8 9 9");

    // Signed 32-bit arithmetic wraps.
    t.Invoke("area", {"w", "0", "0", "2147483647", "0"});
    ASSERT_EQ(t.Invoke("region.grow", {"w", "1"}), kContinue);
    // The width becomes 2147483647 + 2 = 2147483649, which less 2^32 is -2147483647.
    EXPECT_EQ(Fields("w", {"x", "cx"}), "-1 -2147483647");
}

// An area holds a size and a rectangle holds its far edges: 30 - 10 = 20 and 50 - 20 = 30 one way,
// 1 + 3 = 4 and 2 + 4 = 6 the other. ReadRect does not convert, so it fails on a record that has
// just the area form.
TEST(Records, RegionsConvertBetweenForms) {
    VarStore vars;
    WriteRect(vars, "r", RectRecord{10, 20, 30, 50});
    AreaRecord a;
    ASSERT_TRUE(ReadRegionAsArea(vars, "r", a));
    EXPECT_EQ((std::vector<int>{a.x, a.y, a.cx, a.cy}), (std::vector<int>{10, 20, 20, 30}));
    WriteArea(vars, "a", AreaRecord{1, 2, 3, 4});
    RectRecord r;
    ASSERT_TRUE(ReadRegionAsRect(vars, "a", r));
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{1, 2, 4, 6}));
    EXPECT_FALSE(ReadRegionAsRect(vars, "none", r));
    EXPECT_FALSE(ReadRect(vars, "a", r));
}

TEST(Records, DatesNeedTheirSixFields) {
    VarStore vars;
    WriteDate(vars, "d", DateRecord{2024, 2, 29, 4, 23, 59, 58, 999});
    // The day field is the weekday, here 4 for a Thursday; the 29 is the day of the month.
    EXPECT_STREQ(vars.Get("d.day"), "4");
    DateRecord d;
    ASSERT_TRUE(ReadDate(vars, "d", d));
    EXPECT_EQ(d.ms, 999);
    vars.Set("d.ms", "soon");
    vars.Remove("d.day");
    // The same DateRecord still holds 999 and 4 from the first read, so the zeros below show that
    // an unreadable ms and a missing day are reset, not left over.
    ASSERT_TRUE(ReadDate(vars, "d", d));
    EXPECT_EQ(d.ms, 0);
    EXPECT_EQ(d.day, 0);
    EXPECT_EQ(d.second, 58);
    vars.Remove("d.minute");
    EXPECT_FALSE(ReadDate(vars, "d", d));
}

TEST(Records, ArrayHelpers) {
    VarStore vars;
    ArrayAppend(vars, "a", "x");
    ArrayAppend(vars, "a", "y");
    EXPECT_STREQ(vars.Get("a[1]"), "y");
    EXPECT_STREQ(vars.Get("a[size]"), "2");
    // A negative size removes the stored count, which makes the next ArraySize count the elements
    // again.
    ArraySetSize(vars, "a", -1);
    EXPECT_EQ(vars.Get("a[size]"), nullptr);
    EXPECT_EQ(ArraySize(vars, "a"), 2);  // counted again and stored
    EXPECT_STREQ(vars.Get("a[size]"), "2");
    vars.Set("a[size]", "-4");
    // A stored negative count is reported as zero, though two elements still exist.
    EXPECT_EQ(ArraySize(vars, "a"), 0);
    vars.Set("a[size]", "2");
    ArrayDestroy(vars, "a");
    // Zero variables means the size entry went along with the elements.
    EXPECT_EQ(vars.Count(), 0);
}

}  // namespace
}  // namespace pelk
