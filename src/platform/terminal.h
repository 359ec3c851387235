#pragma once
// The process's terminal: reading lines and keys from a descriptor, and the break signals (Ctrl+C,
// the terminal's hang-up, SIGTERM) handled on a thread of their own.
#include <functional>
#include <string>
#include <string_view>

namespace pelk {

class Event;

bool IsTerminal(int fd);
// The process has a controlling terminal (it was started from a shell or a terminal emulator).
bool HasControllingTerminal();
// fd is a pipe, a socket or a regular file: a program, a log or a journal takes what is written to it.
bool IsPipeOrFile(int fd);

// The whole text to fd; 0 or errno.
int WriteStream(int fd, std::string_view text);

enum class StreamOpen { ExistingReadWrite, CreateReadWrite };
// Opens path (the terminal when path is empty) and makes it standard descriptor stdFd (0 to 2),
// inheritable by children; on failure nothing changes. 0 or errno.
int ReplaceStandardStream(int stdFd, const std::string& path, StreamOpen mode);
// A close-on-exec copy of fd, or -1 when fd is not open.
int SaveStream(int fd);
// Puts the saved copy back as stdFd; the copy stays open.
void RestoreStream(int saved, int stdFd);
void CloseStream(int fd);
// A pipe whose ends are close-on-exec, so that a standard stream can be made its write end and read
// by the process itself. 0 or errno.
int OpenStreamPipe(int& readEnd, int& writeEnd);

// Ends the process at once, without clean-ups.
[[noreturn]] void EndProcessNow(int status);
// Opens the controlling terminal (/dev/tty) with the given open flags; -1 with errno when there is none.
int OpenTerminal(int flags);

enum class ReadStatus { Data, End, Aborted };

// One line of at most max bytes, without its end (cut at the first CR or LF). A terminal gives one
// line per read; from a pipe or file the bytes after the line stay for the next read.
ReadStatus ReadTerminalLine(int fd, const Event& abort, size_t max, std::string& line);
// One byte; a terminal is switched out of line and echo mode for it and always restored.
ReadStatus ReadTerminalKey(int fd, const Event& abort, char& key);

enum class BreakSignal { Interrupt, HangUp, Terminate };
using BreakHandler = std::function<void(BreakSignal)>;

// Installs the signal handlers on first use and sets who handles the signals; with no handler a
// signal has its default effect (the process ends).
void SetBreakHandler(BreakHandler handler);
// Waits until every break signal raised before the call has been handled.
void FlushBreakSignals();

}  // namespace pelk
