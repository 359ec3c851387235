#pragma once
// Outside processes: starting programs (never through a shell), watching and ending them, and what
// /proc tells about any process. Every child is reaped by a process-wide reaper, so none is ever left
// a zombie, and its exit status is kept in its record.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class Event;

// A process known by a pidfd: a child started here, or any process opened by its id.
class ProcessRecord {
  public:
    ProcessRecord(pid_t pid, int pidfd, bool child) : pid_(pid), pidfd_(pidfd), child_(child) {}
    ~ProcessRecord();
    ProcessRecord(const ProcessRecord&) = delete;
    ProcessRecord& operator=(const ProcessRecord&) = delete;

    pid_t Pid() const { return pid_; }
    int Fd() const { return pidfd_; }
    bool IsChild() const { return child_; }
    // Whether the process has ended; a child is reaped on the way.
    bool Ended();
    // Waits until the process ends or abort is set; true when it ended.
    bool Wait(const Event& abort);
    // The exit code of an ended child: its exit status, or 128 + the signal that ended it.
    int ExitCode();
    // SIGKILL through the pidfd (never a recycled id); 0 or errno.
    int Kill();

  private:
    bool TryReap();
    pid_t pid_;
    int pidfd_;
    bool child_;
    std::mutex lock_;
    bool reaped_ = false;
    int exitCode_ = 0;
};

// The account a program runs under (process.runas).
struct UserAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name, home, shell;
};
// Looks the user up in the system's account database; 0 or errno (ENOENT when there is no such user).
int FindUserAccount(const std::string& name, UserAccount& out);

struct SpawnRequest {
    std::vector<std::string> argv;      // argv[0] names the program; without '/' it is searched in PATH
    std::string directory;              // empty: the current directory
    std::vector<std::string> env;       // the child's whole environment
    const UserAccount* user = nullptr;  // switch to this account first (needs root)
    bool quietOutput = false;           // standard output and error go to /dev/null
};

// Starts the program with the caller's descriptors 0 to 2 and no other; 0 or errno. A caller that only
// starts it may drop the record: the reaper still collects the child.
int SpawnProcess(const SpawnRequest& request, std::shared_ptr<ProcessRecord>& out);

// Starts the program and waits for its end or for abort. 0 with the exit code; ECANCELED when abort
// ended the wait (the child is killed); or the errno that kept it from starting. With output, the child
// reads /dev/null and its standard output and error are collected there (the first 64 KiB; the rest is
// read and dropped, so the child never blocks on a full pipe).
int RunProgram(const SpawnRequest& request, Event& abort, int& exitCode, std::string* output = nullptr);

// One standard stream of a program run by ExecProgram.
struct ExecStream {
    enum class Kind { Inherit, Discard, Capture, Descriptor };
    Kind kind = Kind::Inherit;
    int fd = -1;  // Descriptor: the open file the stream goes to (the caller keeps and closes it)
};

struct ExecRequest {
    SpawnRequest spawn;
    ExecStream output, error;    // Capture: the bytes reach onOutput with the stream's number, 1 or 2
    bool errorToOutput = false;  // standard error goes where standard output goes, in the same order
    int inputFd = -1;            // a file standard input reads; otherwise inputText (empty: /dev/null)
    std::string_view inputText;
    int64_t timeoutMs = -1;  // -1: no limit
    std::function<void(int stream, std::string_view bytes)> onOutput;
};

enum class ExecEnd { Exited, TimedOut, Aborted };

// Runs the program in a process group of its own until it ends, its time-out passes or abort is set;
// at a time-out or abort the whole group is killed. Input is written and both outputs are read
// together, so no pipe ever fills up and blocks the child. Once the program has ended, what is left in
// the pipes is read and the run ends, even when a program it started still holds them open. 0 with the
// end (and the exit code after Exited), or the errno that kept the program from starting.
int ExecProgram(const ExecRequest& request, Event& abort, ExecEnd& end, int& exitCode);

// Whether a program can be started by that name: an executable file, or a name found in the engine's
// PATH.
bool FindProgram(const std::string& name, std::string* fullPath = nullptr);
// The full path of a program in the system's own program directories (never PATH), or empty: for
// helpers that act for the engine.
std::string FindSystemProgram(const std::string& name);

// Opens any process by id (ids below 1 never name one); 0 or errno.
int OpenProcessById(pid_t pid, std::shared_ptr<ProcessRecord>& out);

// Queries by process id; each returns 0 or errno (ESRCH: no such process).
int ProcessStatus(pid_t pid, bool& running);
// This process's id.
int CurrentProcessId();
int KillProcessById(pid_t pid);
int ProcessExecutablePath(pid_t pid, std::string& path);
int GetProcessAffinity(pid_t pid, uint64_t& mask);
int SetProcessAffinity(pid_t pid, uint64_t mask);  // every thread of the process

// The user's running applications: name (the command name), title (the command line) and id.
struct ApplicationEntry {
    std::string name, title;
    pid_t pid;
};
std::vector<ApplicationEntry> ListApplications();

// Checks the password of the account with the system's authentication (PAM service "pelk");
// 0, or an errno-style code with the authenticator's message.
int AuthenticateUser(const std::string& user, const std::string& password, std::string& message);

bool RunningAsRoot();

}  // namespace pelk
