#pragma once
// The error state's reporters and the end-of-run report.
#include <string>
#include <string_view>

namespace pelk {

class Run;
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
int AddHint(Run& run, int code, std::string_view hint);

// Stores the system's text for code in the error state and returns it.
const std::string& SystemErrorText(Run& run, int code);

// Title of the report box for a termination code.
const char* SeverityTitle(int code);

// The end of a run: shows the error text for error codes, then the end line. Writes to standard error
// and to the debugger; an error is also shown in a box where a person can see it (boxTitle: the title
// when it is not the severity's).
void ReportTermination(Run& run, int code, const char* boxTitle = nullptr);

// The end-of-run box: text under title with the error icon; returns once the user closed it. The
// runtime knows no window code, so the input dialogs module offers the box when it starts.
using ReportBoxFn = void (*)(Run& run, const std::string& title, const std::string& text);
void SetReportBox(ReportBoxFn box);
// The fatal-exception text for the current instruction (an exception that carried no message).
std::string FatalExceptionText(const Run& run);

}  // namespace pelk
