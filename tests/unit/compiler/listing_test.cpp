// What each statement compiles to, shown as the program listing.
#include <gtest/gtest.h>

#include "compiler_fixture.h"

namespace pelk::test {
namespace {

// One script and the exact listing it must give, one record per line with plain line feeds.
struct ListingCase {
    // Only shown when a case fails, to tell which row of the table it was.
    const char* name;
    const char* script;
    const char* listing;
};

// The number in a generated label is the hexadecimal index of the record at which its block began,
// counted from 0. In the readln case the last if begins at record 12, hence "if?C?end". An extra
// record emitted earlier therefore renumbers the labels after it. The target of _jumpifzero_ stops
// after the second question mark, while the labels go on with tst, where the next branch is
// tested, or end. A chain of elseif keeps one number, but an if on the line after else starts a
// block of its own and needs its own end.
const ListingCase kKeywordCases[] = {
    {"if elseif else", "if (%a% < 3)\n x = 1\nelseif (%a% = 3)\n x = 2\nelse\n x = 3\nend\n",
     "eval(\"%a%\",\"<\",\"3\")\n_jumpifzero_(\"if?0?\")\n_assign_(\"x\",\"1\")\njump(\"if?0?end\")\n"
     "label(\"if?0?tst\")\neval(\"%a%\",\"=\",\"3\")\n_jumpifzero_(\"if?0?\")\n_assign_(\"x\",\"2\")\n"
     "jump(\"if?0?end\")\nlabel(\"if?0?tst\")\n_assign_(\"x\",\"3\")\nlabel(\"if?0?end\")\n"},
    {"else if on one line is elseif", "if (a)\nelse if (b)\nend\n",
     "_setresult_(\"a\")\n_jumpifzero_(\"if?0?\")\njump(\"if?0?end\")\nlabel(\"if?0?tst\")\n_setresult_("
     "\"b\")\n"
     "_jumpifzero_(\"if?0?\")\nlabel(\"if?0?end\")\n"},
    {"else with if on the next line opens a new block", "if (a)\nelse\nif (b)\nend\nend\n",
     "_setresult_(\"a\")\n_jumpifzero_(\"if?0?\")\njump(\"if?0?end\")\nlabel(\"if?0?tst\")\n_setresult_("
     "\"b\")\n"
     "_jumpifzero_(\"if?4?\")\nlabel(\"if?4?end\")\nlabel(\"if?0?end\")\n"},
    {"while", "while (%i% < 3)\n ++i\nend\n",
     "label(\"while?0?beg\")\neval(\"%i%\",\"<\",\"3\")\n_jumpifzero_(\"if?1?\")\n++(\"i\")\n"
     "jump(\"while?0?beg\")\nlabel(\"if?1?end\")\nlabel(\"while?0?end\")\n"},
    {"do until", "do\n ++i\nuntil (%i% > 2)\n",
     "label(\"while?0?beg\")\n_setresult_(\"1\")\n_jumpifzero_(\"if?1?\")\n++(\"i\")\neval(\"%i%\",\">\","
     "\"2\")\n"
     "_jumpifzero_(\"if?4?\")\njump(\"while?0?end\")\nlabel(\"if?4?end\")\njump(\"while?0?beg\")\n"
     "label(\"if?1?end\")\nlabel(\"while?0?end\")\n"},
    {"for without step", "for (i = 1 <= 3)\nend\n",
     "_assign_(\"i\",\"1\")\nlabel(\"while?1?beg\")\neval(\"%i%\",\"<=\",\"3\")\n_jumpifzero_(\"if?2?\")\n"
     "inc(\"i\")\njump(\"while?1?beg\")\nlabel(\"if?2?end\")\nlabel(\"while?1?end\")\n"},
    {"for with by and a step", "for (i = 9 >= 1 by -2)\n noop\nend\n",
     "_assign_(\"i\",\"9\")\nlabel(\"while?1?beg\")\neval(\"%i%\",\">=\",\"1\")\n_jumpifzero_(\"if?2?\")"
     "\nnoop\n"
     "inc(\"i\",\"-2\")\njump(\"while?1?beg\")\nlabel(\"if?2?end\")\nlabel(\"while?1?end\")\n"},
    {"for with six arguments takes by as the step", "for (i = 1 <= 3 by)\nend\n",
     "_assign_(\"i\",\"1\")\nlabel(\"while?1?beg\")\neval(\"%i%\",\"<=\",\"3\")\n_jumpifzero_(\"if?2?\")\n"
     "inc(\"i\",\"by\")\njump(\"while?1?beg\")\nlabel(\"if?2?end\")\nlabel(\"while?1?end\")\n"},
    {"for with a bare step; continue and break", "for (i = 0 < 9 3)\n continue\n break\nend\n",
     "_assign_(\"i\",\"0\")\nlabel(\"while?1?beg\")\neval(\"%i%\",\"<\",\"9\")\n_jumpifzero_(\"if?2?\")\n"
     "inc(\"i\",\"3\")\njump(\"while?1?beg\")\njump(\"while?1?end\")\ninc(\"i\",\"3\")\njump(\"while?1?beg\")"
     "\n"
     "label(\"if?2?end\")\nlabel(\"while?1?end\")\n"},
    {"continue in a while inside a for does not step", "for (i = 0 < 9)\n while (1)\n  continue\n end\nend\n",
     "_assign_(\"i\",\"0\")\nlabel(\"while?1?beg\")\neval(\"%i%\",\"<\",\"9\")\n_jumpifzero_(\"if?2?\")\n"
     "label(\"while?4?beg\")\n_setresult_(\"1\")\n_jumpifzero_(\"if?5?\")\njump(\"while?4?beg\")\n"
     "jump(\"while?4?beg\")\nlabel(\"if?5?end\")\nlabel(\"while?4?end\")\ninc(\"i\")\njump(\"while?1?beg\")\n"
     "label(\"if?2?end\")\nlabel(\"while?1?end\")\n"},
    {"enum", "enum (arr, v)\n noop\nend\n",
     "local(\"enum?0?siz\",\"enum?0?idx\")\narray.size(\"arr\")\n_assignresult_(\"enum?0?siz\")\n"
     "_assign_(\"enum?0?idx\",\"0\")\nlabel(\"while?4?beg\")\neval(\"%enum?0?idx%\",\"<\",\"%enum?0?siz%\")\n"
     "_jumpifzero_(\"if?5?\")\narray.get(\"arr\",\"%enum?0?idx%\")\n_assignresult_(\"v\")\nnoop\n"
     "inc(\"enum?0?idx\")\njump(\"while?4?beg\")\nlabel(\"if?5?end\")\nlabel(\"while?4?end\")\n"
     "free(\"enum?0?siz\")\nfree(\"enum?0?idx\")\n"},
    {"switch with a two-value case and default", "switch (%x%)\ncase (1, 2)\n noop\ndefault\n halt\nend\n",
     "_setresult_(\"0\")\n_jumpifzero_(\"if?0?\")\njump(\"if?0?end\")\nlabel(\"if?0?tst\")\n"
     "eval(\"%x%\",\"=\",\"1\")\n_jumpifzero_(\"if?0?\")\njump(\"case?2?end\")\njump(\"if?0?end\")\n"
     "label(\"if?0?tst\")\neval(\"%x%\",\"=\",\"2\")\n_jumpifzero_(\"if?0?\")\nlabel(\"case?2?end\")\nnoop\n"
     "jump(\"if?0?end\")\nlabel(\"if?0?tst\")\nhalt\nlabel(\"if?0?end\")\n"},
    {"function, procedure and calls",
     "function f(a, b)\n return(%a%)\nend\nprocedure g()\nend\nf(1 2)\nf(1, 2)\ng()\n",
     "jump(\"func?0?end\")\n_entrypt_(\"f\",\"a\",\"b\")\nreturn(\"%a%\")\nreturn()\nlabel(\"func?0?end\")\n"
     "jump(\"func?5?end\")\n_entrypt_(\"g\")\nreturn()\nlabel(\"func?5?end\")\n_call_(\"f\",\"1\",\"2\")\n"
     "_call_(\"f\",\"1\",\"2\")\n_call_(\"g\")\n"},
    {"function inside a function body", "function f()\n function g()\n end\nend\n",
     "jump(\"func?0?end\")\n_entrypt_(\"f\")\njump(\"func?2?end\")\n_entrypt_(\"g\")\nreturn()\n"
     "label(\"func?2?end\")\nreturn()\nlabel(\"func?0?end\")\n"},
    {"readln", "readln (%f%, line)\n noop\nend\n",
     "local(\"readln?0?hdl\")\nfile.open(\"%f%\")\n_assignresult_(\"readln?0?hdl\")\nerror()\n"
     "_jumpifzero_(\"if?3?\")\njump(\"readln?0?end\")\nlabel(\"if?3?end\")\nlabel(\"while?7?beg\")\n"
     "_setresult_(\"1\")\n_jumpifzero_(\"if?8?\")\nfile.read(\"%readln?0?hdl%\")\n_assignresult_(\"line\")\n"
     "error()\n_jumpifzero_(\"if?C?\")\nerror.set(\"0\")\njump(\"while?7?end\")\nlabel(\"if?C?end\")"
     "\nnoop\n"
     "jump(\"while?7?beg\")\nlabel(\"if?8?end\")\nlabel(\"while?7?end\")\nfile.close(\"%readln?0?hdl%\")\n"
     "free(\"readln?0?hdl\")\nlabel(\"readln?0?end\")\n"},
    {"printf print not", "printf(\"%d of %d\", %i%, 3)\nprint(hello)\nnot(%x%)\n",
     "string.format(\"%d of "
     "%d\",\"%i%\",\"3\")\n_assignresult_(\"printf?ret\")\nconsole.write(\"%printf?ret%\")\n"
     "console.write(\"hello%<%\")\neval(\"!\",\"%x%\")\n"},
    {"min and max assigned", "x = min(3, 5)\ny = max(a, b)\n",
     "eval(\"3\",\"<\",\"5\")\n_jumpifzero_(\"if?0?\")\n_setresult_(\"3\")\njump(\"if?0?end\")\nlabel(\"if?0?"
     "tst\")\n"
     "_setresult_(\"5\")\nlabel(\"if?0?end\")\n_assignresult_(\"x\")\neval(\"a\",\">\",\"b\")\n"
     "_jumpifzero_(\"if?8?\")\n_setresult_(\"a\")\njump(\"if?8?end\")\nlabel(\"if?8?tst\")\n_setresult_("
     "\"b\")\n"
     "label(\"if?8?end\")\n_assignresult_(\"y\")\n"},
    {"event.loop, with and without its empty list", "event.loop event.loop()\n",
     "resource.free()\nlabel(\"while?1?beg\")\n_setresult_(\"1\")\n_jumpifzero_(\"if?2?\")\nevent.get()\n"
     "jump(\"while?1?beg\")\nlabel(\"if?2?end\")\nlabel(\"while?1?end\")\nresource.free()\n"
     "label(\"while?9?beg\")\n_setresult_(\"1\")\n_jumpifzero_(\"if?A?\")\nevent.get()\njump(\"while?9?beg\")"
     "\n"
     "label(\"if?A?end\")\nlabel(\"while?9?end\")\n"},
    {"window.dialog", "window.dialog(main, dlg, a, b)\n",
     "window.create(\"dlg\",\"a\",\"b\")\nwindow.setowner(\"dlg\",\"main\")\nwindow.enable(\"main\","
     "\"false\")\n"
     "label(\"while?3?beg\")\n_setresult_(\"1\")\n_jumpifzero_(\"if?4?\")\nevent.get()\nwindow.exists("
     "\"dlg\")\n"
     "_negateresult_()\n_jumpifzero_(\"if?7?\")\njump(\"while?3?end\")\nlabel(\"if?7?end\")\njump(\"while?3?"
     "beg\")\n"
     "label(\"if?4?end\")\nlabel(\"while?3?end\")\n"},
    {"directives, labels and builtins without a list",
     "$version(7, 2, 0) $quiet label(top) noop goto(top) halt\n$eof\nnot compiled(\n",
     "$version(\"7\",\"2\",\"0\")\n$quiet\nlabel(\"top\")\nnoop\ngoto(\"top\")\nhalt\n$eof\n"},
    {"comments", "; a line comment\n[ skipped( [ nested ] still skipped ] noop ; x = 1\n[\"]\" ]\n",
     "noop\n"},
};

// The right side decides the form. A word or quoted text becomes one _assign_ record, a
// parenthesised text goes to math.calc and a call stands as its own record, the last two followed
// by _assignresult_, which must come directly after them to pick up their result. += and -= become
// inc and dec. For math.calc only the outermost parentheses are dropped: the inner ones and all
// spacing reach the listing unchanged, without quotes around the argument.
const ListingCase kAssignmentCases[] = {
    {"every form",
     "x = 5\nx = \"a b\"\nx = (2 * 3)\nx = f(p)\nx += 2\nx -= %d%\n++x\n--x\na[3] = %y%\nx = <\n",
     "_assign_(\"x\",\"5\")\n_assign_(\"x\",\"a b\")\nmath.calc(2 * "
     "3)\n_assignresult_(\"x\")\n_call_(\"f\",\"p\")\n"
     "_assignresult_(\"x\")\ninc(\"x\",\"2\")\ndec(\"x\",\"%d%\")\n++(\"x\")\n--(\"x\")\n_assign_(\"a[3]\","
     "\"%y%\")\n"
     "_assign_(\"x\",\"<\")\n"},
    {"a raw text keeps its spacing", "x = (  %a% + ( 1 * 2 ) )\n",
     "math.calc(  %a% + ( 1 * 2 ) )\n_assignresult_(\"x\")\n"},
};

// Each eval handles one operator. Results needed later are saved in expr?0, expr?1 and so on,
// while the last one stays in the result for _jumpifzero_, so a single comparison needs no
// variable. Comparisons bind tighter than && and ||, which share one precedence and group from the
// right: a && b || c is a && (b || c), so with a = 0 and c = 1 it is false, where grouping from
// the left would make it true. A lone call is tested by its own result, and "!" before it adds
// _negateresult_.
const ListingCase kConditionCases[] = {
    {"single value", "if (1) end", "_setresult_(\"1\")\n_jumpifzero_(\"if?0?\")\nlabel(\"if?0?end\")\n"},
    {"negation alone", "if (!x) end", "eval(\"!\",\"x\")\n_jumpifzero_(\"if?0?\")\nlabel(\"if?0?end\")\n"},
    {"parenthesised value", "if ((a)) end",
     "_setresult_(\"a\")\n_jumpifzero_(\"if?0?\")\nlabel(\"if?0?end\")\n"},
    {"and of two comparisons", "if (a = 1 && %b% != 2) end",
     "eval(\"a\",\"=\",\"1\")\n_assignresult_(\"expr?0\")\neval(\"%b%\",\"!=\",\"2\")\n_assignresult_(\"expr?"
     "1\")\n"
     "eval(\"%expr?0%\",\"&&\",\"%expr?1%\")\n_jumpifzero_(\"if?0?\")\nlabel(\"if?0?end\")\n"},
    {"equal precedence groups from the right", "if (a && b || c) end",
     "eval(\"b\",\"||\",\"c\")\n_assignresult_(\"expr?0\")\neval(\"a\",\"&&\",\"%expr?0%\")\n_jumpifzero_("
     "\"if?0?\")\n"
     "label(\"if?0?end\")\n"},
    {"comparisons group from the right", "if (a < b < c) end",
     "eval(\"b\",\"<\",\"c\")\n_assignresult_(\"expr?0\")\neval(\"a\",\"<\",\"%expr?0%\")\n_jumpifzero_(\"if?"
     "0?\")\n"
     "label(\"if?0?end\")\n"},
    {"negation binds first", "if (!a = b) end",
     "eval(\"!\",\"a\")\n_assignresult_(\"expr?0\")\neval(\"%expr?0%\",\"=\",\"b\")\n_jumpifzero_(\"if?0?\")"
     "\n"
     "label(\"if?0?end\")\n"},
    {"parentheses group first", "if ((a || b) && c) end",
     "eval(\"a\",\"||\",\"b\")\n_assignresult_(\"expr?0\")\neval(\"%expr?0%\",\"&&\",\"c\")\n_jumpifzero_("
     "\"if?0?\")\n"
     "label(\"if?0?end\")\n"},
    {"quoted operands keep spaces and operators", "if (\"a < b\" = 'x y') end",
     "eval(\"a < b\",\"=\",\"x y\")\n_jumpifzero_(\"if?0?\")\nlabel(\"if?0?end\")\n"},
    {"a call", "if (error()) end", "error()\n_jumpifzero_(\"if?0?\")\nlabel(\"if?0?end\")\n"},
    {"a negated call", "while (!window.exists(w)) end",
     "label(\"while?0?beg\")\nwindow.exists(\"w\")\n_negateresult_()\n_jumpifzero_(\"if?1?\")\n"
     "jump(\"while?0?beg\")\nlabel(\"if?1?end\")\nlabel(\"while?0?end\")\n"},
};

// Checks the cases from begin up to but not including end. A mismatch is recorded and the loop
// goes on, so one run of the test shows all the cases that differ.
void CheckListings(const ListingCase* begin, const ListingCase* end) {
    for (const ListingCase* c = begin; c != end; ++c) {
        // Label numbers count from the start of the program, so each case needs an empty one; in a
        // shared run "if?0?" would appear in the first case only.
        CompileRun run;
        // On failure the compile error is printed as well, since the listing alone would not tell
        // why it is short.
        EXPECT_EQ(run.Compile(c->script), 0) << c->name << ": " << run.errorText();
        EXPECT_EQ(run.Listing(), c->listing) << c->name;
    }
}

// Loops are built from simpler blocks: do opens like while (1), and until adds an if that jumps to
// the loop's end. In a for, continue repeats the step before jumping back, or the counter would
// stand still; in a while nested inside it, continue jumps straight to the inner start. A switch
// begins with a test of 0 that always fails, which leads to the first case. When a case has two
// values, a match on the first jumps over the test of the second to the case's end label, where
// the body starts.
TEST(Listing, KeywordExpansions) {
    CheckListings(std::begin(kKeywordCases), std::end(kKeywordCases));
}
TEST(Listing, Assignments) {
    CheckListings(std::begin(kAssignmentCases), std::end(kAssignmentCases));
}
TEST(Listing, Conditions) {
    CheckListings(std::begin(kConditionCases), std::end(kConditionCases));
}

// With debugging on, the keywords written in the script stay in the program as records shown with
// "; " in front, next to the records generated for them.
TEST(Listing, DebuggingKeepsKeywordRecordsAndMarksContinuations) {
    CompileRun run(true);
    ASSERT_EQ(run.Compile("if (1)\n noop\nend\nx = min(1, 2)\n"), 0) << run.errorText();
    // The kept "; if(1)" takes index 0, so the block's first real record is number 1 and its
    // labels say if?1?, where a run without debugging has if?0?. min is expanded through an if of
    // its own, which therefore leaves keyword records too.
    EXPECT_EQ(
        run.Listing(),
        "; if(1)\n_setresult_(\"1\")\n_jumpifzero_(\"if?1?\")\nnoop\n; end\nlabel(\"if?1?end\")\n"
        "; min(\"1\",\"2\")\n; if(\"1\" < \"2\")\neval(\"1\",\"<\",\"2\")\n_jumpifzero_(\"if?8?\")\n"
        "_setresult_(\"1\")\n; else\njump(\"if?8?end\")\nlabel(\"if?8?tst\")\n_setresult_(\"2\")\n; end\n"
        "label(\"if?8?end\")\n_assignresult_(\"x\")\n");
    const auto& ins = run.run().program.instructions;
    // Only the records written in the script start a statement; everything generated continues one.
    std::string starts;
    // One character per record, in program order, so a mismatch shows at which index a mark is
    // wrong.
    for (const Instruction& i : ins) starts += i.IsContinuation() ? '.' : 'S';
    // The S marks are at 0 for the if, 3 for noop, 4 for end and 6 for min. The if, else and end
    // that min expands to were not written in the script, so they are dots although they are
    // keyword records.
    EXPECT_EQ(starts, "S..SS.S...........");
    EXPECT_EQ(ins[1].line, 1);
    EXPECT_EQ(ins[5].line, 3);
    EXPECT_EQ(ins.back().line, 4);
}

// The counterpart of the test above: without the debugging flag, if and end leave only the records
// generated for them, and none of those has an entry marked kStatement.
TEST(Listing, WithoutDebuggingNoKeywordRecordRemains) {
    CompileRun run;
    ASSERT_EQ(run.Compile("if (1)\nend\n"), 0);
    for (const Instruction& i : run.run().program.instructions) EXPECT_FALSE(i.entry->flags & kStatement);
}

// Calls ProgramListing directly, because CompileRun::Listing removes the carriage returns this
// test is about.
TEST(Listing, EmptyProgramGivesEmptyListingAndLinesEndInCrLf) {
    CompileRun run;
    // Nothing has been compiled yet, so this also shows that setting up a run adds no records of
    // its own.
    EXPECT_EQ(ProgramListing(run.run().program), "");
    ASSERT_EQ(run.Compile("noop halt"), 0);
    // Two statements on one script line still give two listing lines, and the last line is ended
    // as well.
    EXPECT_EQ(ProgramListing(run.run().program), "noop\r\nhalt\r\n");
}

}  // namespace
}  // namespace pelk::test
