/*
 * Keeps the run's error state and reports how a run ended. The reporters write a code or a located
 * message into run.error and return the status that tells the interpreter whether to go on. When
 * the run is over, ReportTermination reads that text back and sends it to the debugger, to
 * standard error and, if a person is likely to see it, to a box. The box function is the one piece
 * of state shared by the whole process; the rest belongs to the run.
 */
#include "runtime/errors.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include "platform/environment.h"
#include "platform/sys_error.h"
#include "platform/terminal.h"
#include "runtime/debug_hooks.h"
#include "runtime/run.h"

namespace pelk {

namespace {

std::string Location(const Instruction& ins) {
    std::string text = "'";
    text += ins.Name();
    text += "' (";
    text += ins.file ? *ins.file : std::string("<None>");
    text += " line ";
    text += std::to_string(ins.line);
    text += ")";
    return text;
}

// Joins text and line end first, so both go out in one WriteStream call.
void WriteStderrLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    WriteStream(STDERR_FILENO, line);
}

}  // namespace

// arg is inserted as it stands and not searched again, so a %s inside it is harmless; a second %s
// in format also stays: "%s near %s" with x gives "x near %s".
std::string FormatMessage(std::string_view format, std::string_view arg) {
    size_t at = format.find("%s");
    if (at == std::string_view::npos) return std::string(format);
    std::string out(format.substr(0, at));
    out += arg;
    out += format.substr(at + 2);
    return out;
}

// The code is recorded in either mode; the mode only decides whether the run stops with
// kProgramError. Code 0 clears the old text, and a null message leaves just the code and the
// location.
int ReportFailure(Run& run, int code, const std::string_view* message, const Instruction& ins) {
    run.error.code = code;
    if (code == 0) {
        run.error.text.clear();
        return 0;
    }
    // Built apart from run.error.text, so message may be a view of the old text until the move.
    std::string text = "Error " + std::to_string(code) + " in " + Location(ins) + ".";
    if (message) {
        text += ' ';
        text += *message;
    }
    run.error.text = std::move(text);
    return run.error.mode ? kProgramError : kContinue;
}

// Unlike ReportFailure, returns 0 for any code, even with the error mode on.
int SetErrorCode(Run& run, int code) {
    run.error.text.clear();
    run.error.code = code;
    return 0;
}

// Ignores the error mode and leaves run.error.code as it was; RuntimeError does the same with its
// own status.
int SyntaxError(Run& run, std::string_view format, std::string_view arg, const Instruction& ins) {
    run.error.text = "Error in " + Location(ins) + ". " + FormatMessage(format, arg);
    return kSyntaxError;
}

int RuntimeError(Run& run, std::string_view format, std::string_view arg, const Instruction& ins) {
    run.error.text = "Error in " + Location(ins) + ". " + FormatMessage(format, arg);
    return kRuntimeError;
}

// Must run after the report, since the reporters overwrite the text. A report passed as the code
// argument meets this: it is evaluated before this body starts.
int AddHint(RunContext& run, int code, std::string_view hint) {
    if (!hint.empty()) {
        run.error.text += '\n';
        run.error.text += hint;
    }
    return code;
}

// The reference is to the run's own string, so the next call for the same run changes what it
// shows.
const std::string& SystemErrorText(RunContext& run, int code) {
    run.error.systemText = SystemErrorMessage(code);
    return run.error.systemText;
}

const char* SeverityTitle(int code) {
    switch (code) {
        case kProgramError: return "Program Error";
        case kCompileError: return "Compile Error";
        case kSyntaxError: return "Syntax Error";
        case kRuntimeError: return "Run-Time Error";
        default: return "Error";
    }
}

namespace {

// Process-wide: the module that offers the box is linked into the engine once.
std::atomic<ReportBoxFn> reportBox{nullptr};

}  // namespace

// Replaces the previous box; null switches boxes off, as ReportTermination tests the pointer
// before calling it.
void SetReportBox(ReportBoxFn box) { reportBox.store(box); }

BoxAudience ProcessBoxAudience() {
    auto set = [](const char* name) {
        const std::optional<std::string> value = GetEnvironmentVariable(name);
        // A variable set to an empty string counts as not set, but any other value counts:
        // PELK_NO_MESSAGE_BOX=0 still turns boxes off.
        return value && !value->empty();
    };
    BoxAudience audience;
    audience.display = set("DISPLAY") || set("WAYLAND_DISPLAY");
    audience.boxesOff = set("PELK_NO_MESSAGE_BOX");
    audience.controllingTerminal = HasControllingTerminal();
    audience.stderrTaken = IsTerminal(2) || IsPipeOrFile(2);
    return audience;
}

bool PersonCanSeeBox(const BoxAudience& audience) {
    return audience.display && !audience.boxesOff && !audience.controllingTerminal && !audience.stderrTaken;
}

void ReportTermination(Run& run, int code, const char* boxTitle) {
    ReportTermination(run, code, boxTitle, ProcessBoxAudience());
}

void ReportTermination(Run& run, int code, const char* boxTitle, const BoxAudience& audience) {
    const std::string script = ProgramName(run.startup);
    std::string endLine;
    if (code == kNormalEnd) {
        endLine = script + " terminated normally.";
    } else if (code == kAborted) {
        endLine = script + " aborted.";
    } else {
        // The text goes to the debugger and standard error before the box, which holds up the
        // run's end until it is closed; the end line follows after that.
        if (run.debugger) run.debugger->Status(run.error.text);
        WriteStderrLine(run.error.text);
        ReportBoxFn box = reportBox.load();
        if (box && !run.error.quiet && PersonCanSeeBox(audience))
            box(run, boxTitle ? boxTitle : SeverityTitle(code), run.error.text);
        endLine = script + " terminated abnormally.";
    }
    if (run.debugger) run.debugger->Status(endLine);
    // A normal end is silent (cron mail, pipelines taking 2>&1), unless asked for with --verbose.
    if (code != kNormalEnd || run.startup.verbose) WriteStderrLine(endLine);
}

std::string FatalExceptionText(const Run& run) {
    const auto& instructions = run.program.instructions;
    // current can lie outside the program, and indexing with it would then be undefined, so the
    // text names only the program.
    if (run.current < 0 || run.current >= static_cast<int>(instructions.size())) {
        return "Error in '" + ProgramName(run.startup) + "'. Instruction out of range!";
    }
    const Instruction& ins = instructions[run.current];
    std::string text = "Fatal exception (";
    text += ins.file ? *ins.file : std::string("<None>");
    text += " line " + std::to_string(ins.line) + ") in function:\n\n";
    text += ins.Name();
    text += '(';
    // Instructions flagged kSecretArguments show "..." for each argument, so their values stay out
    // of the report though their number can be seen. Other arguments are cut to 32 characters.
    const bool secret = ins.entry && (ins.entry->flags & kSecretArguments);
    for (int i = 0; i < ins.argc; ++i) {
        if (i) text += ',';
        text += secret ? std::string_view("...") : std::string_view(ins.args[i]).substr(0, 32);
    }
    text += ')';
    return text;
}

}  // namespace pelk
