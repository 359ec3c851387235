// The statement loop, the keyword statements, assignments and conditions. Keyword statements have no
// run-time code of their own: each expands into ordinary records with generated labels whose names hold
// '?', and control flow is left to the run-time searches for those labels.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "compiler/compiler_state.h"
#include "compiler/lexer.h"
#include "runtime/name_hints.h"
#include "runtime/operators.h"
#include "runtime/run.h"
#include "runtime/text.h"

namespace pelk {

namespace {

// Stands before each operator and "(" in InfixCondition's lists, so that an operand whose own text
// is "<", as from a quoted "<", is still taken as a value.
constexpr char kOperatorMark = '\x01';
// Parts a for block's variable from its step inside the block name: for(i = 0 < 10 by 2) is stored
// as "for?i", this character and "2". EmitStep splits it again.
constexpr char kStepSeparator = '\x01';
constexpr size_t kMaxRawArgument = 1023;
constexpr size_t kMaxConditionStack = 256;

std::string WithName(std::string_view format, std::string_view name) {
    std::string out;
    size_t at = format.find("%s");
    out.append(format.substr(0, at));
    if (at == std::string_view::npos) return out;
    out.append(name);
    out.append(format.substr(at + 2));
    return out;
}

std::string WithNameAndCount(std::string_view format, std::string_view name, int count) {
    std::string out = WithName(format, name);
    size_t at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(count));
    return out;
}

std::string Hex(int id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(id));
    return buffer;
}

// The quotes let a value that is empty or holds blanks or operators be lexed again as a single
// operand of a generated condition.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    out.append(text);
    out += '"';
    return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A higher number binds tighter. The value 20 also tells InfixCondition that an operator takes one
// operand instead of two, so no two-operand operator may be given it. Operators outside these
// groups get 0.
int OperatorPrecedence(std::string_view op) {
    switch (FindConditionOperator(op)) {
        case kOpNot:
            return 20;
        case kOpLess:
        case kOpLessEqual:
        case kOpGreaterEqual:
        case kOpGreater:
            return 6;
        case kOpEqual:
        case kOpNotEqual:
            return 5;
        case kOpAnd:
        case kOpOr:
            return 1;
        default:
            return 0;
    }
}

// Sets bits in the default flags for a scope and restores the old word however the scope is left.
class FlagsScope {
  public:
    FlagsScope(CompilerState& state, uint32_t bits) : state_(state), saved_(state.defaultFlags) {
        state.defaultFlags |= bits;
    }
    ~FlagsScope() { state_.defaultFlags = saved_; }
    FlagsScope(const FlagsScope&) = delete;
    FlagsScope& operator=(const FlagsScope&) = delete;

  private:
    CompilerState& state_;
    uint32_t saved_;
};

// Turns one text into records appended to the program in order. Statement picks the form of each
// statement, Assignment or CallStatement reads it, and CompileStatement replaces a keyword by
// simpler records, often by compiling further keywords. Open blocks, comment depth and default
// flags sit in the shared state and not here, so a file compiled through $include, which gets a
// compiler object of its own, works on the same ones.
class StatementCompiler {
  public:
    StatementCompiler(Run& run, const std::string* file)
        : run_(run), state_(CompilerStateOf(run)), program_(run.program), file_(file) {}

    // The statement loop over one text; returns at the end of the text or after $eof.
    void CompileAll(LexState lex) {
        // Statement leaves the statement's last token current, so the Next after it starts the
        // following one. The state is a copy, so the caller's position does not move.
        Next(lex);
        while (lex.kind != TokenKind::End) {
            // $eof ends this text only: after an included file stops here, the file that included
            // it goes on behind the directive.
            if (!Statement(lex)) return;
            Next(lex);
        }
    }

  private:
    [[noreturn]] void Fail(int line, std::string_view message, std::string_view hint = {}) {
        CompileFail(run_, *file_, line, message, hint);
    }

    static std::string UnclosedHint(int openLine) {
        return "The '(' on line " + std::to_string(openLine) + " is never closed.";
    }

    // Reads go through here rather than straight to NextToken, so that an overlong token stops the
    // compilation before its shortened text is used.
    void Next(LexState& lex) {
        NextToken(lex);
        if (lex.overlong)
            Fail(lex.line,
                 "A word or quoted text is longer than " + std::to_string(kMaxTokenText) + " characters.");
    }

    // ---- records

    int Append(const BuiltinEntry* entry, std::vector<std::string> args, int line, uint32_t flags) {
        try {
            program_.Append(entry, std::move(args), file_, line, flags);
        } catch (const std::bad_alloc&) {
            throw FatalStop{"Error in '" + std::string(entry ? entry->name : "<None>") + "' (" + *file_ +
                            " line " + std::to_string(line) + "). The script is too large to compile."};
        }
        return program_.Count() - 1;
    }

    // A builtin the compiler emits by name; a script that needs one that no module registered fails here.
    const BuiltinEntry* Require(std::string_view name, int line) {
        const BuiltinEntry* entry = run_.registry.Find(name);
        if (!entry) Fail(line, WithName("Unknown function %s.", name));
        return entry;
    }

    int Emit(std::string_view name, std::vector<std::string> args, int line, uint32_t extraFlags = 0) {
        const BuiltinEntry* entry = Require(name, line);
        // Surplus arguments are dropped without an error, and too few are not noticed:
        // ParameterList checks the counts a script writes, while an expansion must pass enough
        // itself.
        if (args.size() > static_cast<size_t>(entry->maxParams))
            args.resize(static_cast<size_t>(entry->maxParams));
        return Append(entry, std::move(args), line, state_.defaultFlags | extraFlags);
    }

    // Creates a keyword's record and expands it as if the script had written it.
    void CompileKeyword(std::string_view name, std::vector<std::string> args, int line) {
        // The arguments skip ParameterList, so the caller must pass as many as the keyword's
        // branch in CompileStatement reads. The new record is the program's last one, as the
        // expansion requires.
        int index = Emit(name, std::move(args), line);
        CompileStatement(index);
    }

    void Push(std::string name, int line) {
        if (state_.blockStack.size() >= CompilerState::kMaxBlocks)
            throw FatalStop{"Error: String stack overflow."};
        // The word recorded is the script's own: the if, while and for blocks that one for
        // statement opens all carry "for".
        state_.blockStack.push_back(OpenBlock{std::move(name), state_.statementKeyword, file_, line});
    }

    // The nearest block entry with the prefix, from the top down; -1 when none.
    int FindBlock(std::string_view prefix) const {
        for (int i = static_cast<int>(state_.blockStack.size()) - 1; i >= 0; --i)
            if (StartsWith(state_.blockStack[i].name, prefix)) return i;
        return -1;
    }

    bool TopIs(std::string_view prefix) const {
        return !state_.blockStack.empty() && StartsWith(state_.blockStack.back().name, prefix);
    }

    // ---- the statement loop

    // One statement from its first token; false after $eof.
    bool Statement(LexState& lex) {
        // A bracket counts only as a word of its own: [ note ] is a comment, but in "x]" the
        // bracket belongs to the word and closes nothing. Nested comments need as many ] as [.
        if (lex.kind == TokenKind::Word && lex.text == "[") {
            ++state_.commentDepth;
            return true;
        }
        if (lex.kind == TokenKind::Word && lex.text == "]") {
            if (state_.commentDepth == 0) Fail(lex.line, "']' unexpected.");
            --state_.commentDepth;
            return true;
        }
        if (state_.commentDepth > 0) return true;

        const int line = lex.line;
        std::string target;  // pending assignment target of x = name(...)
        if (lex.kind == TokenKind::Word &&
            (EqualNoCase(lex.text, "function") || EqualNoCase(lex.text, "procedure"))) {
            FunctionDefinition(lex);
            return true;
        }
        LexState before = lex;
        Next(lex);
        if (IsOperator(lex, "=") || IsOperator(lex, "+=") || IsOperator(lex, "-=")) {
            if (!Assignment(lex, before.text, line, target)) return true;
        } else {
            lex = before;
        }
        return CallStatement(lex, line, target);
    }

    // The call form: the current token is the statement's name.
    bool CallStatement(LexState& lex, int line, const std::string& target) {
        std::string name = lex.text;
        // "else if" on one line becomes elseif and shares the end of the block; an if on the next
        // line is a statement of its own inside the else branch and needs its own end.
        if (EqualNoCase(name, "else")) {
            const int elseLine = lex.line;
            LexState before = lex;
            Next(lex);
            if (lex.kind == TokenKind::End) Fail(lex.line, "End-of-file unexpected.");
            if (EqualNoCase(lex.text, "if") && lex.line == elseLine)
                name = "elseif";
            else
                lex = before;
        }
        const BuiltinEntry* entry = run_.registry.Find(name);
        std::vector<std::string> args;
        std::string messageName;
        if (entry) {
            messageName = entry->name;
        } else {
            // A name that is no builtin becomes a call by name. The name is the first argument and
            // counts toward the limits of _call_: f(1, 2) passes three.
            entry = Require("_call_", line);
            args.push_back(name);
            messageName = name;
        }
        ParameterList(lex, entry, messageName, args);
        // Appended before the flag scope opens, so this record does not get the continuation bit
        // from its own statement; the records it expands into do.
        int index = Append(entry, std::move(args), line, state_.defaultFlags);
        if (entry->flags & kDirective) {
            if (!ActOnDirective(run_, program_.instructions[index])) return false;
        } else if (entry->flags & kStatement) {
            // The statement as the script wrote it; keywords it expands into leave the word alone.
            if (!(state_.defaultFlags & kContinuationBit)) state_.statementKeyword = ToLowerAscii(name);
            FlagsScope scope(state_, kContinuationBit);
            CompileStatement(index);
        }
        // Follows the whole expansion: x = min(3, 5) first compiles its if, else and end, which at
        // run time leave 3 in the result register, and only then stores the result in x.
        if (!target.empty()) Emit("_assignresult_", {target}, line, kContinuationBit);
        return true;
    }

    void ParameterList(LexState& lex, const BuiltinEntry* entry, const std::string& name,
                       std::vector<std::string>& args) {
        if (entry->flags & kNoParamList) return;
        const size_t maxParams = static_cast<size_t>(entry->maxParams);
        if (entry->flags & kOperatorForm) {
            Next(lex);
            if (lex.kind == TokenKind::End) Fail(lex.line, "End-of-file unexpected.");
            args.push_back(lex.text);
        } else {
            LexState before = lex;
            Next(lex);
            // A keyword statement without parameters (event.loop) reads as well without its empty list.
            if (!IsPunct(lex, '(') && (entry->flags & kStatement) && entry->maxParams == 0) {
                lex = before;
                return;
            }
            // A word that is no builtin (endif, then) is most often another language's keyword.
            if (!IsPunct(lex, '('))
                Fail(lex.line, WithName("'(' expected for function %s.", name),
                     std::string_view(entry->name) == "_call_" ? FunctionHint(run_, name) : std::string());
            const int openLine = lex.line;
            if (entry->flags & kRawArgument) {
                std::string raw = RawArgument(lex, name);
                if (maxParams > 0) args.push_back(std::move(raw));
            } else {
                // Two flags, since "()" passes this loop but "(a,)" and "(,a)" do not. Values may
                // follow one another without a comma, which is how for(i = 0 < 10 by 2) arrives as
                // the seven parameters i, =, 0, <, 10, by and 2.
                bool afterSeparator = true;  // directly after "(" or ","
                bool afterComma = false;
                for (;;) {
                    Next(lex);
                    if (lex.kind == TokenKind::End)
                        Fail(lex.line, WithName("')' expected for function %s.", name),
                             UnclosedHint(openLine));
                    if (IsPunct(lex, ')')) {
                        if (afterComma) Fail(lex.line, WithName("Parameter expected for function %s.", name));
                        break;
                    }
                    if (IsPunct(lex, ',')) {
                        if (afterSeparator)
                            Fail(lex.line, WithName("Parameter expected for function %s.", name));
                        afterSeparator = afterComma = true;
                        continue;
                    }
                    // A list that runs on to another line has most likely lost its ")".
                    if (args.size() >= maxParams)
                        Fail(lex.line,
                             WithNameAndCount("Function %s accepts at most %d parameter(s).", name,
                                              entry->maxParams),
                             lex.line != openLine
                                 ? "The '(' on line " + std::to_string(openLine) + " may be missing its ')'."
                                 : std::string());
                    args.push_back(lex.text);
                    afterSeparator = afterComma = false;
                }
            }
        }
        if (args.size() < static_cast<size_t>(entry->minParams))
            Fail(lex.line,
                 WithNameAndCount("Function %s requires at least %d parameter(s).", name, entry->minParams));
    }

    // The source text between the "(" just read and its matching ")", on one line.
    std::string RawArgument(LexState& lex, const std::string& name) {
        // The position stands just behind the "(", so the text starts there. Parentheses are
        // counted as tokens, which leaves out those inside quotes: from (a = ")") the text taken
        // is a = ")".
        const int openLine = lex.line;
        const char* start = lex.position;
        int depth = 1;
        for (;;) {
            Next(lex);
            if (lex.kind == TokenKind::End)
                Fail(lex.line, WithName("')' expected for function %s.", name), UnclosedHint(openLine));
            if (IsPunct(lex, '(')) ++depth;
            if (IsPunct(lex, ')') && --depth == 0) break;
        }
        if (lex.line != openLine) Fail(lex.line, WithName("Statement %s cannot span multiple lines.", name));
        const char* close = lex.position - 1;
        if (static_cast<size_t>(close - start) > kMaxRawArgument)
            Fail(lex.line, WithName("Statement %s is too long.", name));
        return std::string(start, close);
    }

    void FunctionDefinition(LexState& lex) {
        const int line = lex.line;
        const std::string word = lex.text;
        const BuiltinEntry* entry = Require("function", line);
        Next(lex);
        if (lex.kind == TokenKind::End) Fail(lex.line, "End-of-file unexpected.");
        // CallStatement looks for a builtin first, so a function with such a name could not be
        // reached by a call.
        if (run_.registry.Find(lex.text))
            Fail(lex.line, WithName("Function %s conflicts with native function.", lex.text));
        // The name fills the first of the entry's 16 parameters, which leaves at most 15 for the
        // function itself.
        std::vector<std::string> args{lex.text};
        ParameterList(lex, entry, entry->name, args);
        int index = Append(entry, std::move(args), line, state_.defaultFlags);
        state_.statementKeyword = ToLowerAscii(word);
        FlagsScope scope(state_, kContinuationBit);
        CompileStatement(index);
    }

    // The current token is the assignment's operator. True when the value is a call, whose statement
    // is then compiled by the caller from the current token with target set.
    bool Assignment(LexState& lex, const std::string& name, int line, std::string& target) {
        const bool add = lex.text == "+=";
        if (lex.text != "=") {
            Next(lex);
            if (lex.kind == TokenKind::End) Fail(lex.line, "End-of-file unexpected.");
            std::string value = lex.text;
            LexState before = lex;
            Next(lex);
            if (IsPunct(lex, '('))
                Fail(lex.line, "'(' unexpected. += and -= must be used with a scalar rvalue.");
            lex = before;
            Emit(add ? "inc" : "dec", {name, value}, line);
            return false;
        }
        Next(lex);
        if (lex.kind == TokenKind::End) Fail(lex.line, "End-of-file unexpected.");
        // x = (a + b) hands the text between the parentheses to math.calc as it stands, then
        // stores the result in x.
        if (IsPunct(lex, '(')) {
            const BuiltinEntry* calc = Require("math.calc", line);
            std::string raw = RawArgument(lex, calc->name);
            Append(calc, {std::move(raw)}, line, state_.defaultFlags);
            Emit("_assignresult_", {name}, line, kContinuationBit);
            return false;
        }
        LexState value = lex;
        Next(lex);
        // A value followed by "(" is a call. The state goes back to the called name, where
        // CallStatement starts, and target makes it store the result afterwards.
        if (IsPunct(lex, '(')) {
            lex = value;
            target = name;
            return true;
        }
        lex = value;
        Emit("_assign_", {name, value.text}, line);
        return false;
    }

    // ---- keyword statements

    // Expands the keyword record at index, which is the program's last record.
    void CompileStatement(int index) {
        // Under the debugger the keyword record stays in the program, so its listing shows it.
        const Instruction& record = program_.instructions[index];
        // Copied out first, since popping the record or appending new ones can end the reference.
        const int line = record.line;
        const BuiltinEntry* entry = record.entry;
        std::vector<std::string> a = run_.Debugging() ? record.args : std::move(program_.instructions[index].args);
        if (!run_.Debugging()) program_.instructions.pop_back();
        // The number the expansion's next record will take. Keywords that put it in a name also
        // emit records, so a later keyword gets a higher number and the generated names stay
        // distinct: at record 31 an if uses "if?1F".
        const int id = program_.Count();
        const std::string hex = Hex(id);
        const std::string_view n = entry->name;

        if (n == "if") {
            Push("if?" + hex, line);
            Condition(a[0], line);
            // The target is only the common start of the block's labels: whether an "if?1F?tst"
            // from an elseif or else comes next, or the "if?1F?end" from the end, is not known
            // yet.
            Emit("_jumpifzero_", {"if?" + hex + "?"}, line);
        } else if (n == "elseif") {
            int b = FindBlock("if?");
            if (b < 0) Fail(line, "'elseif' unexpected.");
            // A copy, because a call in the condition, such as min, can push blocks and move the
            // stack's storage.
            const std::string block = state_.blockStack[b].name;
            // The branch above ends by jumping past the rest; the label behind it is where a
            // failed test lands to try this condition. Further branches of the block reuse the
            // same ?tst name.
            Emit("jump", {block + "?end"}, line);
            Emit("label", {block + "?tst"}, line);
            Condition(a[0], line);
            Emit("_jumpifzero_", {block + "?"}, line);
        } else if (n == "else") {
            int b = FindBlock("if?");
            if (b < 0) Fail(line, "'else' unexpected.");
            const std::string block = state_.blockStack[b].name;
            Emit("jump", {block + "?end"}, line);
            Emit("label", {block + "?tst"}, line);
        } else if (n == "while") {
            // The label comes before the condition so that each pass tests it again. The while
            // block is pushed above the if it relies on, and End takes them off in that order:
            // without the debugger, a while compiled at record 5 leaves "if?6" with "while?5" on
            // top.
            Emit("label", {"while?" + hex + "?beg"}, line);
            CompileKeyword("if", {a[0]}, line);
            Push("while?" + hex, line);
        } else if (n == "do") {
            CompileKeyword("while", {"1"}, line);
        } else if (n == "until") {
            // The first end closes the if around the break, the second the loop that do opened.
            CompileKeyword("if", {a[0]}, line);
            CompileKeyword("break", {}, line);
            CompileKeyword("end", {}, line);
            CompileKeyword("end", {}, line);
        } else if (n == "break" || n == "continue") {
            int w = FindBlock("while?");
            if (w < 0) Fail(line, n == "break" ? "'break' unexpected." : "'continue' unexpected.");
            const std::string loop = state_.blockStack[w].name;
            if (n == "break") {
                Emit("jump", {loop + "?end"}, line);
            } else {
                // A for block lies above its own while block, so one found between the top and the
                // loop belongs to that loop. Its step must be emitted here as well, because the
                // jump to ?beg skips the one End places at the bottom.
                for (int i = static_cast<int>(state_.blockStack.size()) - 1; i > w; --i) {
                    if (StartsWith(state_.blockStack[i].name, "for?")) {
                        EmitStep(state_.blockStack[i].name, line);
                        break;
                    }
                }
                Emit("jump", {loop + "?beg"}, line);
            }
        } else if (n == "for") {
            For(a, line);
        } else if (n == "enum") {
            const std::string prefix = "enum?" + hex;
            // The size is read once, before the loop, so elements added in the body do not
            // lengthen it. With a size of 3 the index runs 0, 1, 2. Both helper variables carry
            // the record number, so nested enums do not share them.
            Emit("local", {prefix + "?siz", prefix + "?idx"}, line);
            Emit("array.size", {a[0]}, line);
            Emit("_assignresult_", {prefix + "?siz"}, line);
            CompileKeyword("for", {prefix + "?idx", "=", "0", "<", "%" + prefix + "?siz%"}, line);
            Emit("array.get", {a[0], "%" + prefix + "?idx%"}, line);
            Emit("_assignresult_", {a[1]}, line);
            Push(prefix, line);
        } else if (n == "switch") {
            // An if that never holds, so that every case, the first included, can be an elseif.
            // The switch value is stored as text in the block name, where each case picks it up
            // again.
            CompileKeyword("if", {"0"}, line);
            Push("switch?" + a[0], line);
        } else if (n == "case") {
            if (!TopIs("switch?")) Fail(line, "'case' unexpected.");
            const std::string value = state_.blockStack.back().name.substr(7);
            CompileKeyword("elseif", {Quoted(value) + " = " + Quoted(a[0])}, line);
            // With case(1, 2), a match on 1 jumps to the case label, past the test for 2;
            // otherwise the next test is tried. A match on the last value needs no jump, as the
            // label directly follows its test.
            for (size_t i = 1; i < a.size(); ++i) {
                Emit("jump", {"case?" + hex + "?end"}, line);
                CompileKeyword("elseif", {Quoted(value) + " = " + Quoted(a[i])}, line);
            }
            if (a.size() >= 2) Emit("label", {"case?" + hex + "?end"}, line);
        } else if (n == "default") {
            if (!TopIs("switch?")) Fail(line, "'default' unexpected.");
            CompileKeyword("else", {}, line);
        } else if (n == "function") {
            // A definition may stand at the top level or directly in another function, but not
            // inside a loop or an if.
            if (!state_.blockStack.empty() && !TopIs("func?"))
                Fail(line, "'function' or 'procedure' unexpected.");
            Push("func?" + hex, line);
            // Reaching the definition must not run its body: this jump leads to the label End puts
            // behind it.
            Emit("jump", {"func?" + hex + "?end"}, line);
            Emit("_entrypt_", a, line);
        } else if (n == "readln") {
            const std::string prefix = "readln?" + hex;
            Emit("local", {prefix + "?hdl"}, line);
            Emit("file.open", {a[0]}, line);
            Emit("_assignresult_", {prefix + "?hdl"}, line);
            // When the open fails, the jump goes past the loop and the close, since the ?end label
            // is the last thing End emits for this block.
            CompileKeyword("if", {"error()"}, line);
            Emit("jump", {prefix + "?end"}, line);
            CompileKeyword("end", {}, line);
            CompileKeyword("while", {"1"}, line);
            Emit("file.read", {"%" + prefix + "?hdl%"}, line);
            Emit("_assignresult_", {a[1]}, line);
            // A failed read is what ends the loop: the error is set back to 0, and the break leads
            // to the file.close that End emits.
            CompileKeyword("if", {"error()"}, line);
            Emit("error.set", {"0"}, line);
            CompileKeyword("break", {}, line);
            CompileKeyword("end", {}, line);
            Push(prefix, line);
        } else if (n == "printf") {
            Emit("string.format", a, line);
            Emit("_assignresult_", {"printf?ret"}, line);
            Emit("console.write", {"%printf?ret%"}, line);
        } else if (n == "print") {
            Emit("console.write", {a[0] + "%<%"}, line);
        } else if (n == "not") {
            Emit("eval", {"!", a[0]}, line);
        } else if (n == "min" || n == "max") {
            // min(3, 5) compares "3" < "5" and gives 3. On a tie the test fails and the second
            // value is given, for max as well.
            CompileKeyword("if", {Quoted(a[0]) + (n == "min" ? " < " : " > ") + Quoted(a[1])}, line);
            Emit("_setresult_", {a[0]}, line);
            CompileKeyword("else", {}, line);
            Emit("_setresult_", {a[1]}, line);
            CompileKeyword("end", {}, line);
        } else if (n == "event.loop") {
            Emit("resource.free", {}, line);
            CompileKeyword("while", {"1"}, line);
            Emit("event.get", {}, line);
            CompileKeyword("end", {}, line);
        } else if (n == "window.dialog") {
            Emit("window.create", std::vector<std::string>(a.begin() + 1, a.end()), line);
            Emit("window.setowner", {a[1], a[0]}, line);
            Emit("window.enable", {a[0], "false"}, line);
            CompileKeyword("while", {"1"}, line);
            Emit("event.get", {}, line);
            // Tested after each event: once the window no longer exists, the break leaves the
            // loop. Condition sees one negated call here and compiles it as a call, not as an
            // infix expression.
            CompileKeyword("if", {"!window.exists(" + Quoted(a[1]) + ")"}, line);
            CompileKeyword("break", {}, line);
            CompileKeyword("end", {}, line);
            CompileKeyword("end", {}, line);
        } else if (n == "end") {
            End(line);
        } else {
            // Reached by an entry flagged as a statement that has no branch above, so a new
            // keyword needs both.
            Fail(line, "Internal error.");
        }
    }

    // Emits the increment of a "for?" block entry: its variable, and its step when one was given.
    void EmitStep(const std::string& entry, int line) {
        // Skips the four characters of "for?". An entry holding "i", the separator and "2" gives
        // inc(i, 2); one without a separator gives inc(i).
        std::string_view rest = std::string_view(entry).substr(4);
        size_t separator = rest.find(kStepSeparator);
        if (separator == std::string_view::npos)
            Emit("inc", {std::string(rest)}, line);
        else
            Emit("inc", {std::string(rest.substr(0, separator)), std::string(rest.substr(separator + 1))},
                 line);
    }

    void For(const std::vector<std::string>& a, int line) {
        if (a[1] != "=") Fail(line, "'=' expected.");
        // Five parameters mean no step, six a step given without "by", seven the form with it.
        if (a.size() == 7 && !EqualNoCase(a[5], "by")) Fail(line, "'by' expected.");
        // The start value is assigned before the while label, so it is not set again on each pass.
        // For i from 0 below 10, the condition becomes "%i%" < "10", where the quotes keep each
        // side one operand.
        Emit("_assign_", {a[0], a[2]}, line);
        CompileKeyword("while", {Quoted("%" + a[0] + "%") + " " + a[3] + " " + Quoted(a[4])}, line);
        std::string entry = "for?" + a[0];
        if (a.size() >= 6) {
            const std::string& step = a.size() == 6 ? a[5] : a[6];
            if (!step.empty()) {
                entry += kStepSeparator;
                entry += step;
            }
        }
        Push(std::move(entry), line);
    }

    void End(int line) {
        if (state_.blockStack.empty()) Fail(line, "'end' unexpected.");
        // Taken off before anything else, because a nested end works on the block that is then on
        // top. Closing an enum thus runs through four calls: enum, for, while and if.
        const std::string e = std::move(state_.blockStack.back().name);
        state_.blockStack.pop_back();
        if (StartsWith(e, "if?")) {
            Emit("label", {e + "?end"}, line);
        } else if (StartsWith(e, "while?")) {
            // The order matters: the jump back to the test, then the if's end label, where a
            // failed test lands, and last the ?end label for break.
            Emit("jump", {e + "?beg"}, line);
            if (!TopIs("if?")) Fail(line, "Internal error ('if' expected).");
            CompileKeyword("end", {}, line);
            Emit("label", {e + "?end"}, line);
        } else if (StartsWith(e, "for?")) {
            EmitStep(e, line);
            if (!TopIs("while?")) Fail(line, "Internal error ('while' expected).");
            CompileKeyword("end", {}, line);
        } else if (StartsWith(e, "enum?")) {
            if (!TopIs("for?")) Fail(line, "Internal error ('for' expected).");
            CompileKeyword("end", {}, line);
            // A break lands on the while's ?end label, which stands before these records, so the
            // helper variables are freed then too.
            Emit("free", {e + "?siz"}, line);
            Emit("free", {e + "?idx"}, line);
        } else if (StartsWith(e, "switch?")) {
            if (!TopIs("if?")) Fail(line, "Internal error ('if' expected).");
            CompileKeyword("end", {}, line);
        } else if (StartsWith(e, "func?")) {
            // A body that runs to its end returns here; the label behind the return is for code
            // that passes the definition by.
            Emit("return", {}, line);
            Emit("label", {e + "?end"}, line);
        } else if (StartsWith(e, "readln?")) {
            if (!TopIs("while?")) Fail(line, "Internal error ('while' expected).");
            CompileKeyword("end", {}, line);
            Emit("file.close", {"%" + e + "?hdl%"}, line);
            Emit("free", {e + "?hdl"}, line);
            Emit("label", {e + "?end"}, line);
        } else {
            Fail(line, "Internal error.");
        }
    }

    // ---- conditions

    // A condition that is a single call, optionally negated, is compiled as statements; any other is
    // an infix condition. Either way its value ends in the result register.
    void Condition(const std::string& text, int line) {
        // A call is recognised by its tokens: an optional !, a first token followed by "(", and a
        // ")" at the end. So f(x) is compiled as a call, while a = b goes to InfixCondition.
        LexState probe(text.c_str(), line);
        Next(probe);
        bool negated = false;
        const char* callStart = text.c_str();
        if (IsOperator(probe, "!")) {
            negated = true;
            callStart = probe.position;
            Next(probe);
        }
        bool isCall = false;
        if (probe.kind != TokenKind::End) {
            Next(probe);
            if (IsPunct(probe, '(')) {
                bool lastIsClose = true;
                while (probe.kind != TokenKind::End) {
                    lastIsClose = IsPunct(probe, ')');
                    Next(probe);
                }
                isCall = lastIsClose;
            }
        }
        if (!isCall) {
            InfixCondition(text, line);
            return;
        }
        // Goes through the statement loop, so a keyword such as min works as a condition too.
        CompileAll(LexState(callStart, line));
        if (negated) Emit("_negateresult_", {}, line);
    }

    static void PushBounded(std::vector<std::string>& stack, std::string text) {
        if (stack.size() >= kMaxConditionStack) throw FatalStop{"Error: String stack overflow."};
        stack.push_back(std::move(text));
    }

    // Shunting-yard: operators of equal precedence group from the right (the language's rule).
    void InfixCondition(const std::string& text, int line) {
        const char* unrecognized = "Unrecognized conditional expression format.";
        // The first holds operators waiting for their right side, the second the expression in
        // postfix order, and the third the values while that list is turned into records.
        std::vector<std::string> operators, output, operands;
        auto isMarked = [](const std::string& s) { return !s.empty() && s[0] == kOperatorMark; };
        LexState lex(text.c_str(), line);
        // Refuses a two-operand operator at the start, after "(" or after another operator; ! may
        // stand there. Two values in a row pass here and are caught by the final count.
        bool expectOperand = true;
        for (Next(lex); lex.kind != TokenKind::End; Next(lex)) {
            if (IsPunct(lex, '(')) {
                PushBounded(operators, std::string(1, kOperatorMark) + "(");
                expectOperand = true;
            } else if (IsPunct(lex, ')')) {
                for (;;) {
                    if (operators.empty()) Fail(line, unrecognized);
                    std::string top = std::move(operators.back());
                    operators.pop_back();
                    if (top == std::string(1, kOperatorMark) + "(") break;
                    PushBounded(output, std::move(top));
                }
                expectOperand = false;
            } else if (lex.kind == TokenKind::Operator) {
                const int precedence = OperatorPrecedence(lex.text);
                if (expectOperand && precedence != 20) Fail(line, unrecognized);
                // Only a tighter operator is released, so equal ones stay and group from the
                // right: a = b = c becomes a = (b = c). In a < b = c, the < is released first,
                // giving (a < b) = c.
                while (!operators.empty() && operators.back() != std::string(1, kOperatorMark) + "(" &&
                       OperatorPrecedence(std::string_view(operators.back()).substr(1)) > precedence) {
                    PushBounded(output, std::move(operators.back()));
                    operators.pop_back();
                }
                PushBounded(operators, kOperatorMark + lex.text);
                expectOperand = true;
            } else {
                PushBounded(output, lex.text);
                expectOperand = false;
            }
        }
        while (!operators.empty()) {
            // An unclosed "(" is reported rather than tested as a value.
            if (operators.back() == std::string(1, kOperatorMark) + "(") Fail(line, unrecognized);
            PushBounded(output, std::move(operators.back()));
            operators.pop_back();
        }

        int k = 0;
        for (std::string& entry : output) {
            if (!isMarked(entry)) {
                PushBounded(operands, std::move(entry));
                continue;
            }
            std::string op = entry.substr(1);
            if (OperatorPrecedence(op) == 20) {
                if (operands.empty()) Fail(line, unrecognized);
                std::string x = std::move(operands.back());
                operands.pop_back();
                Emit("eval", {op, std::move(x)}, line);
            } else {
                if (operands.size() < 2) Fail(line, unrecognized);
                std::string b = std::move(operands.back());
                operands.pop_back();
                std::string a = std::move(operands.back());
                operands.pop_back();
                Emit("eval", {std::move(a), op, std::move(b)}, line);
            }
            const std::string temporary = "expr?" + std::to_string(k++);
            Emit("_assignresult_", {temporary}, line);
            // The result goes on as a reference to its temporary: for a < b = c, eval(a, <, b) is
            // stored in expr?0, and the next is eval(%expr?0%, =, c).
            PushBounded(operands, "%" + temporary + "%");
        }
        // An empty condition leaves no value and a missing operator, as in a b, leaves two; both
        // stop here.
        if (operands.size() != 1) Fail(line, unrecognized);
        // A lone value needs a record to reach the result register. Otherwise the last eval has
        // already left its value there, so the store into its temporary, the last record added, is
        // taken back.
        if (k == 0)
            Emit("_setresult_", {operands[0]}, line);
        else
            program_.instructions.pop_back();
    }

    Run& run_;
    CompilerState& state_;
    Program& program_;
    const std::string* file_;
};

}  // namespace

// Blocks still open at the end of the text are not checked here; callers compare the stack in the
// run's state with what it held before. The text must stay in place during the call, as the lexer
// points into it.
void CompileStatements(Run& run, const char* text, const std::string* file, int firstLine) {
    StatementCompiler(run, file).CompileAll(LexState(text, firstLine));
}

}  // namespace pelk
