/*
 * Runs small programs through the interpreter and checks the variables, result, end code and error
 * text they leave. Add() appends instructions that Execute() runs from the first one on, while
 * Invoke() runs a single builtin at once. Both count their instructions as successive lines of
 * test.plk, which is where the line numbers in the expected messages come from. Variables, result
 * and error mode carry over within one TestRun, so cases that must not affect each other create
 * their own.
 */
#include <gtest/gtest.h>

#include "runtime/program.h"
#include "support/test_run.h"

namespace pelk {
namespace {

using test::TestRun;

std::string Expand(TestRun& t, const std::string& text) {
    std::string out;
    t.run().ExpandText(text, out);
    return out;
}

TEST(ExpandText, ReferencesLiteralsAndTheSecondPass) {
    TestRun t;
    t.vars().Set("a", "A");
    t.vars().Set("b", "B");
    t.vars().Set("i", "3");
    t.vars().Set("arr[3]", "x");
    t.vars().Set("ref", "%b%");
    t.vars().Set("empty", "");
    // A '%' that opens no defined name is copied as it stands, and such a copy is what brings on
    // another pass. "%arr[%i%]%" first becomes "%arr[3]%", because "arr[" is not a variable, and
    // then "x". In "50% of %a%" the name tried first is " of ", so its '%' is copied and "%a%" is
    // still found after it.
    struct Case {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"%a%%b%", "AB"},
        {"%undefined%", "%undefined%"},
        {"%%", "%%"},
        {"100%", "100%"},
        {"50% of %a%", "50% of A"},
        {"%arr[%i%]%", "x"},        // built by the first pass, resolved by the second
        {"%ref%", "%b%"},           // one pass only: no literal '%' was copied
        {"[%empty%]", "[]"},
        {"%a", "%a"},
        {"%a%%", "A%"},
        {"%%a%", "%A"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(t, c.text), c.expanded) << c.text;
}

TEST(ExpandText, SelfReferenceStopsAndLengthIsBounded) {
    TestRun t;
    t.vars().Set("a", "%%a%");  // each pass copies a literal '%' and substitutes again
    std::string out = Expand(t, "%a%");
    EXPECT_LE(out.size(), kMaxText);
    t.vars().Set("big", std::string(6000, 'x'));
    // Two copies make 12000 characters, more than kMaxText, and the text is cut at exactly the
    // limit instead of failing.
    EXPECT_EQ(Expand(t, "%big%%big%").size(), kMaxText);
}

TEST(Interpreter, CallBindsParametersAndRestoresLocals) {
    TestRun t;
    // The parameter p hides this value during each call and gives it back at the return, while q,
    // undefined before, is undefined again. In the first call q gets no argument, so "%q%" stays
    // as text and r1 is "1/%q%". In the second the third argument is dropped.
    t.vars().Set("p", "outer");
    // The halt after the calls keeps control from running on into the function's body below it.
    t.Add("_call_", {"f", "1"})  // fewer arguments than parameters
        .Add("_assignresult_", {"r1"})
        .Add("_call_", {"f", "1", "2", "3"})  // more than parameters
        .Add("_assignresult_", {"r2"})
        .Add("halt")
        .Add("_entrypt_", {"f", "p", "q"})
        .Add("_assign_", {"seen", "%p%/%q%"})
        .Add("return", {"%seen%"});
    EXPECT_EQ(t.Execute(), kNormalEnd);
    EXPECT_STREQ(t.vars().Get("r1"), "1/%q%");
    EXPECT_STREQ(t.vars().Get("r2"), "1/2");
    EXPECT_STREQ(t.vars().Get("p"), "outer");
    EXPECT_EQ(t.vars().Get("q"), nullptr);
}

TEST(Interpreter, LocalWithWildcardHidesAndRemovesThePrefix) {
    TestRun t;
    // Inside f the name tmp1 reads as undefined, so the reference stays as text. tmp2 is set while
    // its prefix is local and goes at the return, when the caller's tmp1 comes back. The variable
    // named inside does not match the prefix and outlives the call.
    t.vars().Set("tmp1", "a");
    t.Add("local", {"tmp*"})  // top level: no effect
        .Add("_call_", {"f"})
        .Add("halt")
        .Add("_entrypt_", {"f"})
        .Add("local", {"tmp*"})
        .Add("_assign_", {"inside", "[%tmp1%]"})
        .Add("_assign_", {"tmp2", "new"})
        .Add("return");
    EXPECT_EQ(t.Execute(), kNormalEnd);
    EXPECT_STREQ(t.vars().Get("inside"), "[%tmp1%]");
    EXPECT_STREQ(t.vars().Get("tmp1"), "a");
    EXPECT_EQ(t.vars().Get("tmp2"), nullptr);
}

TEST(Interpreter, TwoFunctionsOfOneNameEachCallReachesTheNextDefinition) {
    TestRun t;
    t.Add("_call_", {"f"})
        .Add("_assignresult_", {"first"})
        .Add("goto", {"skip"})
        .Add("_entrypt_", {"f"})
        .Add("return", {"one"})
        .Add("_entrypt_", {"skip"})  // any jump target serves as a label
        .Add("_call_", {"f"})
        .Add("_assignresult_", {"second"})
        .Add("halt")
        .Add("_entrypt_", {"f"})
        .Add("return", {"two"});
    EXPECT_EQ(t.Execute(), kNormalEnd);
    EXPECT_STREQ(t.vars().Get("first"), "one");
    EXPECT_STREQ(t.vars().Get("second"), "two");
}

TEST(Interpreter, TargetsWithBuiltNamesAreNeverCached) {
    TestRun t;
    t.vars().Set("which", "a");
    t.Add("_call_", {"%which%"})
        .Add("_assign_", {"which", "b"})
        .Add("_call_", {"f%which%"})
        .Add("halt")
        .Add("_entrypt_", {"a"})
        .Add("return", {})
        .Add("_entrypt_", {"fb"})
        .Add("return", {});
    EXPECT_EQ(t.Execute(), kNormalEnd);
    // Instructions 0 and 2 are the two calls. Their names contain a reference, so the same
    // instruction may need another function the next time it runs, and a stored position would
    // send it to the old one.
    EXPECT_EQ(t.run().program.instructions[0].target, kTargetDynamic);
    EXPECT_EQ(t.run().program.instructions[2].target, kTargetDynamic);
}

TEST(Interpreter, ReturnAtTopLevelEndsNormallyWithItsValue) {
    TestRun t;
    // With no call to go back to, return ends the program and the second instruction is not run.
    t.Add("return", {"done"}).Add("_assign_", {"never", "1"});
    EXPECT_EQ(t.Execute(), kNormalEnd);
    EXPECT_EQ(t.result(), "done");
    EXPECT_EQ(t.vars().Get("never"), nullptr);
}

TEST(Interpreter, ResultRegisterKeepsTheLastValueAcrossSilentBuiltins) {
    TestRun t;
    // _assign_ writes its variable without touching the result register, so y receives the text
    // set two instructions before.
    t.Add("_setresult_", {"kept"}).Add("_assign_", {"x", "1"}).Add("_assignresult_", {"y"});
    EXPECT_EQ(t.Execute(), kNormalEnd);
    EXPECT_STREQ(t.vars().Get("y"), "kept");
    TestRun u;
    u.vars().Set("y", "old");
    // Without an argument _setresult_ stores the no-value marker, and assigning that removes y
    // rather than leaving its old text.
    u.Add("_setresult_").Add("_assignresult_", {"y"});
    EXPECT_EQ(u.Execute(), kNormalEnd);
    EXPECT_EQ(u.vars().Get("y"), nullptr) << "the no-value marker deletes";
}

TEST(Interpreter, AnIntegerResultReadsAsItsDigitsWhereverItIsTaken) {
    TestRun t;
    pelk::Run& run = t.run();
    int32_t value;
    // The register can hold an integer as such, with its digits produced on demand. Result()
    // leaves the integer in place, but ResultBuffer() hands out text that may be written to, so
    // the integer form is given up from then on.
    run.SetResultInt(-42);
    EXPECT_TRUE(run.ResultInt(value) && value == -42);
    EXPECT_FALSE(run.ResultFalse());
    EXPECT_FALSE(run.ResultIsNoValue());
    EXPECT_EQ(run.ResultBuffer(), "-42") << "a handler writing in place starts from the digits";
    EXPECT_FALSE(run.ResultInt(value)) << "and may change them";
    run.SetResultInt(0);
    EXPECT_TRUE(run.ResultFalse());
    EXPECT_EQ(run.Result(), "0");
    EXPECT_TRUE(run.ResultInt(value) && value == 0) << "reading the text keeps the integer";
    // A text is not parsed here: ResultInt answers for values stored as integers, and "7" was
    // stored as text.
    run.SetResult("7");
    EXPECT_FALSE(run.ResultInt(value));
    run.SetNoValue();
    EXPECT_TRUE(run.ResultIsNoValue());

    // 6 * 7 leaves 42, which y receives past the silent _assign_. Then 42 - 42 is 0, so the jump
    // passes over the assignment to z, and w still finds that 0 in the register after the jump and
    // the label.
    TestRun u;
    u.Add("math.calc", {"6 * 7"}).Add("_assign_", {"x", "1"}).Add("_assignresult_", {"y"});
    u.Add("math.calc", {"%y% - 42"}).Add("_jumpifzero_", {"zero"}).Add("_assign_", {"z", "nonzero"});
    u.Add("label", {"zero"}).Add("_assignresult_", {"w"});
    EXPECT_EQ(u.Execute(), kNormalEnd);
    EXPECT_STREQ(u.vars().Get("y"), "42");
    EXPECT_EQ(u.vars().Get("z"), nullptr);
    EXPECT_STREQ(u.vars().Get("w"), "0");
}

TEST(Interpreter, IncrementAndDecrementOnNumbersAndTexts) {
    // The amount is 1 if none is given. When an operand is not a number, inc appends, so "2" and
    // "x" give "2x", and dec cuts characters from the end, so "hello" less 2 is "hel" and "hi"
    // less 5 is empty. A float result is written with five decimals. Integers are 32 bits wide and
    // wrap: 2147483647 plus 1 is -2147483648.
    struct Case {
        const char* builtin;
        const char* start;
        std::vector<std::string> amount;
        const char* after;
    } cases[] = {
        {"inc", "41", {}, "42"},        {"inc", "1.5", {}, "2.50000"},   {"inc", "2", {"3"}, "5"},
        {"inc", "2.5", {"1"}, "3.50000"}, {"inc", "ab", {"cd"}, "abcd"}, {"inc", "2", {"x"}, "2x"},
        {"dec", "0", {}, "-1"},         {"dec", "1.5", {}, "0.50000"},   {"dec", "abc", {}, "ab"},
        {"dec", "", {}, ""},            {"dec", "hello", {"2"}, "hel"},  {"dec", "hi", {"5"}, ""},
        {"dec", "10", {"4"}, "6"},      {"inc", "2147483647", {}, "-2147483648"},
    };
    for (const Case& c : cases) {
        TestRun t;
        t.vars().Set("v", c.start);
        std::vector<std::string> args{"v"};
        args.insert(args.end(), c.amount.begin(), c.amount.end());
        EXPECT_EQ(t.Invoke(c.builtin, args), kContinue) << c.builtin << " " << c.start;
        EXPECT_STREQ(t.vars().Get("v"), c.after) << c.builtin << " " << c.start;
    }
}

TEST(Interpreter, IncrementMisuseIsASyntaxErrorOrOverflow) {
    TestRun t;
    EXPECT_EQ(t.Invoke("inc", {"missing"}), kSyntaxError);
    EXPECT_EQ(t.errorText(), "Error in 'inc' (test.plk line 1). The variable 'missing' is not defined.");
    // Without an amount ++ has nothing to append to a text, and dec cannot cut by an amount that
    // is not a number, so both are refused.
    t.vars().Set("s", "text");
    EXPECT_EQ(t.Invoke("++", {"s"}), kSyntaxError);
    EXPECT_EQ(t.errorText(), "Error in '++' (test.plk line 2). The variable 's' is not numeric.");
    EXPECT_EQ(t.Invoke("dec", {"s", "x"}), kSyntaxError);
    EXPECT_EQ(t.errorText(), "Error in 'dec' (test.plk line 3). The value 'x' is not numeric.");
    // 8000 and 192 characters make 8192, which inc refuses with an error, unlike ExpandText, which
    // cuts its text at the limit.
    t.vars().Set("big", std::string(8000, 'a'));
    EXPECT_EQ(t.Invoke("inc", {"big", std::string(192, 'b')}), kRuntimeError);
    EXPECT_EQ(t.errorText(), "Error in 'inc' (test.plk line 4). String overflow.");
}

TEST(Interpreter, EvalComparesNumbersFloatsAndTexts) {
    // Two operands that read as numbers compare as numbers, so 10 is above 9, 0x10 equals 16 and
    // 2.0 equals 2. Others compare as texts: "B" sorts before "a" by character code, 66 against
    // 97, but after it when case is ignored. For the logical operators "", "false" and "0.0" are
    // false, while "no" is true, so negating it gives 0.
    struct Case {
        std::vector<std::string> args;
        bool caseSensitive;
        const char* result;
    } cases[] = {
        {{"10", "<", "9"}, false, "0"},    {{"10", ">", "9"}, false, "1"},
        {{"1.5", "<", "10"}, false, "1"},  {{"abc", "=", "ABC"}, false, "1"},
        {{"abc", "=", "ABC"}, true, "0"},  {{"B", "<", "a"}, true, "1"},
        {{"B", "<", "a"}, false, "0"},     {{"0x10", "=", "16"}, false, "1"},
        {{"1", "&&", "false"}, false, "0"}, {{"0", "||", "x"}, false, "1"},
        {{"2.0", "!=", "2"}, false, "0"},  {{"!", "0.0"}, false, "1"},
        {{"!", "no"}, false, "0"},         {{"!", ""}, false, "1"},
    };
    for (const Case& c : cases) {
        TestRun t;
        t.run().caseSensitive = c.caseSensitive;
        EXPECT_EQ(t.Invoke("eval", c.args), kContinue);
        EXPECT_EQ(t.result(), c.result) << c.args[0] << c.args[1];
    }
    TestRun t;
    EXPECT_EQ(t.Invoke("eval", {"1", "<>", "2"}), kSyntaxError);
    EXPECT_EQ(t.errorText(), "Error in 'eval' (test.plk line 1). Invalid conditional statement format.");
    EXPECT_EQ(t.Invoke("eval", {"1", "++", "2"}), kSyntaxError);
    EXPECT_EQ(t.errorText(), "Error in 'eval' (test.plk line 2). Incorrect conditional syntax (invalid operator).");
    EXPECT_EQ(t.Invoke("eval", {"<", "2"}), kSyntaxError);
}

TEST(Errors, ModesHandlerAndOff) {
    {
        // No handler is set, so the error ends the run and the next line is not reached.
        TestRun t;
        t.Add("error.set", {"5", "boom"}).Add("_assign_", {"after", "1"});
        EXPECT_EQ(t.Execute(), kProgramError);
        EXPECT_EQ(t.errorText(), "Error 5 in 'error.set' (test.plk line 1). boom");
        EXPECT_EQ(t.vars().Get("after"), nullptr);
    }
    {
        TestRun t;
        // With the mode off an error is recorded and the run goes on. error then gives 1,
        // error.get gives the code as its result and puts the message into the named variable, and
        // error.set with 0 clears the error.
        t.Add("error.handler", {"off"})
            .Add("error.set", {"7"})
            .Add("error", {})
            .Add("_assignresult_", {"flag"})
            .Add("error.get", {"text"})
            .Add("_assignresult_", {"code"})
            .Add("error.set", {"0"})
            .Add("error", {})
            .Add("_assignresult_", {"cleared"});
        EXPECT_EQ(t.Execute(), kNormalEnd);
        EXPECT_STREQ(t.vars().Get("flag"), "1");
        EXPECT_STREQ(t.vars().Get("code"), "7");
        EXPECT_STREQ(t.vars().Get("text"), "Error 7 in 'error.set' (test.plk line 2).");
        EXPECT_STREQ(t.vars().Get("cleared"), "0");
    }
    {
        TestRun t;
        t.Add("error.handler", {"onerror"})
            .Add("error.set", {"9", "bad"})
            .Add("_assign_", {"resumed", "yes"})
            .Add("halt")
            .Add("_entrypt_", {"onerror", "code", "message"})
            .Add("_assign_", {"got", "%code%:%message%"})
            .Add("return");
        EXPECT_EQ(t.Execute(), kNormalEnd);
        EXPECT_STREQ(t.vars().Get("got"), "9:Error 9 in 'error.set' (test.plk line 2). bad");
        EXPECT_STREQ(t.vars().Get("resumed"), "yes");
        EXPECT_EQ(t.errorText(), "") << "the handler's return clears the text";
        EXPECT_EQ(t.run().error.code, 9);
    }
    {
        TestRun t;  // a failure inside the handler ends the run
        // The second error comes while the handler is still running. It is not sent to the handler
        // again, which would repeat without end, and the run reports this error instead of the
        // first.
        t.Add("error.handler", {"onerror"})
            .Add("error.set", {"1"})
            .Add("halt")
            .Add("_entrypt_", {"onerror", "code", "message"})
            .Add("error.set", {"2", "again"})
            .Add("return");
        EXPECT_EQ(t.Execute(), kProgramError);
        EXPECT_EQ(t.errorText(), "Error 2 in 'error.set' (test.plk line 5). again");
    }
    {
        TestRun t;  // misuse is fatal even with the mode off
        t.Add("error.handler", {"OFF"}).Add("error.set", {"x"});
        EXPECT_EQ(t.Execute(), kSyntaxError);
        EXPECT_EQ(t.errorText(), "Error in 'error.set' (test.plk line 2). Invalid numeric parameter 'x'.");
    }
}

TEST(Interpreter, MissingTargetsAndStackLimits) {
    {
        TestRun t;
        t.Add("goto", {"nowhere"});
        EXPECT_EQ(t.Execute(), kSyntaxError);
        EXPECT_EQ(t.errorText(), "Error in 'goto' (test.plk line 1). Unable to locate the label 'nowhere'.");
    }
    {
        TestRun t;
        t.Add("_call_", {"nothing"});
        EXPECT_EQ(t.Execute(), kSyntaxError);
        EXPECT_EQ(t.errorText(), "Error in '_call_' (test.plk line 1). Unable to locate the function 'nothing'.");
    }
    {
        TestRun t;  // unbounded recursion
        // Control runs into f without a call, and each call in f enters it anew before any return,
        // so frames pile up until the limit is hit.
        t.Add("_entrypt_", {"f"}).Add("_call_", {"f"});
        EXPECT_EQ(t.Execute(), kRuntimeError);
        EXPECT_EQ(t.errorText(), "Error in '_call_' (test.plk line 2). Call stack overflow.");
    }
}

TEST(Interpreter, StopRequestEndsBeforeTheNextInstruction) {
    TestRun t;
    // The flag is set before the run starts, so it has to be looked at ahead of the first
    // instruction too.
    t.run().startup.runFlags |= kRunAbort;
    t.Add("_assign_", {"x", "1"});
    EXPECT_EQ(t.Execute(), kAborted);
    EXPECT_EQ(t.vars().Get("x"), nullptr);
}

TEST(Variables, FreeCaseSensitiveAndFloatPrecision) {
    TestRun t;
    for (const char* name : {"tmp1", "tmpx", "tmp?cache", "other"}) t.vars().Set(name, "v");
    // tmp?cache begins with the prefix as well, yet the wildcard passes over it because of the
    // '?'. The native call tests read a name of that kind, a function handle followed by
    // "?params".
    EXPECT_EQ(t.Invoke("free", {"tmp*"}), kContinue);
    EXPECT_EQ(t.vars().Get("tmp1"), nullptr);
    EXPECT_EQ(t.vars().Get("tmpx"), nullptr);
    EXPECT_NE(t.vars().Get("tmp?cache"), nullptr);
    EXPECT_NE(t.vars().Get("other"), nullptr);

    // The result is the setting before the call, so the first call gives 0 and the second 1.
    EXPECT_EQ(t.Invoke("casesensitive", {"yes"}), kContinue);
    EXPECT_EQ(t.result(), "0");
    EXPECT_TRUE(t.run().caseSensitive);
    EXPECT_EQ(t.Invoke("casesensitive", {"FALSE"}), kContinue);
    EXPECT_EQ(t.result(), "1");

    // The result is again the earlier value, here the default of 5. Numbers out of range are moved
    // to the nearest limit, 40 to 16 and 0 to 1, while a text is an error.
    EXPECT_EQ(t.Invoke("floatprecision", {"40"}), kContinue);
    EXPECT_EQ(t.result(), "5");
    EXPECT_EQ(t.run().floatPrecision, 16);
    EXPECT_EQ(t.Invoke("floatprecision", {"0"}), kContinue);
    EXPECT_EQ(t.run().floatPrecision, 1);
    EXPECT_EQ(t.Invoke("floatprecision", {"two"}), kSyntaxError);
}

}  // namespace
}  // namespace pelk
