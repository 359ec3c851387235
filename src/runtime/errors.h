#pragma once
// The error state's reporters and the end-of-run report.
#include <string>
#include <string_view>

namespace pelk {

class Run;
class RunContext;
struct Instruction;

// format with arg put in place of its first "%s".
std::string FormatMessage(std::string_view format, std::string_view arg);

// Recorded failure: 1 when code is non-zero and the error mode is on, else 0.
int ReportFailure(Run& run, int code, const std::string_view* message, const Instruction& ins);
int SetErrorCode(Run& run, int code);
int SyntaxError(Run& run, std::string_view format, std::string_view arg, const Instruction& ins);
int RuntimeError(Run& run, std::string_view format, std::string_view arg, const Instruction& ins);
// Adds a line to the error text that says what to fix; the report's own text stays as it is. Returns
// code, so a handler ends with return AddHint(run, call.SyntaxError(...), hint). An empty hint adds
// nothing.
int AddHint(RunContext& run, int code, std::string_view hint);

// Stores the system's text for code in the error state and returns it.
const std::string& SystemErrorText(RunContext& run, int code);

// Title of the report box for a termination code.
const char* SeverityTitle(int code);

// What decides whether an end-of-run box can reach a person.
struct BoxAudience {
    bool display = false;              // DISPLAY or WAYLAND_DISPLAY is set
    bool controllingTerminal = false;  // started from a shell or a terminal emulator
    bool stderrTaken = false;          // standard error is a terminal, a pipe, a socket or a file
    bool boxesOff = false;             // PELK_NO_MESSAGE_BOX is set
};
// The process's own: its environment, terminal and standard error.
BoxAudience ProcessBoxAudience();
// A box only where a person launched the program from the desktop; a run whose report something
// else takes (a terminal, a log, a consumer, a journal) is unattended and must never wait on a box.
bool PersonCanSeeBox(const BoxAudience& audience);

// The end of a run: shows the error text for error codes, then the end line (after a normal end only
// with --verbose). Writes to standard error and to the debugger; an error is also shown in a box when
// the audience can see it (boxTitle: the title when it is not the severity's).
void ReportTermination(Run& run, int code, const char* boxTitle = nullptr);
void ReportTermination(Run& run, int code, const char* boxTitle, const BoxAudience& audience);

// The end-of-run box: text under title with the error icon; returns once the user closed it. The
// runtime knows no window code, so the input dialogs module offers the box when it starts.
using ReportBoxFn = void (*)(RunContext& run, const std::string& title, const std::string& text);
void SetReportBox(ReportBoxFn box);
// The fatal-exception text for the current instruction (an exception that carried no message).
std::string FatalExceptionText(const Run& run);

}  // namespace pelk
