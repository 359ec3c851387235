/*
 * Runs the string builtins through a test run and compares their results, mostly from tables of
 * arguments and expected texts. Before a call the helper puts a marker into the result register,
 * so a builtin that sets no result can be told from one that returns an empty text. Some tests
 * also read the variables a builtin has written, such as the array filled by tokenize. The case
 * switch belongs to the run and stays as set until it is changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/program.h"
#include "runtime/text.h"
#include "support/test_run.h"

namespace pelk {
namespace {

// A builtin's result, or a marker when it kept the previous register (no result).
class StringsTest : public ::testing::Test {
  protected:
    // Must differ from every real result the tables expect, or a missing result would go
    // unnoticed.
    static constexpr const char* kUntouched = "<previous>";

    std::string Result(const std::string& builtin, std::vector<std::string> args) {
        // Set anew for each call, since the register would otherwise still hold the result of the
        // call before.
        t.run().SetResult(kUntouched);
        int code = t.Invoke(builtin, std::move(args));
        EXPECT_EQ(code, kContinue) << builtin << ": " << t.errorText();
        return t.result();
    }
    void CaseSensitive(bool on) { t.run().caseSensitive = on; }
    // Reads back an array stored as variables named "name[0]", "name[1]" and so on, with the count
    // in "name[size]". Without a size the array counts as empty.
    std::vector<std::string> Elements(const std::string& array) {
        std::vector<std::string> out;
        const char* size = t.vars().Get(array + "[size]");
        int n = size ? std::stoi(size) : 0;
        for (int i = 0; i < n; ++i) {
            const char* v = t.vars().Get(array + "[" + std::to_string(i) + "]");
            // A gap below the size shows up as a marker in the comparison instead of a null
            // pointer reaching std::string.
            out.push_back(v ? v : "<missing>");
        }
        return out;
    }

    test::TestRun t;
};

struct Row {
    const char* builtin;
    std::vector<std::string> args;
    std::string expected;
};

// The call is passed in as a function because Result is a protected member of the fixture, which a
// free function cannot reach.
void ExpectRows(StringsTest* test, const std::vector<Row>& rows,
                const std::function<std::string(const std::string&, std::vector<std::string>)>& call) {
    for (const Row& row : rows) {
        // Brackets round each argument keep empty ones visible in the failure message.
        std::string joined;
        for (const auto& a : row.args) joined += "[" + a + "]";
        EXPECT_EQ(call(row.builtin, row.args), row.expected) << row.builtin << joined;
    }
}

// string.sub takes a first and a last index, both included: "2", "3" gives "cd". string.mid takes
// a start and a count: "2", "3" gives "cde". A negative start still uses up the count, so "-2",
// "3" covers positions -2 to 0 and yields just "a". The count 2147483647 checks that start plus
// count does not overflow.
TEST_F(StringsTest, PositionsAndExtraction) {
    // Expected where a builtin finds nothing to do or refuses the position, such as an insertion
    // at 4 in a text of three characters.
    const std::string none = kUntouched;
    // Case conversion leaves bytes above 0x7F alone. string.inttochar keeps the low eight bits:
    // 321 - 256 = 65 is "A", -1 is 0xFF, and 256 gives a zero byte and so an empty text.
    ExpectRows(this,
               {
                   {"strlen", {""}, "0"},
                   {"string.length", {"abcdef"}, "6"},
                   {"string.sub", {"abcdef", "2", "3"}, "cd"},
                   {"string.sub", {"abcdef", "2"}, "cdef"},
                   {"string.sub", {"abcdef", "-3", "1"}, "ab"},
                   {"string.sub", {"abcdef", "2", "-1"}, "cdef"},
                   {"string.sub", {"abcdef", "4", "2"}, ""},
                   {"string.sub", {"abcdef", "9"}, ""},
                   {"string.sub", {"abcdef", "3", "99"}, "def"},
                   {"string.mid", {"abcdef", "2", "3"}, "cde"},
                   {"string.mid", {"abcdef", "2", "-1"}, "cdef"},
                   {"string.mid", {"abcdef", "2", "0"}, ""},
                   {"string.mid", {"abcdef", "-2", "3"}, "a"},
                   {"string.mid", {"abcdef", "4", "2147483647"}, "ef"},
                   {"string.upper", {"abc-\xe9z"}, "ABC-\xe9Z"},
                   {"string.lower", {"ABC-\xc9Z"}, "abc-\xc9z"},
                   {"string.shl", {"abc"}, "bca"},
                   {"string.shr", {"abc"}, "cab"},
                   {"string.shl", {"a"}, none},
                   {"string.shr", {""}, none},
                   {"string.insert", {"abc", "3", "d"}, "abcd"},
                   {"string.insert", {"abc", "0", "xy"}, "xyabc"},
                   {"string.insert", {"abc", "4", "d"}, none},
                   {"string.insert", {"abc", "-1", "d"}, none},
                   {"string.delete", {"abcdef", "1", "2"}, "adef"},
                   {"string.delete", {"abcdef", "1"}, "a"},
                   {"string.delete", {"abcdef", "1", "-5"}, "a"},
                   {"string.delete", {"abcdef", "4", "99"}, "abcd"},
                   {"string.delete", {"abcdef", "2", "0"}, "abcdef"},
                   {"string.trunc", {"abcdef", "2"}, "ab"},
                   {"string.trunc", {"abcdef", "6"}, none},
                   {"string.trunc", {"abcdef", "-1"}, none},
                   {"string.striplb", {" \t\r\nab c "}, "ab c "},
                   {"string.striptb", {" ab c \t\n"}, " ab c"},
                   {"string.striptb", {"   "}, ""},
                   {"string.getchar", {"abc", "1"}, "b"},
                   {"string.getchar", {"abc", "3"}, std::string(kNoValue, 3)},
                   {"string.getchar", {"abc", "-1"}, std::string(kNoValue, 3)},
                   {"string.chartoint", {"A"}, "65"},
                   {"string.chartoint", {"\xff"}, "255"},
                   {"string.chartoint", {""}, "0"},
                   {"string.inttochar", {"321"}, "A"},
                   {"string.inttochar", {"256"}, ""},
                   {"string.inttochar", {"-1"}, "\xff"},
               },
               [this](const std::string& b, std::vector<std::string> a) { return Result(b, std::move(a)); });
}

// The same rows run in both settings of the switch. An empty search text is not found when case is
// folded, but matches at 0 when it is exact. string.rchar searches backward from a position: in
// "a,b,c" a start of 9 finds the comma at 3 and a start of 2 the one at 1. string.replace does not
// search the text it has inserted, so "aaa" with "a" to "aa" ends at six letters.
TEST_F(StringsTest, SearchesFollowTheCaseSwitch) {
    struct Case {
        const char* builtin;
        std::vector<std::string> args;
        // The result with the case switch off, when upper and lower case count as equal.
        const char* folded;
        const char* exact;
    } cases[] = {
        {"string.index", {"Hello", "LL"}, "2", "-1"},
        {"string.index", {"Hello", "ll"}, "2", "2"},
        {"string.index", {"Hello", ""}, "-1", "0"},
        {"string.compare", {"abc", "ABC"}, "0", "1"},
        {"strcmp", {"abc", "abd"}, "-1", "-1"},
        {"strcmp", {"b", "A"}, "1", "1"},
        {"string.contains", {"Hello", "ELL"}, "1", "0"},
        {"strstr", {"Hello", ""}, "0", "1"},
        {"string.starts", {"Hello", "he"}, "1", "0"},
        {"string.starts", {"aHa", "ha"}, "0", "0"},  // the first occurrence decides
        {"string.char", {"a,b,c", ",", "2"}, "3", "3"},
        {"string.char", {"a,b,c", ",", "9"}, "-1", "-1"},
        {"string.char", {"a,b,c", ",", "-4"}, "1", "1"},
        {"string.char", {"xAyA", "a"}, "1", "-1"},
        {"string.char", {"abc", ""}, "-1", "-1"},
        {"string.char", {"", "a"}, "-1", "-1"},
        {"string.rchar", {"a,b,c", ",", "9"}, "3", "3"},
        {"string.rchar", {"a,b,c", ","}, "3", "3"},
        {"string.rchar", {"a,b,c", ",", "2"}, "1", "1"},
        {"string.rchar", {"a,b,c", ",", "-1"}, "-1", "-1"},
        {"string.rchar", {"AxA", "a"}, "2", "-1"},
        {"string.replace", {"aaa", "a", "aa"}, "aaaaaa", "aaaaaa"},
        {"string.replace", {"aaa", "", "x"}, "aaa", "aaa"},
        {"string.replace", {"One one ONE", "one", "2"}, "2 2 2", "One 2 ONE"},
        {"string.replace", {"abcabc", "bc", ""}, "aa", "aa"},
    };
    // The switch is set explicitly in both rounds, so the test does not depend on the run's
    // default.
    for (bool exact : {false, true}) {
        CaseSensitive(exact);
        for (const Case& c : cases)
            EXPECT_EQ(Result(c.builtin, c.args), exact ? c.exact : c.folded)
                << c.builtin << " " << c.args[0] << " exact=" << exact;
    }
}

// string.filter puts the first character of its third argument in place of every character listed
// in the second: "-_" and "xyz" turn "a-b_c" into "axbxc". With an empty third argument the text
// ends at the first match.
TEST_F(StringsTest, FilterAndMakeVar) {
    EXPECT_EQ(Result("string.filter", {"a-b-c", "-", "+"}), "a+b+c");
    EXPECT_EQ(Result("string.filter", {"a-b-c", "-", ""}), "a");
    EXPECT_EQ(Result("string.filter", {"a-b_c", "-_", "xyz"}), "axbxc");
    EXPECT_EQ(Result("string.filter", {"A-a", "a", "+"}), "A-+");  // exact bytes, whatever the switch
    EXPECT_EQ(Result("string.filter", {"abc", "", "+"}), "abc");

    EXPECT_EQ(Result("string.makevar", {"a b(c)%"}), "a_b_c__");
    EXPECT_EQ(Result("string.makevar", {"x\"y,z!<=>&|+-';\x01\x7f"}), "x_y_z____________");
    // Brackets, the dot, the question mark and bytes above 0x7F are kept, so names of array
    // elements pass through unchanged.
    EXPECT_EQ(Result("string.makevar", {"arr[1].f?g\xe9"}), "arr[1].f?g\xe9");
    // A longer name is cut to 1023 characters, not refused.
    EXPECT_EQ(Result("string.makevar", {std::string(2000, 'n')}).size(), 1023u);
}

TEST_F(StringsTest, ExpandRunsUntilTheTextSettlesAndStopsOnCycles) {
    t.vars().Set("a", "%b%");
    t.vars().Set("b", "%c%");
    t.vars().Set("c", "done");
    // One pass would stop at "%b%"; a, b and c have to be resolved one after the other to reach
    // "done".
    EXPECT_EQ(Result("string.expand", {"<%a%>"}), "<done>");
    // A single percent sign has no partner to form a reference and stays in the text.
    EXPECT_EQ(Result("string.expand", {"50% off"}), "50% off");

    t.vars().Set("p", "%q%");
    t.vars().Set("q", "%p%");
    // p and q name each other, so the text never settles and the expansion has to give up. Which
    // of the two is left depends on the number of passes, so either is accepted.
    std::string cycled = Result("string.expand", {"%p%"});
    EXPECT_TRUE(cycled == "%p%" || cycled == "%q%") << cycled;
}

// The first argument is the name of a variable, not a text, and the change is seen in the
// variable, not in the result.
TEST_F(StringsTest, SetCharChangesTheStoredValueInPlace) {
    t.vars().Set("s", "abc");
    EXPECT_EQ(Result("string.setchar", {"s", "1", "X"}), kUntouched);
    EXPECT_STREQ(t.vars().Get("s"), "aXc");
    // Index 3 is one past the last character and -1 lies before the first; both leave the value
    // alone without an error.
    Result("string.setchar", {"s", "3", "Y"});
    Result("string.setchar", {"s", "-1", "Y"});
    EXPECT_STREQ(t.vars().Get("s"), "aXc");
    // An empty replacement acts as a terminator at the index, so "aXc" is cut to "a".
    Result("string.setchar", {"s", "1", ""});
    EXPECT_STREQ(t.vars().Get("s"), "a");

    EXPECT_EQ(t.Invoke("string.setchar", {"missing", "0", "x"}), kSyntaxError);
    EXPECT_NE(t.errorText().find("The variable 'missing' is not defined."), std::string::npos)
        << t.errorText();
}

// Without a mode the whole second argument is one separator, so "<>" splits "a<>b<>c", and empty
// pieces are kept except one at the end. In literal mode each of its characters separates and
// empty pieces are dropped. Quoted mode also keeps text in double quotes together and reads a
// doubled quote inside them as one quote.
TEST_F(StringsTest, TokenizeModes) {
    struct Case {
        std::string text, separators;
        // A list, so that an empty one leaves the argument out altogether instead of passing an
        // empty text.
        std::vector<std::string> mode;
        std::vector<std::string> elements;
    } cases[] = {
        {"a,,b", ",", {}, {"a", "", "b"}},
        {"a,,b", ",", {"literal"}, {"a", "b"}},
        {"a,b,", ",", {}, {"a", "b"}},
        {",a", ",", {}, {"", "a"}},
        {"a<>b<>c", "<>", {}, {"a", "b", "c"}},
        {"aXbxc", "x", {}, {"a", "b", "c"}},
        {"a b", "", {}, {"a b"}},
        {"", ",", {}, {}},
        {"  x  y ", " ", {"LITERAL"}, {"x", "y"}},
        {"a;b,c", ",;", {"literal"}, {"a", "b", "c"}},
        {"x \"y z\" w", " ", {"quoted"}, {"x", "y z", "w"}},
        {"x \"y z\" w", " ", {"literal"}, {"x", "\"y", "z\"", "w"}},
        {"\"say \"\"hi\"\"\" x", " ", {"quoted"}, {"say \"hi\"", "x"}},
        {"ab\"cd\"e", " ", {"quoted"}, {"ab", "cd", "e"}},
        {"\"open end", " ", {"quoted"}, {"open end"}},
        {"  ", " ", {"quoted"}, {}},
    };
    for (const Case& c : cases) {
        // Leftovers from an earlier array. No row yields more than four elements, so index 4 is
        // enough to hold a stale entry just behind the longest result.
        t.vars().Set("old[0]", "stale");
        t.vars().Set("old[1]", "stale");
        t.vars().Set("old[2]", "stale");
        t.vars().Set("old[3]", "stale");
        t.vars().Set("old[4]", "stale");
        // Removed so that a size found after the call must have been written by it.
        t.vars().Remove("old[size]");
        std::vector<std::string> args{c.text, c.separators, "old"};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        EXPECT_EQ(Result("tokenize", args), std::to_string(c.elements.size())) << c.text;
        EXPECT_EQ(Elements("old"), c.elements) << c.text;
        // The element behind the last must be gone, or a script that reads on until an element is
        // missing would pick up stale text.
        EXPECT_EQ(t.vars().Get("old[" + std::to_string(c.elements.size()) + "]"), nullptr) << c.text;
        // An empty result stores no size at all, not a size of 0.
        if (c.elements.empty()) {
            EXPECT_EQ(t.vars().Get("old[size]"), nullptr);
        }
    }
}

// With exact case the "X" is ordinary text and only the "x" splits, giving two elements; the same
// text gives three when case is folded.
TEST_F(StringsTest, TokenizeWithoutModeFollowsTheCaseSwitch) {
    CaseSensitive(true);
    EXPECT_EQ(Result("string.tokenize", {"aXbxc", "x", "p"}), "2");
    EXPECT_EQ(Elements("p"), (std::vector<std::string>{"aXb", "c"}));
}

// A numeric parameter has to be a number from end to end: "1x", "1.5" and an empty text are
// refused, and the message repeats the argument as given.
TEST_F(StringsTest, MisuseIsASyntaxError) {
    struct Case {
        const char* builtin;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"string.sub", {"abc", "x"}, "Invalid numeric parameter 'x'."},
        {"string.mid", {"abc", "1", "1.5"}, "Invalid numeric parameter '1.5'."},
        {"string.char", {"abc", "a", "one"}, "Invalid numeric parameter 'one'."},
        {"string.rchar", {"abc", "a", ""}, "Invalid numeric parameter ''."},
        {"string.insert", {"abc", "end", "x"}, "Invalid numeric parameter 'end'."},
        {"string.delete", {"abc", "1", "z"}, "Invalid numeric parameter 'z'."},
        {"string.trunc", {"abc", "?"}, "Invalid numeric parameter '?'."},
        {"string.getchar", {"abc", "1x"}, "Invalid numeric parameter '1x'."},
        {"string.inttochar", {"A"}, "Invalid numeric parameter 'A'."},
        {"tokenize", {"a b", " ", "arr", "words"}, "Invalid parameter 'words'."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.Invoke(c.builtin, c.args), kSyntaxError) << c.builtin;
        EXPECT_NE(t.errorText().find(c.message), std::string::npos) << c.builtin << ": " << t.errorText();
    }
}

// Growth is checked in the result, not in the arguments: 5000 + 5000 and 3000 * 3 characters are
// too many, while 4000 * 2 = 8000 still fits. The code is a runtime error, since the call itself
// is well formed.
TEST_F(StringsTest, ResultsBeyondTheTextLimitAreRefused) {
    const std::string half(5000, 'x');
    EXPECT_EQ(t.Invoke("string.insert", {half, "0", half}), kRuntimeError);
    EXPECT_NE(t.errorText().find("String overflow."), std::string::npos) << t.errorText();
    EXPECT_EQ(t.Invoke("string.replace", {std::string(3000, 'a'), "a", "aaa"}), kRuntimeError);
    EXPECT_NE(t.errorText().find("String overflow."), std::string::npos) << t.errorText();
    EXPECT_EQ(Result("string.replace", {std::string(4000, 'a'), "a", "bb"}), std::string(8000, 'b'));
}

}  // namespace
}  // namespace pelk
