/*
 * Tests the array builtins, which keep an array in ordinary script variables: a[0], a[1] and so on
 * for the elements and a[size] for the count. The fixture writes those variables directly, invokes
 * a builtin and reads the variables back, so the storage layout is checked along with the results.
 * Enumeration needs script functions to call and therefore runs small programs. Sorting is also
 * compared with std::stable_sort on many generated texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/program.h"
#include "runtime/text.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;
using Texts = std::vector<std::string>;

struct ArrayTest : ::testing::Test {
    TestRun t;
    // Existing elements past the new size are not removed, so tests that refill a shorter array
    // destroy it first.
    void Fill(const std::string& name, const Texts& values) {
        for (size_t i = 0; i < values.size(); ++i)
            t.vars().Set(name + "[" + std::to_string(i) + "]", values[i]);
        t.vars().Set(name + "[size]", std::to_string(values.size()));
    }
    // The elements by the stored size, checking that nothing lies beyond it.
    Texts Elements(const std::string& name) {
        const char* size = t.vars().Get(name + "[size]");
        // A missing size reads as an empty array, while a size that is not a number makes stoi
        // throw and fails the test.
        int n = size ? std::stoi(size) : 0;
        Texts out;
        for (int i = 0; i < n; ++i) {
            const char* v = t.vars().Get(name + "[" + std::to_string(i) + "]");
            // A hole shows up as a text of its own, so it can't pass for an element that is empty.
            out.push_back(v ? v : "<missing>");
        }
        // Only the one index just past the size is looked up, not those further on.
        EXPECT_EQ(t.vars().Get(name + "[" + std::to_string(n) + "]"), nullptr) << name << " beyond its size";
        return out;
    }
    // An ASSERT may only stand in a function that returns void, and its failure ends this helper,
    // not the test that called it.
    void Ok(const std::string& builtin, Texts args) {
        ASSERT_EQ(t.Invoke(builtin, std::move(args)), kContinue) << builtin << ": " << t.errorText();
    }
};

TEST_F(ArrayTest, AddAndTheSizeProbe) {
    for (const char* v : {"x", "y", "z"}) Ok("array.add", {"a", v});
    Ok("array.size", {"a"});
    EXPECT_EQ(t.result(), "3");
    EXPECT_STREQ(t.vars().Get("a[size]"), "3");

    // Without a stored size the elements are counted, and the count is stored.
    t.vars().Set("b[0]", "p");
    t.vars().Set("b[1]", "q");
    // Index 2 is left out on purpose: counting stops at the first gap, so b[3] is not reached and
    // the count is 2.
    t.vars().Set("b[3]", "s");
    Ok("array.size", {"b"});
    EXPECT_EQ(t.result(), "2");
    EXPECT_STREQ(t.vars().Get("b[size]"), "2");
    // A stored integer wins over the elements; one that is not an integer is probed again.
    t.vars().Set("b[size]", "7");
    Ok("array.size", {"b"});
    EXPECT_EQ(t.result(), "7");
    t.vars().Set("b[size]", "many");
    Ok("array.size", {"b"});
    EXPECT_EQ(t.result(), "2");
    // An empty array stores no count.
    Ok("array.size", {"none"});
    EXPECT_EQ(t.result(), "0");
    EXPECT_EQ(t.vars().Get("none[size]"), nullptr);
}

TEST_F(ArrayTest, InsertAtTheEdges) {
    // With two elements, index 2 equals the size and appends, while 3 lies beyond and changes
    // nothing, without an error.
    struct Case {
        const char* index;
        Texts expected;
    } cases[] = {
        {"0", {"w", "x", "y"}},
        {"1", {"x", "w", "y"}},
        {"2", {"x", "y", "w"}},
        {"3", {"x", "y"}},
    };
    for (const Case& c : cases) {
        Fill("a", {"x", "y"});
        Ok("array.insert", {"a", c.index, "w"});
        EXPECT_EQ(Elements("a"), c.expected) << "at " << c.index;
        // A successful insert leaves a[2] behind, which the next Fill of two elements would not
        // remove.
        Ok("array.destroy", {"a"});
    }
    // Inserting at 0 into an array that doesn't exist yet creates it, as 0 is then its size.
    Ok("array.insert", {"fresh", "0", "only"});
    EXPECT_EQ(Elements("fresh"), Texts{"only"});
}

TEST_F(ArrayTest, DeleteAtTheEdges) {
    // Later elements move down to close the gap. Index 3 equals the size, names no element and is
    // ignored.
    struct Case {
        const char* index;
        Texts expected;
    } cases[] = {
        {"0", {"y", "z"}},
        {"1", {"x", "z"}},
        {"2", {"x", "y"}},
        {"3", {"x", "y", "z"}},
    };
    for (const Case& c : cases) {
        Fill("a", {"x", "y", "z"});
        Ok("array.delete", {"a", c.index});
        EXPECT_EQ(Elements("a"), c.expected) << "at " << c.index;
        Ok("array.destroy", {"a"});
    }
    Fill("one", {"x"});
    Ok("array.delete", {"one", "0"});
    // Deleting the last element keeps a stored count of 0, unlike array.destroy, which removes the
    // count.
    EXPECT_STREQ(t.vars().Get("one[size]"), "0");
    EXPECT_EQ(t.vars().Get("one[0]"), nullptr);
}

TEST_F(ArrayTest, GetAndSetByIndex) {
    Fill("a", {"x", "y"});
    Ok("array.get", {"a", "1"});
    EXPECT_EQ(t.result(), "y");
    Ok("array.get", {"a", "2"});
    // Reading past the end is not an error; the result is the no-value marker.
    EXPECT_TRUE(IsNoValue(t.result()));
    Ok("array.set", {"a", "0", "X"});
    Ok("array.set", {"a", "2", "z"});    // at the size: appends
    Ok("array.set", {"a", "9", "far"});  // beyond: nothing
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(Elements("a"), (Texts{"X", "y", "z"}));
    EXPECT_EQ(t.vars().Get("a[9]"), nullptr);

    // An index must be a whole number from 0 up; a sign, a word, a fraction and an empty text are
    // all refused with the text quoted.
    for (const char* bad : {"-1", "one", "1.0", ""}) {
        for (const char* builtin : {"array.get", "array.delete"}) {
            EXPECT_EQ(t.Invoke(builtin, {"a", bad}), kSyntaxError) << builtin << " " << bad;
            EXPECT_NE(t.errorText().find(std::string("Invalid numeric parameter '") + bad + "'."),
                      std::string::npos);
        }
        EXPECT_EQ(t.Invoke("array.set", {"a", bad, "v"}), kSyntaxError) << bad;
        EXPECT_EQ(t.Invoke("array.insert", {"a", bad, "v"}), kSyntaxError) << bad;
    }
    // The refused calls must not have touched the array.
    EXPECT_EQ(Elements("a"), (Texts{"X", "y", "z"}));
}

TEST_F(ArrayTest, SortHonoursOrderAndCase) {
    // Without an argument the order is ascending, and the order word itself is accepted in either
    // case even when the comparison is case-sensitive.
    struct Case {
        Texts input;
        bool caseSensitive;
        std::vector<std::string> args;
        Texts expected;
    } cases[] = {
        {{"b", "C", "a"}, false, {}, {"a", "b", "C"}},
        {{"b", "C", "a"}, false, {"descending"}, {"C", "b", "a"}},
        {{"b", "C", "a"}, true, {"ascending"}, {"C", "a", "b"}},  // byte-wise: capitals first
        {{"b", "C", "a"}, true, {"DESCENDING"}, {"b", "a", "C"}},
        {{"10", "9", "100"}, false, {}, {"10", "100", "9"}},  // textual, not numeric
        // Texts alike in their first eight bytes, and prefixes of one another.
        {{"abcdefghZ", "ABCDEFGHa", "abcdefgh", "abc", "abcdefgh!"}, false, {}, {"abc", "abcdefgh", "abcdefgh!", "ABCDEFGHa", "abcdefghZ"}},
        {{"abcdefghZ", "ABCDEFGHa", "abcdefgh", "abc"}, true, {}, {"ABCDEFGHa", "abc", "abcdefgh", "abcdefghZ"}},
        // Equal elements keep their order in both directions.
        {{"b", "B", "a", "A"}, false, {}, {"a", "A", "b", "B"}},
        {{"b", "B", "a", "A"}, false, {"descending"}, {"b", "B", "a", "A"}},
        {{}, false, {}, {}},
        {{"only"}, false, {}, {"only"}},
    };
    for (const Case& c : cases) {
        Fill("s", c.input);
        // The switch belongs to the run, which all cases share, so it is set anew for each one.
        t.run().caseSensitive = c.caseSensitive;
        Texts args{"s"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Ok("array.sort", args);
        EXPECT_EQ(Elements("s"), c.expected);
        Ok("array.destroy", {"s"});
    }
    Fill("s", {"b", "a"});
    EXPECT_EQ(t.Invoke("array.sort", {"s", "upward"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("Unrecognized parameter 'upward'."), std::string::npos);
    // An unknown order word is refused before any element moves.
    EXPECT_EQ(Elements("s"), (Texts{"b", "a"}));
}

// Many texts of every length around the eight bytes compared at once, from a small alphabet so that
// equal prefixes and equal texts abound: the order must be the stable one of a plain comparison.
TEST_F(ArrayTest, SortOfManyTextsIsTheStableOrderOfTheComparison) {
    // The letters come in both cases to produce texts that are equal only without regard to case,
    // and the byte 0xff tells signed from unsigned comparison.
    const std::string alphabet = "aAbB9\x01\xff ";
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    uint32_t seed = 7;
    // The comma operator first advances the seed, with unsigned arithmetic that wraps, and then
    // returns its upper 16 bits.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    Texts input;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // The length is drawn once, from 0 to 12, which covers texts below, at and above eight
        // bytes as well as empty ones.
        for (uint32_t k = next() % 13; k > 0; --k) text += alphabet[next() % alphabet.size()];
        input.push_back(text);
    }
    for (const bool caseSensitive : {false, true}) {
        for (const bool descending : {false, true}) {
            Texts expected = input;
            auto before = [&](const std::string& a, const std::string& b) {
                const int c =
                    caseSensitive ? CompareBytes(a, b) : CompareBytes(ToLowerAscii(a), ToLowerAscii(b));
                // Descending turns the comparison round instead of reversing the sorted result, so
                // equal texts stay in input order.
                return descending ? c > 0 : c < 0;
            };
            std::stable_sort(expected.begin(), expected.end(), before);
            // Each round writes all 3,000 elements again, so nothing of the previous order
            // remains.
            Fill("m", input);
            t.run().caseSensitive = caseSensitive;
            Ok("array.sort", descending ? Texts{"m", "descending"} : Texts{"m"});
            EXPECT_EQ(Elements("m"), expected) << caseSensitive << descending;
        }
    }
}

TEST_F(ArrayTest, FindFollowsTheCaseSwitch) {
    Fill("f", {"Pear", "Apple", "apple"});
    Ok("array.find", {"f", "apple"});
    // Without case the first match wins, which is Apple at 1; with case only the exact text at 2
    // matches.
    EXPECT_EQ(t.result(), "1");
    t.run().caseSensitive = true;
    Ok("array.find", {"f", "apple"});
    EXPECT_EQ(t.result(), "2");
    Ok("array.find", {"f", "APPLE"});
    EXPECT_EQ(t.result(), "-1");
    Ok("array.find", {"nothing", "x"});
    EXPECT_EQ(t.result(), "-1");
}

TEST_F(ArrayTest, HolesReadAsEmptyText) {
    Fill("h", {"b", "x", "a"});
    // The size stays at 3, which leaves a hole in the middle of the array.
    t.vars().Remove("h[1]");
    Ok("array.get", {"h", "1"});
    EXPECT_TRUE(IsNoValue(t.result()));
    Ok("array.find", {"h", ""});
    // Searching for an empty text finds the hole.
    EXPECT_EQ(t.result(), "1");
    Ok("array.copy", {"h", "c"});
    // The copy writes a real empty element where the source had none; Elements would otherwise
    // report it as missing.
    EXPECT_EQ(Elements("c"), (Texts{"b", "", "a"}));
    Ok("array.sort", {"h"});
    // Sorting treats the hole as an empty text, which comes first, and stores it as an element.
    EXPECT_EQ(Elements("h"), (Texts{"", "a", "b"}));
}

TEST_F(ArrayTest, CopyReplacesTheDestination) {
    Fill("src", {"x", "y"});
    // The destination starts longer than the source, so its elements 2 and 3 have to disappear.
    Fill("dst", {"1", "2", "3", "4"});
    Ok("array.copy", {"src", "dst"});
    EXPECT_EQ(Elements("dst"), (Texts{"x", "y"}));
    EXPECT_EQ(t.vars().Get("dst[2]"), nullptr);
    // Names ignore case, so source and destination are the same array; clearing the destination
    // before reading the source would lose the elements.
    Ok("array.copy", {"src", "SRC"});  // onto itself
    EXPECT_EQ(Elements("src"), (Texts{"x", "y"}));
    // Copying an array that doesn't exist leaves the destination without elements and without a
    // count.
    Ok("array.copy", {"missing", "dst"});
    EXPECT_EQ(t.vars().Get("dst[0]"), nullptr);
    EXPECT_EQ(t.vars().Get("dst[size]"), nullptr);
}

TEST_F(ArrayTest, DestroyRemovesElementsAndCount) {
    Fill("d", {"x", "y"});
    // This name starts with the same letter but is not an element, so it has to survive.
    t.vars().Set("d.other", "kept");
    Ok("array.init", {"d"});
    EXPECT_EQ(t.vars().Get("d[0]"), nullptr);
    EXPECT_EQ(t.vars().Get("d[1]"), nullptr);
    EXPECT_EQ(t.vars().Get("d[size]"), nullptr);
    EXPECT_STREQ(t.vars().Get("d.other"), "kept");
    // Destroying an unknown array must not create any variable, such as a count of 0.
    const int before = t.vars().Count();
    Ok("array.destroy", {"never"});
    EXPECT_EQ(t.vars().Count(), before);
}

// array.enum(a, visit) calls visit(item) per element; visit records the item and returns
// item != stop, so a false return ends the enumeration.
struct EnumTest : ArrayTest {
    // Only adds the steps; the caller fills the array, sets stop where needed and executes.
    void Program(const char* function, bool returnValue) {
        t.Add("array.enum", {"a", function}).Add("halt");
        t.Add("_entrypt_", {"visit", "item"}).Add("array.add", {"seen", "%item%"});
        if (returnValue) {
            t.Add("eval", {"%item%", "!=", "%stop%"}).Add("_assignresult_", {"r"}).Add("return", {"%r%"});
        } else {
            t.Add("return");
        }
    }
};

TEST_F(EnumTest, StopsOnAFalseReturn) {
    Fill("a", {"x", "y", "z"});
    t.vars().Set("stop", "y");
    Program("visit", true);
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    // The item y is recorded before its comparison returns false, so it is seen and only z is
    // skipped.
    EXPECT_EQ(Elements("seen"), (Texts{"x", "y"}));
    // No variable whose name starts with this prefix may outlive the enumeration, however it
    // ended.
    EXPECT_TRUE(t.vars().NamesWithPrefix("array?").empty());
}

TEST_F(EnumTest, ReturnWithoutValueGoesOn) {
    Fill("a", {"x", "y", "z"});
    Program("visit", false);
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    EXPECT_EQ(Elements("seen"), (Texts{"x", "y", "z"}));
    EXPECT_TRUE(t.vars().NamesWithPrefix("array?").empty());
}

TEST_F(EnumTest, EmptyArrayAndMissingFunction) {
    // The array a is never filled here, so visit is not called at all.
    Program("visit", false);
    EXPECT_EQ(t.Execute(), kNormalEnd) << t.errorText();
    EXPECT_EQ(t.vars().Get("seen[0]"), nullptr);

    // A fresh run is used because the first one already holds a program that has been executed.
    TestRun other;
    // One element is enough, since a missing size is found by counting.
    other.vars().Set("a[0]", "x");
    other.Add("array.enum", {"a", "nowhere"});
    EXPECT_EQ(other.Execute(), kSyntaxError);
    EXPECT_NE(other.errorText().find("Unable to locate the function 'nowhere'."), std::string::npos);
    EXPECT_TRUE(other.vars().NamesWithPrefix("array?").empty());
}

}  // namespace
}  // namespace pelk
