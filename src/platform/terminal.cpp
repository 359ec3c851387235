#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/event.h"
#include "platform/system_calls.h"

namespace pelk {

namespace {

// Waits until fd is readable or abort is set.
bool WaitReadable(int fd, const Event& abort) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {abort.Fd(), POLLIN, 0}};
        int n = Sys().Poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // Abort is tested first, so it wins when input is ready as well. Any event on fd counts as
        // readable, including a hang-up, so that the read that follows can report the end.
        if (n < 0 || p[1].revents) return false;
        if (p[0].revents) return true;
    }
}

ssize_t ReadSome(int fd, char* buffer, size_t size) {
    ssize_t n;
    do n = Sys().Read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// The break signals reach the handler through a pipe: the signal handler only writes the signal's
// number, which is all it may safely do; the thread applies the rules.
class BreakSignals {
  public:
    static BreakSignals& Get() {
        static BreakSignals* signals = new BreakSignals;  // the thread serves it until the process ends
        return *signals;
    }
    void SetHandler(BreakHandler handler) {
        std::lock_guard<std::mutex> hold(lock_);
        handler_ = std::move(handler);
    }
    void Flush() {
        std::unique_lock<std::mutex> hold(lock_);
        uint64_t ticket = ++flushRequested_;
        hold.unlock();
        // No signal has number 0, so this byte cannot be mistaken for one. The pipe keeps its
        // order: when the thread reads the marker, it has dealt with the signals written before
        // it.
        unsigned char marker = 0;
        while (Sys().Write(pipe_[1], &marker, 1) < 0 && errno == EINTR) {
        }
        hold.lock();
        flushed_.wait(hold, [&] { return flushDone_ >= ticket; });
    }

  private:
    BreakSignals() {
        if (Sys().Pipe2(pipe_, O_CLOEXEC) != 0) return;
        // Only the write end is non-blocking, so the signal handler cannot hang on a full pipe,
        // while the thread still sleeps in its read.
        Sys().Fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
        // Set before sigaction, because a signal may arrive as soon as the handlers are installed.
        writeFd_ = pipe_[1];
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int s : {SIGINT, SIGHUP, SIGTERM}) sigaction(s, &action, nullptr);
        std::thread([this] { Loop(); }).detach();
    }
    static void OnSignal(int sig) {
        // The handler may interrupt code that is about to look at errno, so its value is put back.
        int saved = errno;
        unsigned char byte = static_cast<unsigned char>(sig);
        ssize_t ignored = Sys().Write(writeFd_, &byte, 1);
        (void)ignored;
        errno = saved;
    }
    void Loop() {
        unsigned char byte;
        for (;;) {
            if (ReadSome(pipe_[0], reinterpret_cast<char*>(&byte), 1) != 1) continue;
            std::unique_lock<std::mutex> hold(lock_);
            if (byte == 0) {
                ++flushDone_;
                flushed_.notify_all();
                continue;
            }
            if (!handler_) {
                hold.unlock();
                // With the default action back in place, sending the signal again ends the process
                // by that signal, and the parent sees it in the wait status.
                signal(byte, SIG_DFL);
                Sys().Kill(Sys().Getpid(), byte);
                continue;
            }
            // Runs with lock_ held: SetHandler cannot return while the old handler is still
            // running, and a handler that called SetBreakHandler or FlushBreakSignals would block
            // itself.
            handler_(byte == SIGINT ? BreakSignal::Interrupt
                                    : (byte == SIGHUP ? BreakSignal::HangUp : BreakSignal::Terminate));
        }
    }
    static inline int writeFd_ = -1;
    int pipe_[2] = {-1, -1};
    std::mutex lock_;
    std::condition_variable flushed_;
    uint64_t flushRequested_ = 0, flushDone_ = 0;
    BreakHandler handler_;
};

}  // namespace

bool IsTerminal(int fd) {
    return isatty(fd) == 1;
}

bool HasControllingTerminal() {
    int fd = OpenTerminal(O_RDONLY);
    if (fd < 0) return false;
    Sys().Close(fd);
    return true;
}

bool IsPipeOrFile(int fd) {
    struct stat st;
    if (Sys().Fstat(fd, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode);
}

int OpenTerminal(int flags) {
    return Sys().Open("/dev/tty", flags | O_CLOEXEC | O_NOCTTY);
}

int WriteStream(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = Sys().Write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that makes no progress would otherwise repeat forever.
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int ReplaceStandardStream(int stdFd, const std::string& path, StreamOpen mode) {
    const int extra = mode == StreamOpen::CreateReadWrite ? O_CREAT | O_TRUNC : 0;
    int fd;
    if (path.empty()) {
        fd = OpenTerminal(O_RDWR);
    } else {
        fd = Sys().Open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | extra, 0666);
        // A file the user may only read (or only write) still serves the one direction it is used in.
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
            fd = Sys().Open(path.c_str(), (stdFd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC | O_NOCTTY | extra,
                            0666);
    }
    if (fd < 0) return errno;
    int rc = Sys().Dup2(fd, stdFd) < 0 ? errno : 0;
    Sys().Close(fd);
    return rc;
}

int SaveStream(int fd) {
    // The lowest number allowed is 3, so the copy cannot take the place of a standard descriptor
    // that happens to be closed.
    return Sys().Fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void RestoreStream(int saved, int stdFd) {
    if (saved >= 0) Sys().Dup2(saved, stdFd);
}

void CloseStream(int fd) {
    if (fd >= 0) Sys().Close(fd);
}

int OpenStreamPipe(int& readEnd, int& writeEnd) {
    int fds[2];
    if (Sys().Pipe2(fds, O_CLOEXEC) != 0) return errno;
    readEnd = fds[0];
    writeEnd = fds[1];
    return 0;
}

void EndProcessNow(int status) {
    _exit(status);
}

ReadStatus ReadTerminalLine(int fd, const Event& abort, size_t max, std::string& line) {
    line.clear();
    if (IsTerminal(fd)) {
        std::string buffer(max, '\0');
        if (!WaitReadable(fd, abort)) return ReadStatus::Aborted;
        ssize_t n = ReadSome(fd, buffer.data(), max);
        if (n <= 0) return ReadStatus::End;
        buffer.resize(static_cast<size_t>(n));
        line = buffer.substr(0, buffer.find_first_of("\r\n"));
        return ReadStatus::Data;
    }
    // Byte by byte, so that what follows the line is left for the next reader.
    bool any = false;
    while (line.size() < max) {
        if (!WaitReadable(fd, abort)) return ReadStatus::Aborted;
        char c;
        if (ReadSome(fd, &c, 1) != 1) break;
        any = true;
        if (c == '\n') break;
        line += c;
    }
    // From "ab\rcd\n" the caller gets "ab", although the input is consumed through the LF. An
    // empty line gives Data with an empty text; End means that not even one byte came.
    size_t cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    return any ? ReadStatus::Data : ReadStatus::End;
}

ReadStatus ReadTerminalKey(int fd, const Event& abort, char& key) {
    termios saved;
    const bool terminal = tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);
    }
    ReadStatus status = ReadStatus::Aborted;
    if (WaitReadable(fd, abort)) status = ReadSome(fd, &key, 1) == 1 ? ReadStatus::Data : ReadStatus::End;
    // Reached after data, end and abort alike, so the terminal does not stay without echo.
    if (terminal) tcsetattr(fd, TCSANOW, &saved);
    return status;
}

void SetBreakHandler(BreakHandler handler) {
    BreakSignals::Get().SetHandler(std::move(handler));
}

void FlushBreakSignals() {
    BreakSignals::Get().Flush();
}

}  // namespace pelk
