// The checker reads the program the compiler built, so it sees the script exactly as the interpreter
// will, includes and keyword expansions alike. It errs on the side of silence: a name that any argument
// of the program could give to a builtin counts as assigned.
#include "compiler/checker.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/compiler_state.h"
#include "runtime/name_hints.h"
#include "runtime/run.h"
#include "runtime/text.h"
#include "runtime/values.h"

namespace pelk {

namespace {

struct Predefined {
    std::string_view name;
    std::string_view what;
};
// The variables the engine sets before the script starts (and exitcode, which it sets later).
constexpr Predefined kPredefined[] = {
    {"t", "a tab"},
    {"n", "a line feed"},
    {"r", "a carriage return"},
    {"<", "a carriage return and a line feed"},
    {"crlf", "a carriage return and a line feed"},
    {"args", "the script's arguments"},
    {"script.path", "the script's path"},
    {"gizmo.path", "the running gizmo's path"},
    {"pelk.path", "the engine's path"},
    {"exitcode", "the last process's exit code"},
};

const Predefined* FindPredefined(std::string_view name) {
    for (const Predefined& p : kPredefined)
        if (EqualNoCase(p.name, name)) return &p;
    return nullptr;
}

bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.';
}

// A variable name as scripts write them: a word, optionally with record fields and one array index.
bool IsVariableName(std::string_view text) {
    if (text.empty() || !IsNameStart(text[0])) return false;
    size_t i = 1;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    // "count." of %count.%entry%% is the start of a name another reference completes.
    if (i == text.size()) return text.back() != '.';
    if (text[i] != '[' || text.back() != ']') return false;
    for (size_t j = i + 1; j + 1 < text.size(); ++j)
        if (!IsNameChar(text[j])) return false;
    return true;
}

// The start of a name that a reference completes: row of row%i%, count. of count.%entry%.
bool IsNamePrefix(std::string_view text) {
    return !text.empty() && IsNameStart(text[0]) && std::all_of(text.begin(), text.end(), IsNameChar);
}

// The variable a name belongs to: "p" of "p.x" and of "a[3]", lower-cased (names compare without case).
std::string BaseName(std::string_view name) {
    return ToLowerAscii(name.substr(0, name.find_first_of(".[")));
}

// The %name% references of a text, as the expansion reads them; references built from others
// (%a[%i%]%) only give their inner names.
std::vector<std::string_view> References(std::string_view text) {
    std::vector<std::string_view> names;
    size_t at = text.find('%');
    while (at != std::string_view::npos) {
        const size_t close = text.find('%', at + 1);
        if (close == std::string_view::npos) break;
        const std::string_view name = text.substr(at + 1, close - at - 1);
        if (IsVariableName(name)) {
            names.push_back(name);
            at = text.find('%', close + 1);
        } else {
            at = close;
        }
    }
    return names;
}

bool IsComparison(std::string_view op) {
    return op == "<" || op == "<=" || op == ">" || op == ">=" || op == "=" || op == "!=";
}

bool IsNumber(std::string_view text) {
    double ignored;
    return !text.empty() && ParseFloat(text, ignored);
}

struct FindingOrder {
    bool operator()(const CheckFinding& a, const CheckFinding& b) const {
        return std::tie(a.file, a.line, a.message) < std::tie(b.file, b.line, b.message);
    }
};

class Checker {
  public:
    explicit Checker(Run& run) : run_(run) {}

    void Check() {
        Collect();
        for (const Instruction& ins : run_.program.instructions) {
            if (!ins.entry || !ins.file) continue;
            const std::string_view name = ins.entry->name;
            if (name == "_call_" && ins.argc > 0) CheckCall(ins);
            if (name == "goto" && ins.argc > 0) CheckGoto(ins);
            if (name == "eval" && ins.argc == 3) CheckComparison(ins);
            if ((name == "_assign_" || name == "_assignresult_" || name == "inc" || name == "dec") &&
                ins.argc > 0)
                CheckAssignment(ins);
            if (checkReferences_)
                for (int i = 0; i < ins.argc; ++i) CheckReferences(ins, ins.args[i]);
        }
    }

    void Add(std::string file, int line, std::string message) {
        CheckFinding finding{std::move(file), line, std::move(message)};
        if (seen_.insert(finding).second) findings_.push_back(std::move(finding));
    }

    std::vector<CheckFinding> TakeFindings() { return std::move(findings_); }

  private:
    // A finding at the record's place, with its "Did you mean" hint when there is one.
    void AddAt(const Instruction& ins, std::string message, const std::string& hint = {}) {
        if (!hint.empty()) message += " " + hint;
        Add(*ins.file, ins.line, std::move(message));
    }

    // The program's jump targets and every name any argument could give a builtin to assign.
    void Collect() {
        for (const Instruction& ins : run_.program.instructions) {
            if (ins.entry && (ins.entry->flags & kJumpTarget) && ins.argc > 0)
                targets_.insert(ToLowerAscii(ins.args[0]));
            if (IsAssignment(ins) && ins.argc > 0) assignTargets_.insert(ToLowerAscii(ins.args[0]));
            // A restored state sets variables whose names only its file knows.
            if (ins.entry && std::string_view(ins.entry->name) == "state.restore") checkReferences_ = false;
            // The name a call or a goto looks for is no variable.
            const std::string_view builtin = ins.entry ? ins.entry->name : "";
            const int first = builtin == "_call_" || builtin == "goto" ? 1 : 0;
            for (int i = first; i < ins.argc; ++i) {
                const std::string& arg = ins.args[i];
                const size_t percent = arg.find('%');
                if (percent == std::string::npos) {
                    if (IsVariableName(arg)) assigned_.insert(BaseName(arg));
                    continue;
                }
                // row%i% names row1, row2, ...; a name that is all reference could be any name.
                if (percent == 0 && i == 0 && IsAssignment(ins)) checkReferences_ = false;
                if (percent > 0 && IsNamePrefix(std::string_view(arg).substr(0, percent)))
                    prefixes_.push_back(ToLowerAscii(std::string_view(arg).substr(0, percent)));
            }
        }
    }

    static bool IsAssignment(const Instruction& ins) {
        const std::string_view name = ins.entry ? ins.entry->name : "";
        return name == "_assign_" || name == "_assignresult_";
    }

    void CheckCall(const Instruction& ins) {
        const std::string& callee = ins.args[0];
        if (callee.find('%') != std::string::npos || StartsWithNoCase(callee, "ptr(")) return;
        const std::string lower = ToLowerAscii(callee);
        // A variable may hold a native procedure's handle.
        if (targets_.count(lower) || assignTargets_.count(lower)) return;
        AddAt(ins, "Unable to locate the function '" + callee + "'.", FunctionHint(run_, callee));
    }

    void CheckGoto(const Instruction& ins) {
        const std::string& label = ins.args[0];
        if (label.find('%') != std::string::npos || targets_.count(ToLowerAscii(label))) return;
        AddAt(ins, "Unable to locate the label '" + label + "'.", LabelHint(run_, label));
    }

    void CheckComparison(const Instruction& ins) {
        const std::string& a = ins.args[0];
        const std::string& op = ins.args[1];
        const std::string& b = ins.args[2];
        if (!IsComparison(op)) return;
        const std::string* word = nullptr;
        if (IsNumber(b) && !IsNumber(a) && IsVariableName(a)) word = &a;
        if (IsNumber(a) && !IsNumber(b) && IsVariableName(b)) word = &b;
        if (!word) return;
        AddAt(ins, "The condition compares the word '" + *word +
                       "' with a number; the value of a variable is written %" + *word + "%.");
    }

    void CheckAssignment(const Instruction& ins) {
        const std::string& target = ins.args[0];
        const Predefined* predefined = FindPredefined(target);
        // Once per name: a for loop assigns its variable again at its end.
        if (!predefined || !predefinedAssigned_.insert(predefined->name).second) return;
        AddAt(ins, "'" + target + "' is a predefined variable (" + std::string(predefined->what) +
                       "); assigning it changes every %" + target + "% that follows.");
    }

    void CheckReferences(const Instruction& ins, std::string_view text) {
        for (std::string_view name : References(text)) {
            const std::string base = BaseName(name);
            if (assigned_.count(base) || FindPredefined(base) || FindPredefined(name)) continue;
            const std::string lower = ToLowerAscii(name);
            bool built = false;
            for (const std::string& prefix : prefixes_) built = built || lower.starts_with(prefix);
            if (built) continue;
            const std::vector<std::string_view> known(assigned_.begin(), assigned_.end());
            AddAt(ins, "%" + std::string(name) + "% reads a variable that is never assigned.",
                  DidYouMean(base, known));
        }
    }

    Run& run_;
    std::set<std::string> targets_;
    std::set<std::string> assigned_;
    std::set<std::string> assignTargets_;
    std::set<std::string_view> predefinedAssigned_;
    std::vector<std::string> prefixes_;
    bool checkReferences_ = true;
    std::vector<CheckFinding> findings_;
    std::set<CheckFinding, FindingOrder> seen_;
};

// Names as the checker was given them: an included file's name is relative to the script's
// directory, where the engine runs, so it is shown under the script's own directory part.
std::string DisplayName(const Run& run, const std::string& file) {
    const std::vector<std::string>& argv = run.startup.argv;
    if (argv.empty() || file == argv[0] || file.empty() || file[0] == '/') return file;
    const size_t slash = argv[0].find_last_of('/');
    if (slash == std::string::npos) return file;
    return argv[0].substr(0, slash + 1) + file;
}

}  // namespace

std::vector<CheckFinding> CheckFindings(Run& run, int compileCode) {
    Checker checker(run);
    if (compileCode != 0) {
        const CompileDiagnosis& diagnosis = CompilerStateOf(run).diagnosis;
        // An error without a place of its own ($version) is listed under the script.
        if (diagnosis.file.empty())
            checker.Add(run.startup.argv.empty() ? std::string() : run.startup.argv[0], 0, run.error.text);
        else
            checker.Add(diagnosis.file, diagnosis.line, diagnosis.message);
    } else {
        checker.Check();
    }
    return checker.TakeFindings();
}

int CheckScript(Run& run, int compileCode) {
    const std::vector<CheckFinding> findings = CheckFindings(run, compileCode);
    for (const CheckFinding& f : findings) {
        const std::string line =
            DisplayName(run, f.file) + ":" + std::to_string(f.line) + ": " + f.message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return findings.empty() && compileCode == 0 ? 0 : 1;
}

}  // namespace pelk
