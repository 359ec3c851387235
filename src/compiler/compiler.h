#pragma once
// The compiler's entries: a whole script with its includes, or a text appended to the program.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pelk {

class Run;
class RunContext;

// Reads the script (from its file, or from the running gizmo), unscrambles it and compiles it.
// 0 = compiled; 2 = compile error with the message in the error text.
int LoadScript(Run& run, std::string_view scriptName);

// Compiles a text whose first line has the given number, appending to the program. The text ends at
// its first NUL or Ctrl-Z. 0 = compiled; 2 = compile error with the message in the error text.
int CompileText(Run& run, std::string_view text, std::string_view fileName, int firstLine);

// The blocks (function, if, while, ...) open at this point of the compilation.
size_t OpenBlockCount(Run& run);
// Ends a text compiled in pieces that must close every block it opened: 0 when no more than
// openBlocks blocks are open, else 2 with the compile error "'end' expected before end-of-file." at
// fileName and line (the blocks left open are dropped).
int CloseTextBlocks(Run& run, size_t openBlocks, std::string_view fileName, int line);

// Where scripts come from while a gizmo runs. The gizmo module fills this in from its init; while it
// is unset, a script from a gizmo cannot be opened.
struct GizmoScriptSource {
    // The name of the gizmo's main script member; false when it holds none.
    bool (*findMainScript)(RunContext& run, const std::string& gizmoPath, std::string& memberName) = nullptr;
    // The bytes of a member; false when it cannot be read.
    bool (*loadMember)(RunContext& run, const std::string& gizmoPath, const std::string& memberName,
                       std::string& bytes) = nullptr;
};
void SetGizmoScriptSource(RunContext& run, const GizmoScriptSource& source);

// Texts that stand for included files while a script compiles (an editor's unsaved documents): the
// text for a file's full path, or null to read the file itself.
using IncludedTexts = std::function<const std::string*(const std::string& fullPath)>;
void SetIncludedTexts(RunContext& run, IncludedTexts texts);

}  // namespace pelk
