#pragma once
// What the parts of the compiler share: the per-run compiler state and the abort of a compilation.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"
#include "runtime/module_table.h"

namespace pelk {

class Run;
struct Instruction;

// Thrown once a compile error's message is in the error text: every caller gives up at once.
struct CompileAbort {};

struct CompilerState : ModuleState {
    static constexpr size_t kMaxBlocks = 256;
    static constexpr int kMaxIncludeDepth = 64;

    std::vector<std::string> blockStack;
    int commentDepth = 0;  // bracket comments, counted across files
    uint32_t defaultFlags = 0;
    int includeDepth = 0;
    GizmoScriptSource gizmo;
};

CompilerState& CompilerStateOf(Run& run);

// Writes "Error in compile (file line n). message" into the error text and aborts the compilation.
[[noreturn]] void CompileFail(Run& run, std::string_view file, int line, std::string_view message);

// Compiles a NUL-terminated text as statements under the file's interned name; throws CompileAbort.
void CompileStatements(Run& run, const char* text, const std::string* file, int firstLine);

// Acts on a directive record at compile time; false when the text ends here ($eof). Throws
// CompileAbort.
bool ActOnDirective(Run& run, const Instruction& directive);

// LoadScript that throws CompileAbort instead of returning 2.
void LoadScriptOrAbort(Run& run, std::string_view scriptName);

}  // namespace pelk
