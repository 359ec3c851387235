// Script sources: reading a script from its file or from the running gizmo, unscrambling, the file
// table, the directives, and the statement table that the start-up registers first.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "compiler/compiler.h"
#include "compiler/compiler_state.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/module_table.h"
#include "runtime/random.h"
#include "runtime/run.h"
#include "runtime/text.h"
#include "runtime/version.h"

namespace pelk {

namespace {

// Larger scripts are refused rather than read without bound (a device could stream forever).
constexpr size_t kMaxScriptBytes = size_t{1} << 30;

// The leading decimal integer after optional white space and sign; anything else is 0.
int LeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i++] - '0');
        if (value > INT_MAX) value = INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

// An error of a file as a whole names line 0; for an included file the checker names the $include.
[[noreturn]] void LoadFail(Run& run, std::string_view name, std::string_view message, std::string hint = {}) {
    const CompilerState& state = CompilerStateOf(run);
    if (state.includedFrom.empty()) CompileFail(run, name, 0, message, hint);
    const auto& [includer, line] = state.includedFrom.back();
    if (!hint.empty()) hint += ' ';
    hint += "Included from " + *includer + " line " + std::to_string(line) + ".";
    CompileFail(run, name, 0, message, hint, *includer, line);
}

void CheckVersion(Run& run, const Instruction& ins) {
    int wanted[3] = {0, 0, 0};
    for (int i = 0; i < ins.argc && i < 3; ++i) wanted[i] = LeadingInt(ins.args[i]);
    const int have[3] = {kVersionMajor, kVersionMinor, kVersionPatch};
    for (int i = 0; i < 3; ++i) {
        if (wanted[i] < have[i]) return;
        if (wanted[i] > have[i]) {
            char text[160];
            std::snprintf(text, sizeof text, "This program requires Pelk version %d.%d.%d or higher. ",
                          wanted[0], wanted[1], wanted[2]);
            run.error.text = std::string(text) + "Install the latest Pelk engine to run it.";
            throw CompileAbort{};
        }
    }
}

void Unscramble(Run& run, std::string& bytes) {
    run.random.Seed(EngineScrambleSeed());
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ (run.random.Next() & 0xFFu));
    // The script's own random numbers must not follow from the load.
    run.random.Seed(static_cast<uint32_t>(TickMs()));
}

// A UTF-8 byte-order mark is dropped (else its first byte would mark the script as scrambled), and a
// first line starting with "#!" (the line that lets the shell run a script directly) is a comment:
// its text goes and its line end stays, so line numbers hold.
void SkipFileMarks(std::string& bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    if (bytes.starts_with("#!")) bytes.erase(0, std::min(bytes.find_first_of("\r\n"), bytes.size()));
}

// The bytes of the script named N: from the running gizmo, or from a file.
std::string ReadScript(Run& run, std::string& name) {
    CompilerState& state = CompilerStateOf(run);
    const bool isMain = state.includeDepth == 0 && !run.startup.argv.empty() && name == run.startup.argv[0];
    const char* gizmoVar = run.vars.Get("gizmo.path");
    const std::string gizmoPath = gizmoVar ? gizmoVar : "";
    std::string bytes;
    int error = 0;
    if (isMain && run.startup.source == ScriptSource::Text) return run.startup.scriptText;
    if (isMain && run.startup.source == ScriptSource::StandardInput) {
        if (!ReadWholeFile("/dev/stdin", bytes, error, kMaxScriptBytes, true))
            LoadFail(run, name, "Unable to read the script from standard input.");
        return bytes;
    }
    if (!gizmoPath.empty()) {
        if (!state.gizmo.findMainScript || !state.gizmo.loadMember)
            LoadFail(run, name, "Unable to open the gizmo script.");
        if (isMain || EqualNoCase(name, gizmoPath)) {
            std::string member;
            if (!state.gizmo.findMainScript(run, gizmoPath, member))
                LoadFail(run, name, "No source files found in gizmo.");
            name = member;
        }
        if (!state.gizmo.loadMember(run, gizmoPath, name, bytes))
            LoadFail(run, name, "Unable to open the gizmo script.");
        return bytes;
    }
    // The start-up moved into the script's directory, so the main script is opened by its full path.
    // A drive-letter or UNC name is refused by the conversion and then fails to open like a missing file.
    std::string path = run.scriptFullPath;
    if (!isMain || path.empty()) ToOsPath(name, path);
    // A made executable's script is reported by the name it was packed under, not its temporary file.
    if (isMain && run.startup.embedded && !run.startup.packageName.empty()) name = run.startup.packageName;
    if (!isMain && state.includedTexts)
        if (const std::string* text = state.includedTexts(FullPath(path))) return *text;
    // An included name must be a plain file: a device or a pipe could block the compilation for ever.
    if (!ReadWholeFile(path, bytes, error, kMaxScriptBytes, isMain)) {
        if (error == EFBIG) LoadFail(run, name, "Unable to process the script file. The file is too large.");
        LoadFail(run, name, "Unable to open the script file. CreateFile error.",
                 OpenFailureReason(path, error));
    }
    return bytes;
}

// One level of includes, left however the nested load ends.
struct IncludeLevel {
    IncludeLevel(CompilerState& state, const Instruction& directive) : state(state) {
        ++state.includeDepth;
        state.includedFrom.emplace_back(directive.file, directive.line);
    }
    ~IncludeLevel() {
        --state.includeDepth;
        state.includedFrom.pop_back();
    }
    IncludeLevel(const IncludeLevel&) = delete;
    IncludeLevel& operator=(const IncludeLevel&) = delete;
    CompilerState& state;
};

const std::string* InternOrStop(Run& run, std::string_view fileName) {
    const std::string* file = run.program.InternFile(fileName);
    if (!file) throw FatalStop{"The program being compiled contains too many scripts."};
    return file;
}

std::string NoEndHint(const OpenBlock& open) {
    return "The '" + open.keyword + "' on line " + std::to_string(open.line) + " has no 'end'.";
}

const BuiltinEntry kStatementBuiltins[] = {
    {"$eof", nullptr, 0, 0, kDirective | kNoParamList},
    {"$version", nullptr, 1, 3, kDirective},
    {"$quiet", nullptr, 0, 0, kDirective | kNoParamList},
    {"$include", nullptr, 1, 1, kDirective},
    {"if", nullptr, 1, 1, kStatement | kRawArgument},
    {"elseif", nullptr, 1, 1, kStatement | kRawArgument},
    {"else", nullptr, 0, 0, kStatement | kNoParamList},
    {"while", nullptr, 1, 1, kStatement | kRawArgument},
    {"continue", nullptr, 0, 0, kStatement | kNoParamList},
    {"break", nullptr, 0, 0, kStatement | kNoParamList},
    {"for", nullptr, 5, 7, kStatement},
    {"enum", nullptr, 2, 2, kStatement},
    {"switch", nullptr, 1, 1, kStatement},
    {"case", nullptr, 1, 16, kStatement},
    {"default", nullptr, 0, 0, kStatement | kNoParamList},
    {"function", nullptr, 1, 16, kStatement},
    {"readln", nullptr, 2, 2, kStatement},
    {"end", nullptr, 0, 0, kStatement | kNoParamList},
    {"do", nullptr, 0, 0, kStatement | kNoParamList},
    {"until", nullptr, 1, 1, kStatement | kRawArgument},
    {"printf", nullptr, 1, 16, kStatement},
    {"print", nullptr, 1, 1, kStatement},
    {"not", nullptr, 1, 1, kStatement},
    {"min", nullptr, 2, 2, kStatement},
    {"max", nullptr, 2, 2, kStatement},
    {"label", nullptr, 1, 1, kJumpTarget},
    {"noop", nullptr, 0, 0, kNoParamList},
    {"event.loop", nullptr, 0, 0, kStatement},
    {"window.dialog", nullptr, 3, 5, kStatement},
};

void StatementsInit(RunContext& run) {
    run.SetState(ModuleSlot::Statements, std::make_unique<CompilerState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Statements, kStatementBuiltins, StatementsInit}));

}  // namespace

CompilerState& CompilerStateOf(RunContext& run) {
    if (CompilerState* state = run.FindState<CompilerState>(ModuleSlot::Statements)) return *state;
    run.SetState(ModuleSlot::Statements, std::make_unique<CompilerState>());
    return run.State<CompilerState>(ModuleSlot::Statements);
}

void SetGizmoScriptSource(RunContext& run, const GizmoScriptSource& source) {
    CompilerStateOf(run).gizmo = source;
}

void SetIncludedTexts(RunContext& run, IncludedTexts texts) {
    CompilerStateOf(run).includedTexts = std::move(texts);
}

void CompileFail(Run& run, std::string_view file, int line, std::string_view message, std::string_view hint,
                 std::string_view atFile, int atLine) {
    std::string text = "Error in compile (";
    text.append(file);
    text += " line " + std::to_string(line) + "). ";
    text.append(message);
    CompileDiagnosis& diagnosis = CompilerStateOf(run).diagnosis;
    diagnosis.file = atLine ? atFile : file;
    diagnosis.line = atLine ? atLine : line;
    diagnosis.foundLine = line;
    // Listed under another file's line, the message names its own file.
    diagnosis.message = atLine && atFile != file ? std::string(file) + ": " : std::string();
    diagnosis.message.append(message);
    if (!hint.empty()) {
        text += '\n';
        text.append(hint);
        diagnosis.message += ' ';
        diagnosis.message.append(hint);
    }
    run.error.text = std::move(text);
    throw CompileAbort{};
}

bool ActOnDirective(Run& run, const Instruction& ins) {
    const std::string_view name = ins.entry->name;
    if (name == "$eof") return false;
    if (name == "$quiet") {
        run.error.quiet = true;
    } else if (name == "$version") {
        CheckVersion(run, ins);
    } else if (name == "$include") {
        CompilerState& state = CompilerStateOf(run);
        if (state.includeDepth >= CompilerState::kMaxIncludeDepth)
            CompileFail(run, *ins.file, ins.line,
                        "Includes nest more than " + std::to_string(CompilerState::kMaxIncludeDepth) +
                            " levels deep (a file includes itself?).");
        // A copy: the included records are appended to the program that holds ins.
        const std::string included = ins.args[0];
        IncludeLevel level(state, ins);
        LoadScriptOrAbort(run, included);
    }
    return true;
}

void LoadScriptOrAbort(Run& run, std::string_view scriptName) {
    std::string name(scriptName);
    std::string bytes = ReadScript(run, name);
    SkipFileMarks(bytes);
    if (bytes.empty()) LoadFail(run, name, "Unable to process the script file. The file is empty.");
    if (static_cast<unsigned char>(bytes[0]) >= 0x80) {
        Unscramble(run, bytes);
        if (run.Debugging()) LoadFail(run, name, "An encrypted script cannot be debugged.");
    }
    const std::string* file = InternOrStop(run, name);
    const size_t openBefore = CompilerStateOf(run).blockStack.size();
    CompileStatements(run, bytes.c_str(), file, 1);
    const std::vector<OpenBlock>& blocks = CompilerStateOf(run).blockStack;
    if (blocks.empty()) return;
    const char* message = "'end' expected before end-of-file.";
    if (blocks.size() > openBefore) {
        const OpenBlock& open = blocks.back();
        CompileFail(run, name, 0, message, NoEndHint(open), *open.file, open.line);
    }
    // Balanced itself, the file was included inside a block.
    const OpenBlock& open = blocks[openBefore - 1];
    const auto& [includer, line] = CompilerStateOf(run).includedFrom.back();
    CompileFail(run, name, 0, message,
                "The $include on line " + std::to_string(line) + " of " + *includer + " stands inside the '" +
                    open.keyword + "' of line " + std::to_string(open.line) +
                    ": includes work only outside blocks.",
                *includer, line);
}

int LoadScript(Run& run, std::string_view scriptName) {
    try {
        LoadScriptOrAbort(run, scriptName);
        return 0;
    } catch (const CompileAbort&) {
        return 2;
    }
}

int CompileText(Run& run, std::string_view text, std::string_view fileName, int firstLine) {
    const std::string* file = InternOrStop(run, fileName);
    const std::string buffer(text);  // the lexer reads up to a NUL
    try {
        CompileStatements(run, buffer.c_str(), file, firstLine);
        return 0;
    } catch (const CompileAbort&) {
        return 2;
    }
}

size_t OpenBlockCount(Run& run) {
    return CompilerStateOf(run).blockStack.size();
}

int CloseTextBlocks(Run& run, size_t openBlocks, std::string_view fileName, int line) {
    CompilerState& state = CompilerStateOf(run);
    if (state.blockStack.size() <= openBlocks) return 0;
    const OpenBlock open = state.blockStack.back();
    state.blockStack.resize(openBlocks);
    try {
        // A block opened by the text's own frame (line 0) is no statement of the text.
        if (open.line == 0) CompileFail(run, fileName, line, "'end' expected before end-of-file.");
        CompileFail(run, fileName, line, "'end' expected before end-of-file.", NoEndHint(open), *open.file,
                    open.line);
    } catch (const CompileAbort&) {
    }
    return 2;
}

}  // namespace pelk
