#pragma once
// pelk --check: the likely mistakes of a compiled script, found without running it.

#include <string>
#include <vector>

namespace pelk {

class Run;

// One likely mistake, or the compile error: the file as the program names it, its line (0 for the
// file as a whole) and the message with its hint.
struct CheckFinding {
    std::string file;
    int line = 0;
    std::string message;
};

// The compile error (compileCode 2) or the compiled program's likely mistakes, in program order.
std::vector<CheckFinding> CheckFindings(Run& run, int compileCode);

// Lists the findings on standard error, one "file:line: message" each: calls of functions and labels
// nothing defines, conditions that compare a bare word with a number, references to variables never
// assigned, predefined variables assigned, or the compile error. 0 when there is nothing to report,
// else 1.
int CheckScript(Run& run, int compileCode);

}  // namespace pelk
