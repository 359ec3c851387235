#pragma once
// What the parts of the compiler share: the per-run compiler state and the abort of a compilation.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "runtime/module_table.h"

namespace pelk {

class Run;
class RunContext;
struct Instruction;

// Thrown once a compile error's message is in the error text: every caller gives up at once.
struct CompileAbort {};

// An open block: its generated name ("if?1F") and the statement that opened it, for the report of a
// block left open.
struct OpenBlock {
    std::string name;
    std::string keyword;  // as the script wrote it: "for", "do", "function", ...
    const std::string* file = nullptr;
    int line = 0;
};

// Where the last compile error was found and what it said, apart from the error text's own format:
// the checker lists it as file:line: message. For an error found at the end of a file, the line is
// that of the statement the error points at, when there is one.
struct CompileDiagnosis {
    std::string file;
    int line = 0;
    std::string message;  // with the hint, if any, after a space
    int foundLine = 0;    // where the compiler stood: 0 at the end of a file, or for a file as a whole
};

struct CompilerState : ModuleState {
    static constexpr size_t kMaxBlocks = 256;
    static constexpr int kMaxIncludeDepth = 64;

    std::vector<OpenBlock> blockStack;
    int commentDepth = 0;  // bracket comments, counted across files
    uint32_t defaultFlags = 0;
    int includeDepth = 0;
    GizmoScriptSource gizmo;
    IncludedTexts includedTexts;
    CompileDiagnosis diagnosis;
    // The keyword statement being compiled as written, which its blocks record as their origin.
    std::string statementKeyword;
    // Where each file being compiled is included from, innermost last.
    std::vector<std::pair<const std::string*, int>> includedFrom;
};

CompilerState& CompilerStateOf(RunContext& run);

// Writes "Error in compile (file line n). message" into the error text, with the hint on a line of
// its own, and aborts the compilation. atFile and atLine, when atLine is not 0, are the place the
// checker names instead (the statement an error found at the end of a file points at).
[[noreturn]] void CompileFail(Run& run, std::string_view file, int line, std::string_view message,
                              std::string_view hint = {}, std::string_view atFile = {}, int atLine = 0);

// Compiles a NUL-terminated text as statements under the file's interned name; throws CompileAbort.
void CompileStatements(Run& run, const char* text, const std::string* file, int firstLine);

// Acts on a directive record at compile time; false when the text ends here ($eof). Throws
// CompileAbort.
bool ActOnDirective(Run& run, const Instruction& directive);

// LoadScript that throws CompileAbort instead of returning 2.
void LoadScriptOrAbort(Run& run, std::string_view scriptName);

}  // namespace pelk
