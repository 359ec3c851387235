// Bad scripts and the exact compile error each gives.
#include <gtest/gtest.h>

#include "compiler_fixture.h"

namespace pelk::test {
namespace {

struct ErrorCase {
    const char* script;
    const char* error;
};

std::string E(int line, const std::string& message) {
    return "Error in compile (test.plk line " + std::to_string(line) + "). " + message;
}

// Compares the whole message, so a change to the wording, the line number or the hint after the
// line feed fails the case.
TEST(CompileErrors, Table) {
    // Texts around the length limit of 1023 characters: okRaw is exactly that long, longRaw is 512
    // times two characters, so 1024, and longWord is 1024 characters without a space.
    std::string longRaw, okRaw(1023, 'a');
    for (int i = 0; i < 512; ++i) longRaw += "a ";
    const std::string longWord(1024, 'w');
    const std::pair<std::string, std::string> cases[] = {
        {"x++", E(1, "'(' expected for function x.")},
        {"\nzork bar", E(2, "'(' expected for function zork.")},
        // A word of another language, or a near miss of a builtin, gets a line that names ours.
        {"if (1) noop\nendif", E(2, "'(' expected for function endif.\nDid you mean end?")},
        {"consol.write", E(1, "'(' expected for function consol.write.\nDid you mean console.write?")},
        {"f(a,\nb", E(2, "')' expected for function f.\nThe '(' on line 1 is never closed.")},
        {"print(\"hi\"\nprint(\"there\")",
         E(2, "Function print accepts at most 1 parameter(s).\nThe '(' on line 1 may be missing its ')'.")},
        {"f(a,,b)", E(1, "Parameter expected for function f.")},
        {"f(a,)", E(1, "Parameter expected for function f.")},
        {"f(,a)", E(1, "Parameter expected for function f.")},
        // halt takes no list: the "(" starts a statement of its own.
        {"halt()", E(1, "'(' expected for function (.")},
        {"_assign_(a b c)", E(1, "Function _assign_ accepts at most 2 parameter(s).")},
        {"f(1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16)", E(1, "Function f accepts at most 16 parameter(s).")},
        {"_assign_(a)", E(1, "Function _assign_ requires at least 2 parameter(s).")},
        {"for (i = 1)", E(1, "Function for requires at least 5 parameter(s).")},
        {"if (a\n)", E(2, "Statement if cannot span multiple lines.")},
        {"if (" + longRaw + ") end", E(1, "Statement if is too long.")},
        {"while (a", E(1, "')' expected for function while.\nThe '(' on line 1 is never closed.")},
        {"function print()", E(1, "Function print conflicts with native function.")},
        {"function if()", E(1, "Function if conflicts with native function.")},
        {"function", E(1, "End-of-file unexpected.")},
        {"procedure\n", E(2, "End-of-file unexpected.")},
        {"if (a)\nelse", E(2, "End-of-file unexpected.")},
        {"x =", E(1, "End-of-file unexpected.")},
        {"x +=\n", E(2, "End-of-file unexpected.")},
        {"x += f(2)", E(1, "'(' unexpected. += and -= must be used with a scalar rvalue.")},
        {"noop ]", E(1, "']' unexpected.")},
        {"elseif (1)", E(1, "'elseif' unexpected.")},
        {"else noop", E(1, "'else' unexpected.")},
        {"else", E(1, "End-of-file unexpected.")},
        {"break", E(1, "'break' unexpected.")},
        {"if (1) continue", E(1, "'continue' unexpected.")},
        {"case (1)", E(1, "'case' unexpected.")},
        {"switch (1) case (1) if (1) case (2)", E(1, "'case' unexpected.")},
        {"switch (1) case (1) while (1) default", E(1, "'default' unexpected.")},
        {"if (1) function f() end", E(1, "'function' or 'procedure' unexpected.")},
        {"end", E(1, "'end' unexpected.")},
        {"for (i < 1 < 3)", E(1, "'=' expected.")},
        {"for (i = 1 < 3 step 2)", E(1, "'by' expected.")},
        {"if (a b) end", E(1, "Unrecognized conditional expression format.")},
        {"if (= a) end", E(1, "Unrecognized conditional expression format.")},
        {"\nif ((a) end", E(2, "')' expected for function if.\nThe '(' on line 2 is never closed.")},
        {"if (a <) end", E(1, "Unrecognized conditional expression format.")},
        {"\n\nif (f(x) = 1) end", E(3, "Unrecognized conditional expression format.")},
        {"if (f(x) && g(y)) end", E(1, "'(' expected for function &&.")},
        {"print(\"" + longWord + "\")", E(1, "A word or quoted text is longer than 1023 characters.")},
    };
    // A new run for each script keeps the error text and the open blocks of one case out of the
    // next.
    for (const auto& [script, error] : cases) {
        CompileRun run;
        EXPECT_EQ(run.Compile(script), 2) << script;
        EXPECT_EQ(run.errorText(), error) << script;
    }
    // The other side of the limit: a condition of 1023 characters still compiles, so the longRaw
    // case fails for a single character too many.
    CompileRun fits;
    EXPECT_EQ(fits.Compile("if (" + okRaw + ") end"), 0) << fits.errorText();
}

// 256 nested blocks fit and the 257th stops the compiler. The first compile returns 0 although no
// block is closed, because open blocks are left to the caller of CompileText.
TEST(CompileErrors, BlockStackOverflowIsFatal) {
    std::string deep;
    for (int i = 0; i < 256; ++i) deep += "if (1)\n";
    CompileRun fits;
    EXPECT_EQ(fits.Compile(deep), 0);
    CompileRun over;
    // The exception is caught by hand so that its message can be compared; ADD_FAILURE is reached
    // only when nothing was thrown.
    try {
        over.Compile(deep + "if (1)\n");
        ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.message, "Error: String stack overflow.");
    }
}

// Each "!" has to wait for its operand, so 300 of them pile up before x is read. The condition is
// only 601 characters long, well below the 1023 that are accepted, so the stack gives out and not
// the length check.
TEST(CompileErrors, ConditionStackOverflowIsFatal) {
    std::string operands;
    for (int i = 0; i < 300; ++i) operands += "! ";
    CompileRun run;
    try {
        run.Compile("if (" + operands + "x) end");
        ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.message, "Error: String stack overflow.");
    }
}

// With test.plk interned by the TestRun constructor, the loop adds f1 to f127 and fills the table
// with 128 names.
TEST(CompileErrors, FileTableHolds128Names) {
    CompileRun run;
    // test.plk is the first name; the same name again is the same entry.
    for (int i = 1; i < 128; ++i) {
        // ASSERT ends the test at the first name refused, since the checks below only mean
        // something with a full table.
        std::string name = "f";
        name += std::to_string(i);
        ASSERT_EQ(CompileText(run.run(), "noop", name, 1), 0);
    }
    // A full table still accepts a name it already holds.
    EXPECT_EQ(CompileText(run.run(), "noop", "f1", 1), 0);
    // The first row came from f1, as test.plk was interned without compiling anything, so the
    // newest row must share its file entry.
    EXPECT_EQ(run.run().program.instructions.back().file, run.run().program.instructions[0].file);
    try {
        // On Linux a name in other letter case is another file.
        CompileText(run.run(), "noop", "F1", 1);
        ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.message, "The program being compiled contains too many scripts.");
    }
}

// The last argument of CompileText is the number of the text's first line; rows and errors count
// on from there.
TEST(CompileErrors, LinesOfRecordsAndErrorsFollowTheFirstLine) {
    CompileRun run;
    ASSERT_EQ(CompileText(run.run(), "noop\nf(a,\n b)\nif (1)\n", "page", 40), 0);
    const auto& ins = run.run().program.instructions;
    EXPECT_EQ(ins[0].line, 40);
    EXPECT_EQ(ins[1].line, 41);  // a list over several lines keeps the line where it began
    EXPECT_EQ(ins[2].line, 43);
    // CompileText leaves open blocks to its caller; the next text closes it.
    EXPECT_EQ(CompileText(run.run(), "\n\nend ]", "page", 7), 2);
    EXPECT_EQ(run.errorText(), "Error in compile (page line 9). ']' unexpected.");
}

}  // namespace
}  // namespace pelk::test

namespace pelk::test {
namespace {

// Names emitted by the compiler are looked up when a statement is compiled, so a missing builtin
// is reported as a compile error on the line of the statement that needs it.
TEST(CompileErrors, EmittedBuiltinMissingFromTheRegistry) {
    // A run with every registered row except two that the compiler emits by name.
    TestRun full;
    std::vector<BuiltinEntry> rows;
    for (const BuiltinEntry* e : full.run().registry.All())
        if (std::string_view(e->name) != "math.calc" && std::string_view(e->name) != "file.open")
            rows.push_back(*e);
    Startup startup;
    pelk::Run run(startup);
    run.registry.Register(0, rows);
    EXPECT_EQ(CompileText(run, "noop\nx = (1 + 2)", "t.plk", 1), 2);
    EXPECT_EQ(run.error.text, "Error in compile (t.plk line 2). Unknown function math.calc.");
    // readln opens its file through file.open. The same run is used again and its error text now
    // holds the new message.
    EXPECT_EQ(CompileText(run, "readln(%f%, line)\nend", "t.plk", 1), 2);
    EXPECT_EQ(run.error.text, "Error in compile (t.plk line 1). Unknown function file.open.");
}

// A null second member means the script compiles; otherwise it is the version the message must
// name. Accepting 7, 2, 2 and refusing 7, 2, 3 pins the engine's version between them. Parts left
// out are shown as zero, so (8) becomes 8.0.0. The single argument 7.3 is accepted although 7, 3
// is refused, so the digits after its point do not count as a minor version.
TEST(CompileErrors, VersionRequirements) {
    const std::pair<const char*, const char*> cases[] = {
        {"$version(7, 2, 2)", nullptr},       {"$version(6, 9)", nullptr}, {"$version(7.3)", nullptr},
        {"$version( +7, 1x, junk)", nullptr}, {"$version(7, 3)", "7.3.0"}, {"$version(8)", "8.0.0"},
        {"$version(7, 2, 3)", "7.2.3"},
    };
    for (const auto& [script, required] : cases) {
        CompileRun run;
        if (!required) {
            EXPECT_EQ(run.Compile(script), 0) << script << ": " << run.errorText();
        } else {
            EXPECT_EQ(run.Compile(script), 2) << script;
            EXPECT_EQ(run.errorText(), std::string("This program requires Pelk version ") + required +
                                           " or higher. Install the latest Pelk engine to run it.");
        }
    }
}

}  // namespace
}  // namespace pelk::test
