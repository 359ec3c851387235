#pragma once
// What an editor is told of a script: it is compiled with its includes exactly as a run would
// compile it, checked as pelk --check checks it, and its program read for the names it defines.
#include <string>
#include <vector>

#include "compiler/compiler.h"

namespace pelk {

struct ScriptProblem {
    std::string file;  // an absolute path
    int line = 0;      // from 1; 0 for the file as a whole
    std::string message;
    bool compileError = false;  // else one of the checker's likely mistakes
};

struct ScriptSymbol {
    enum class Kind { Function, Label, Variable };
    Kind kind = Kind::Function;
    std::string name;                 // as the definition writes it
    std::vector<std::string> params;  // a function's
    std::string file;                 // an absolute path
    int line = 0;
};

struct ScriptAnalysis {
    std::vector<std::string> files;  // every file compiled (absolute paths), the script first
    std::vector<ScriptProblem> problems;
    std::vector<ScriptSymbol> symbols;  // each name once (without regard to case), at its first definition
};

// Analyses text as the script at path (absolute); its includes are read from their files, relative
// to the script's directory, unless openTexts has a text for one. After a compile error in the script itself
// the line is left out (or, for a block without an end, one is added) and the script compiled again, so one
// mistake does not hide the rest.
ScriptAnalysis AnalyseScript(const std::string& path, const std::string& text, IncludedTexts openTexts = {});

}  // namespace pelk
