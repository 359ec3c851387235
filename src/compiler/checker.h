#pragma once
// pelk --check: the likely mistakes of a compiled script, found without running it.

namespace pelk {

class Run;

// Lists on standard error, one "file:line: message" each, the compile error (compileCode 2) or the
// compiled program's likely mistakes: calls of functions and labels nothing defines, conditions that
// compare a bare word with a number, references to variables never assigned, predefined variables
// assigned. 0 when there is nothing to report, else 1.
int CheckScript(Run& run, int compileCode);

}  // namespace pelk
