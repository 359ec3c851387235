#pragma once
// The compiler's entries: a whole script with its includes, or a text appended to the program.
#include <string>
#include <string_view>

namespace pelk {

class Run;

// Reads the script (from its file, or from the running gizmo), unscrambles it and compiles it.
// 0 = compiled; 2 = compile error with the message in the error text.
int LoadScript(Run& run, std::string_view scriptName);

// Compiles a NUL-free text whose first line has the given number, appending to the program.
int CompileText(Run& run, std::string_view text, std::string_view fileName, int firstLine);

}  // namespace pelk
