/*
 * Pins down how script values, which are texts, turn into numbers, handles and truth values and
 * back, and how they are compared, searched, split and looked up by name. Simple conversions run
 * through tables of literal cases, while the fast paths for integer formatting, searching and name
 * comparison are held against the standard library, a slow scan or systematically altered copies.
 * The tests share no state, so they can run in any order. Exact results matter as much as
 * acceptance here: refused texts, rounding, letter case and limits are all part of the expected
 * behaviour.
 */
#include "runtime/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/registry.h"
#include "runtime/startup.h"
#include "runtime/text.h"

namespace pelk {
namespace {

// The whole text must be a number: leading spaces pass, but a trailing space or letter refuses it.
// Decimal texts are held to the signed 32-bit range, while hex gives a 32-bit pattern, so
// 0xFFFFFFFF reads as -1 and one more digit, 0x100000000, is refused.
TEST(ParseInt, FollowsTheValueConventions) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"x", false, 0},
        {" ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"42", true, 42},
        {"-17", true, -17},
        {"+5", true, 5},
        {"  12", true, 12},
        {"12 ", false, 0},
        {"1x", false, 0},
        {"0x1F", true, 31},
        {"0XfF", true, 255},
        {"0xFFFFFFFF", true, -1},
        {"0x100000000", false, 0},
        {"0x", false, 0},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"-2147483648", true, INT32_MIN},
        {"-2147483649", false, 0},
        {"00", true, 0},
        {"1.5", false, 0},
        {"--1", false, 0},
    };
    for (const Case& c : cases) {
        // No case expects -999, so a parser that reports success without storing a result is
        // caught. What a refused text leaves in the variable is not checked.
        int32_t value = -999;
        EXPECT_EQ(ParseInt(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// Overflow and underflow differ: 1e999 is refused, but 1e-999 is accepted as 0. The inf, nan and
// hex forms that strtod would take are refused too.
TEST(ParseFloat, AcceptsDecimalNumbersOnly) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1", true, 1},      {"x", false, 0},    {"1.5", true, 1.5},  {"-0.25", true, -0.25},
        {"+2.", true, 2},    {".5", true, 0.5},  {"1e3", true, 1000}, {"1E-2", true, 0.01},
        {" 3.5", true, 3.5}, {"3.5 ", false, 0}, {"1e", false, 0},    {"inf", false, 0},
        {"nan", false, 0},   {"0x10", false, 0}, {"1e999", false, 0}, {"1e-999", true, 0},
        {"", false, 0},      {".", false, 0},    {"-", false, 0},     {"12,5", false, 0},
    };
    for (const Case& c : cases) {
        double value = -999;
        EXPECT_EQ(ParseFloat(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

// The prefix must be lower case and at least one digit must follow, though the hex digits may be
// in either case. Formatting writes capitals.
TEST(ParsePtr, ReadsTheHandleForm) {
    uintptr_t p = 0;
    EXPECT_TRUE(ParsePtr("ptr(1A2B)", p));
    EXPECT_EQ(p, 0x1A2Bu);
    EXPECT_TRUE(ParsePtr("ptr(ff)", p));
    EXPECT_EQ(p, 0xFFu);
    EXPECT_FALSE(ParsePtr("ptr()", p));
    EXPECT_FALSE(ParsePtr("PTR(1)", p));
    EXPECT_FALSE(ParsePtr("12", p));
    EXPECT_EQ(FormatPtr(0xABCDEF), "ptr(ABCDEF)");
}

// Zero counts as false only in an integer spelling, so 00, 0x0 and -0 are false, while 0.0 and
// ptr(0) are true.
TEST(IsFalse, EmptyZeroAndFalseAreFalse) {
    for (const char* text : {"", "0", "00", "0x0", "FALSE", "false", "-0", " 0"})
        EXPECT_TRUE(IsFalse(text)) << text;
    for (const char* text : {"1", "0.0", "no", "x", "falsey", "-1", "ptr(0)"})
        EXPECT_FALSE(IsFalse(text)) << text;
}

TEST(FormatFloat, FixedPrecisionAndNonFiniteTexts) {
    EXPECT_EQ(FormatFloat(1.5, 5), "1.50000");
    // -0.125 is exact in binary and lies halfway between two results; the tie goes to the even
    // digit, giving -0.12 and not -0.13.
    EXPECT_EQ(FormatFloat(-0.125, 2), "-0.12");
    EXPECT_EQ(FormatFloat(2.0 / 3.0, 16), "0.6666666666666666");
    EXPECT_EQ(FormatFloat(NAN, 5), "nan");
    // The sign of a NaN is dropped, unlike that of an infinity, although printf may print it.
    EXPECT_EQ(FormatFloat(-NAN, 5), "nan");
    EXPECT_EQ(FormatFloat(INFINITY, 5), "inf");
    EXPECT_EQ(FormatFloat(-INFINITY, 5), "-inf");
}

TEST(CompareValues, CaseRuleFollowsTheSwitch) {
    EXPECT_EQ(CompareValues("ABC", "abc", false), 0);
    EXPECT_NE(CompareValues("ABC", "abc", true), 0);
    EXPECT_LT(CompareValues("B", "a", true), 0);   // byte-wise: 'B' < 'a'
    EXPECT_GT(CompareValues("B", "a", false), 0);  // folded: 'b' > 'a'
    EXPECT_EQ(FindValueText("Hello World", "WORLD", false), 6u);
    EXPECT_EQ(FindValueText("Hello World", "WORLD", true), std::string_view::npos);
}

// Every digit count, both sides of each power of ten, both signs and both widths.
TEST(FormatInt, AgreesWithTheStandardLibraryAtEveryPowerOfTen) {
    std::vector<int64_t> values = {
        0, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX, UINT32_MAX, int64_t{UINT32_MAX} + 1};
    // Stopping at INT64_MAX / 10 keeps the multiplication from overflowing. A power of 100 adds
    // 99, 100, 101 and 207 with their negatives; INT64_MIN stays in the starting list because it
    // cannot be negated.
    for (int64_t power = 1; power <= INT64_MAX / 10; power *= 10)
        for (int64_t v : {power - 1, power, power + 1, power * 2 + 7}) {
            values.push_back(v);
            values.push_back(-v);
        }
    for (int64_t v : values) {
        // The longest text, INT64_MIN, takes 20 characters. The string's end comes from the
        // returned value, so no terminator is relied on.
        char buffer[24];
        EXPECT_EQ(std::string(buffer, FormatIntTo(buffer, v)), std::to_string(v));
        EXPECT_EQ(FormatInt(v), std::to_string(v));
    }
}

// Long texts take skips over folded bytes: every start position must still agree with a plain scan.
TEST(FindValueText, LongTextsFindTheFirstOccurrenceWhateverTheCase) {
    // The repeated part is 3,200 bytes without a comma between g and a, so parts such as "g,ab,c"
    // match only in the tail, after many skips.
    std::string text;
    for (int k = 0; k < 400; ++k) text += (k % 3 == 0) ? "Ab,CdEfG" : "ab,cdefg";
    text += "CDEFG,AB,CDEFH tail";
    auto plain = [&](std::string_view part, size_t from) {
        for (size_t i = from; i + part.size() <= text.size(); ++i)
            if (CompareNoCase(std::string_view(text).substr(i, part.size()), part) == 0) return i;
        return std::string_view::npos;
    };
    for (std::string_view part :
         {"cdefg,ab,cdefh", "EFG,AB", "g,ab,c", "tail", "zzzz", "ab,cdefg,ab,cdefg,ab"})
        for (size_t from : {size_t{0}, size_t{5}, size_t{1000}, text.size() - 300})
            EXPECT_EQ(FindValueText(text, part, false, from), plain(part, from)) << part << " from " << from;
    // Apart from case the text repeats every 8 bytes, so this part, cut at 100, is first found at
    // 4.
    std::string longPart = text.substr(100, 300);  // longer than the skip table's reach
    EXPECT_EQ(FindValueText(text, longPart, false, 1), plain(longPart, 1));
}

// Short texts scan for the first byte (by memchr when it has no case): every start position agrees too.
TEST(FindValueText, ShortTextsFindTheFirstOccurrenceWhateverTheCase) {
    // Starts run up to the text's length itself, where nothing can match. For "{name}", starts 0
    // to 5 give 5, starts 6 to 28 give 28, and later ones find nothing.
    const std::string text = "Dear {Name}, see {ORDER} of {name}!{";
    for (std::string_view part : {"{name}", "{order}", ", s", "!{", "{", "dear", "{missing}", "E"})
        for (size_t from = 0; from <= text.size(); ++from) {
            size_t expected = std::string_view::npos;
            for (size_t i = from; i + part.size() <= text.size() && expected == std::string_view::npos; ++i)
                if (CompareNoCase(std::string_view(text).substr(i, part.size()), part) == 0) expected = i;
            EXPECT_EQ(FindValueText(text, part, false, from), expected) << part << " from " << from;
        }
}

// Names are compared a word or two at a time: a byte that differs, or differs only in case, is seen
// at every length and place.
TEST(EqualNoCase, SeesEveryByteOfShortAndLongNames) {
    const std::string base = "abcdefghijklmnopqrstuvwxyz0123";
    for (size_t n = 0; n <= base.size(); ++n) {
        const std::string a = base.substr(0, n);
        // The copy has its own storage, so comparing addresses alone cannot pass.
        EXPECT_TRUE(EqualNoCase(a, std::string(a))) << n;
        for (size_t k = 0; k < n; ++k) {
            std::string other = a, upper = a;
            other[k] = '#';
            upper[k] = static_cast<char>(a[k] >= 'a' && a[k] <= 'z' ? a[k] - 32 : a[k]);
            EXPECT_FALSE(EqualNoCase(a, other)) << n << " at " << k;
            EXPECT_TRUE(EqualNoCase(a, upper)) << n << " at " << k;
        }
        // A name must also differ from itself with one more byte; at the full 30 bytes there is
        // none left to add.
        if (n < base.size()) {
            EXPECT_FALSE(EqualNoCase(a, base.substr(0, n + 1))) << n;
        }
    }
}

// A quote ends the piece before it even without a space or comma, empty pieces vanish, and pieces
// after the sixteenth are dropped.
TEST(SplitArguments, SpacesCommasAndQuotes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitArguments("a, b"), (V{"a", "b"}));
    EXPECT_EQ(SplitArguments("\"a, b\""), (V{"a, b"}));
    EXPECT_EQ(SplitArguments("x\"y\"z"), (V{"x", "y", "z"}));
    EXPECT_EQ(SplitArguments("\"C:\\My Files\\p.plk\" 1,2"), (V{"C:\\My Files\\p.plk", "1", "2"}));
    EXPECT_EQ(SplitArguments("a \"\" b"), (V{"a", "b"}));
    EXPECT_EQ(SplitArguments(""), V{});
    std::string many;
    for (int i = 0; i < 20; ++i) many += std::to_string(i) + " ";
    V first16 = SplitArguments(many);
    ASSERT_EQ(first16.size(), 16u);
    EXPECT_EQ(first16.back(), "15");
}

TEST(JoinCommandLine, KeepsPathsWithSpacesTogether) {
    std::string line = JoinCommandLine({"/tmp/my dir/p.plk", "a,b", "c\td"});
    // A space or tab brings quotes but a comma does not, so "a,b" comes back as two arguments.
    EXPECT_EQ(line, "\"/tmp/my dir/p.plk\" a,b \"c\td\"");
    EXPECT_EQ(SplitArguments(line), (std::vector<std::string>{"/tmp/my dir/p.plk", "a", "b", "c\td"}));
}

// The whole word must match: "defaults" is not taken for "default", and -1 marks an unknown word.
TEST(KeywordTable, FindsKeywordsInAnyCase) {
    const KeywordTable table{{"off", 1}, {"default", 0}, {"minimize", 7}, {"minimized", 7}, {"2d", 9}};
    EXPECT_EQ(table.Find("DEFAULT"), 0);
    EXPECT_EQ(table.Find("Off"), 1);
    EXPECT_EQ(table.Find("minimized"), 7);
    EXPECT_EQ(table.Find("2D"), 9);
    EXPECT_EQ(table.Find("defaults"), -1);
    EXPECT_EQ(table.Find(""), -1);
}

TEST(Registry, EarlierTableWinsAndNamesResolveInAnyCase) {
    // Both tables hold alpha, and maxParams tells which entry was found: 1 from the first, 2 from
    // the second.
    static const BuiltinEntry first[] = {{"zeta", nullptr, 0, 0, 0}, {"alpha", nullptr, 0, 1, 0}};
    static const BuiltinEntry second[] = {{"ALPHA", nullptr, 0, 2, 0}, {"beta", nullptr, 0, 3, 0}};
    Registry registry;
    registry.Register(0, first);
    registry.Register(1, second);
    ASSERT_NE(registry.Find("Alpha"), nullptr);
    EXPECT_EQ(registry.Find("Alpha")->maxParams, 1);
    EXPECT_EQ(registry.Find("BETA")->maxParams, 3);
    EXPECT_EQ(registry.Find("gamma"), nullptr);
}

}  // namespace
}  // namespace pelk
