#include "editor/script_analysis.h"

#include <set>
#include <string_view>

#include "compiler/checker.h"
#include "compiler/compiler.h"
#include "compiler/compiler_state.h"
#include "platform/paths.h"
#include "runtime/module_table.h"
#include "runtime/run.h"
#include "runtime/text.h"

namespace pelk {

namespace {

// Enough to see past a few slips; each round compiles the whole script again.
constexpr int kMaxRecoveries = 8;

// The text with line (from 1) emptied, its line end kept.
std::string WithoutLine(const std::string& text, int line) {
    size_t start = 0;
    for (int i = 1; i < line && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return text;
    const size_t end = std::min(text.find('\n', start), text.size());
    return text.substr(0, start) + text.substr(end);
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name.find_first_of("?%") == std::string_view::npos;
}

class Analyser {
  public:
    Analyser(const std::string& path, std::string text, IncludedTexts openTexts)
        : path_(path),
          directory_(DirectoryPart(path)),
          text_(std::move(text)),
          openTexts_(std::move(openTexts)) {}

    ScriptAnalysis Analyse() {
        // Includes are named relative to the script's directory, as a run's start-up makes it current.
        ChangeDirectory(directory_);
        for (int round = 0; round <= kMaxRecoveries; ++round)
            if (Compile(round == kMaxRecoveries)) break;
        return std::move(result_);
    }

  private:
    // One compilation; true when there is nothing more to learn by compiling again.
    bool Compile(bool last) {
        Startup startup;
        startup.source = ScriptSource::Text;
        startup.scriptText = text_;
        startup.argv = {path_};
        startup.check = true;
        Run run(startup);
        run.scriptFullPath = path_;
        run.scriptDirectory = directory_;
        InitModules(run);
        SetIncludedTexts(run, openTexts_);
        int code;
        try {
            code = LoadScript(run, path_);
        } catch (const FatalStop& stop) {
            Add({path_, 0, stop.message}, true);
            CleanupModules(run);
            return true;
        }
        std::vector<CheckFinding> findings = CheckFindings(run, code);
        bool again = false;
        if (code == 0) {
            for (CheckFinding& finding : findings) Add(std::move(finding), false);
        } else if (!findings.empty() && Add(std::move(findings[0]), true) && !last) {
            again = Recover(CompilerStateOf(run));
        }
        if (!again) CollectSymbols(run);
        CleanupModules(run);
        return !again;
    }

    // Changes the text past the compile error of the script itself; false when it cannot.
    bool Recover(const CompilerState& state) {
        const CompileDiagnosis& diagnosis = state.diagnosis;
        if (diagnosis.file != path_) return false;
        // A block left open at the end gets its end; any other error loses its line.
        if (diagnosis.foundLine == 0 && !state.blockStack.empty()) {
            text_ += "\nend\n";
            return true;
        }
        if (diagnosis.line <= 0) return false;
        text_ = WithoutLine(text_, diagnosis.line);
        return true;
    }

    // A name the program holds (an include as the script wrote it) as an absolute path.
    std::string FileOf(const std::string& name) const {
        if (name.empty() || name == path_) return path_;
        const std::string path = ToOsPath(name);
        if (path.empty() || path[0] == '/' || directory_.empty()) return path;
        return directory_ + "/" + path;
    }

    bool Add(CheckFinding finding, bool compileError) {
        ScriptProblem problem{FileOf(finding.file), finding.line, std::move(finding.message), compileError};
        if (!seen_.insert(problem.file + ":" + std::to_string(problem.line) + ":" + problem.message).second)
            return false;
        result_.problems.push_back(std::move(problem));
        return true;
    }

    static std::string Key(ScriptSymbol::Kind kind, std::string_view name) {
        return std::to_string(static_cast<int>(kind)) + ToLowerAscii(name);
    }

    void CollectSymbols(Run& run) {
        for (const std::string& file : run.program.Files()) result_.files.push_back(FileOf(file));
        std::set<std::string> named;
        for (const Instruction& ins : run.program.instructions) {
            if (!ins.entry || !ins.file || ins.argc == 0 || !IsPlainName(ins.args[0])) continue;
            const std::string_view builtin = ins.entry->name;
            ScriptSymbol symbol;
            if (builtin == "_entrypt_") {
                symbol.kind = ScriptSymbol::Kind::Function;
                symbol.params.assign(ins.args.begin() + 1, ins.args.end());
            } else if (builtin == "label") {
                symbol.kind = ScriptSymbol::Kind::Label;
            } else if (builtin == "_assign_" || builtin == "_assignresult_") {
                symbol.kind = ScriptSymbol::Kind::Variable;
            } else {
                continue;
            }
            if (!named.insert(Key(symbol.kind, ins.args[0])).second) continue;
            symbol.name = ins.args[0];
            symbol.file = FileOf(*ins.file);
            symbol.line = ins.line;
            // A function's parameters are its variables.
            if (symbol.kind == ScriptSymbol::Kind::Function)
                for (const std::string& param : symbol.params)
                    if (IsPlainName(param) && named.insert(Key(ScriptSymbol::Kind::Variable, param)).second)
                        result_.symbols.push_back(
                            {ScriptSymbol::Kind::Variable, param, {}, symbol.file, ins.line});
            result_.symbols.push_back(std::move(symbol));
        }
    }

    std::string path_;
    std::string directory_;
    std::string text_;
    IncludedTexts openTexts_;
    ScriptAnalysis result_;
    std::set<std::string> seen_;
};

}  // namespace

ScriptAnalysis AnalyseScript(const std::string& path, const std::string& text, IncludedTexts openTexts) {
    // An empty script is one being started, not a mistake.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    return Analyser(path, text, std::move(openTexts)).Analyse();
}

}  // namespace pelk
