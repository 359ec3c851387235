/*
 * Starts child processes, follows them to their end, and inspects or changes other processes by
 * id. SpawnProcess, RunProgram and ExecProgram share StartChild, which finds the program, spawns
 * it and wraps it in a ProcessRecord owning its pidfd. The same record goes to the Reaper thread,
 * so a child is collected even when its caller drops the record. Caller and reaper meet in
 * ProcessRecord::Ended: whichever sees the end first stores the exit code under the record's lock,
 * and the other finds it there. Failures with a reason come back as errno values.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/event.h"
#include "platform/machine.h"
#include "platform/system_calls.h"

namespace pelk {

namespace {

constexpr unsigned kCloseRangeCloexec = 4;  // CLOSE_RANGE_CLOEXEC

// A pidfd stays tied to one process, so a signal sent through it cannot hit a later process that
// was given the same number.
int PidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSignal(int pidfd, int sig) {
    return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0 ? 0 : errno;
}

// The reaper: one thread that polls every live child's pidfd and reaps it when it ends.
class Reaper {
  public:
    static Reaper& Get() {
        static Reaper* reaper = new Reaper;  // lives as long as the process; its thread never ends
        return *reaper;
    }
    // The child is listed before the wake-up. Without the wake-up the loop would sleep on its old
    // set of descriptors, as its poll has no time limit.
    void Add(std::shared_ptr<ProcessRecord> child) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            children_.push_back(std::move(child));
        }
        wake_.Set();
    }

  private:
    // The members are initialised before this body runs, so the thread may use them at once.
    Reaper() {
        std::thread([this] { Loop(); }).detach();
    }
    // Each round drops the children that have ended, then sleeps until a pidfd becomes readable or
    // Add wakes it. The poll only reports an end; the reaping is done by Ended at the start of the
    // next round.
    void Loop() {
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<ProcessRecord>> watched;
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                // Ended takes the record's own lock while lock_ is held. Code holding a record's
                // lock must therefore not call Add, or the two threads could block each other.
                std::erase_if(children_, [](const std::shared_ptr<ProcessRecord>& c) { return c->Ended(); });
                // The copy shares ownership, which keeps each pidfd open during the poll, while
                // lock_ is free for Add.
                watched = children_;
            }
            fds.assign(1, pollfd{wake_.Fd(), POLLIN, 0});
            for (const auto& c : watched) fds.push_back(pollfd{c->Fd(), POLLIN, 0});
            if (Sys().Poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) continue;
            // An event left set would make the next poll return at once, and the loop would spin.
            if (fds[0].revents) wake_.TryConsume();
        }
    }
    std::mutex lock_;
    std::vector<std::shared_ptr<ProcessRecord>> children_;
    Event wake_{Event::Reset::Auto};
};

constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
// RunProgram keeps at most this many bytes; CollectOutput reads and drops the rest.
constexpr size_t kMaxCapturedOutput = 65536;

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return Sys().Stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file type is checked too, because a directory passes X_OK when it may be entered.
bool IsExecutableFile(const std::string& path) {
    return IsRegularFile(path) && Sys().Access(AT_FDCWD, path.c_str(), X_OK) == 0;
}

// Finds the program: a name with a '/' is taken as it is; any other is searched in the list (empty
// entries are skipped: the current directory is never searched by accident).
int ResolveProgram(const std::string& name, const std::string& search, std::string& path) {
    if (name.empty()) return ENOENT;
    if (name.find('/') != std::string::npos) {
        path = name;
        return 0;
    }
    // A file found without execute permission changes the answer to EACCES, but the search goes
    // on. With "/a:/b", an executable /b/x still wins over a plain /a/x.
    int error = ENOENT;
    size_t start = 0;
    // "/a::/b" gives the ranges 0-2, 3-3 and 4-6; the middle one is empty and is skipped.
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        if (end > start) {
            std::string candidate = search.substr(start, end - start) + "/" + name;
            if (IsRegularFile(candidate)) {
                if (Sys().Access(AT_FDCWD, candidate.c_str(), X_OK) == 0) {
                    path = candidate;
                    return 0;
                }
                error = EACCES;
            }
        }
        start = end + 1;
    }
    return error;
}

// The search uses the PATH the child will get, not the engine's own. When the list holds several
// PATH entries, the last one counts.
std::string SearchPathOf(const std::vector<std::string>& env) {
    std::string search = kDefaultSearchPath;
    for (const std::string& e : env)
        if (e.compare(0, 5, "PATH=") == 0) search = e.substr(5);
    return search;
}

// What the child's descriptors 0 to 2 become; -1 keeps the engine's own. nullInput: /dev/null on 0.
// ownGroup: the child leads a process group of its own, so a time-out ends what it started too.
struct ChildStdio {
    int output = -1;
    int error = -1;
    int input = -1;
    bool nullInput = false;
    bool ownGroup = false;
};

// The pointers borrow the strings' own memory, so texts must stay alive and unchanged until the
// spawn or exec is done. The closing null marks the end of the list.
std::vector<char*> CVector(const std::vector<std::string>& texts) {
    std::vector<char*> v;
    for (const std::string& t : texts) v.push_back(const_cast<char*>(t.c_str()));
    v.push_back(nullptr);
    return v;
}

// The file actions run in the child in the order they are added here.
int SpawnPlain(const SpawnRequest& request, const std::string& path, ChildStdio io, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (io.nullInput) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (io.input >= 0) posix_spawn_file_actions_adddup2(&actions, io.input, STDIN_FILENO);
    // dup2 leaves the copy without the close-on-exec flag, so it survives the exec even when its
    // source does not.
    if (io.output >= 0) posix_spawn_file_actions_adddup2(&actions, io.output, STDOUT_FILENO);
    if (io.error >= 0) posix_spawn_file_actions_adddup2(&actions, io.error, STDERR_FILENO);
    // A program path that is relative is then looked up from this directory, since the exec comes
    // after the change.
    if (!request.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());
    // This follows the dup2 actions because their sources are usually numbered 3 or higher and
    // must still be open when copied.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The action of these two signals cannot be changed, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // An exec keeps the signal mask, so without this the child would start with whatever the
    // calling thread had blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);  // the engine ignores SIGPIPE; its children must not
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (io.ownGroup) {
        // Group 0 stands for the child's own pid, which makes it the leader of a new group.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
    std::vector<char*> argv = CVector(request.argv), envp = CVector(request.env);
    int rc = Sys().Spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// With a user switch posix_spawn is not enough: fork, and in the child only async-signal-safe calls
// up to execve; an exec failure comes back through a close-on-exec pipe.
int SpawnAsUser(const SpawnRequest& request, const std::string& path, ChildStdio io, pid_t& pid) {
    const UserAccount& user = *request.user;
    // Both lists are built before the fork. Afterwards the child must not allocate, as another
    // thread may have held the allocator's lock at that moment.
    std::vector<char*> argv = CVector(request.argv), envp = CVector(request.env);
    int errorPipe[2];
    // A successful execve closes the write end, so the parent reads 0 bytes; a failure sends one
    // int with the error.
    if (Sys().Pipe2(errorPipe, O_CLOEXEC) != 0) return errno;
    sigset_t all, old;
    sigfillset(&all);
    // With every signal blocked across the fork, no handler of the engine can run in the child
    // before the loop below resets them.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = fork();
    if (pid == 0) {
        // The child makes its calls directly: a replaced SystemCalls is not async-signal-safe.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // The calls for SIGKILL and SIGSTOP fail, which changes nothing, so the results are
        // ignored.
        for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        // The first failure is kept here and makes each later step be skipped, so the parent
        // learns the original cause.
        int err = 0;
        if ((io.output >= 0 && dup2(io.output, STDOUT_FILENO) < 0) ||
            (io.error >= 0 && dup2(io.error, STDERR_FILENO) < 0) ||
            (io.input >= 0 && dup2(io.input, STDIN_FILENO) < 0))
            err = errno;
        if (!err && io.ownGroup && setpgid(0, 0) != 0) err = errno;
        if (!err && io.nullInput) {
            int in = open("/dev/null", O_RDONLY);
            if (in < 0 || dup2(in, STDIN_FILENO) < 0) err = errno;
        }
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (!err && (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 ||
                     setuid(user.uid) != 0))
            err = errno;
        // The change comes after the user switch, so the directory must be open to that user.
        if (!err && !request.directory.empty() && chdir(request.directory.c_str()) != 0) err = errno;
        if (!err) {
            // The descriptors are marked rather than closed, because errorPipe[1] is still needed
            // to report a failed execve.
            syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            execve(path.c_str(), argv.data(), envp.data());
            err = errno;
        }
        ssize_t ignored = write(errorPipe[1], &err, sizeof err);
        (void)ignored;
        // _exit skips the exit handlers and the flushing of stdio buffers, both of which belong to
        // the parent.
        _exit(127);
    }
    // errno is saved before the calls below can overwrite it.
    int forkError = pid < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The parent's own write end has to go first, or the read below would never see the end of the
    // pipe.
    Sys().Close(errorPipe[1]);
    int childError = 0;
    if (pid > 0) {
        ssize_t n;
        do n = Sys().Read(errorPipe[0], &childError, sizeof childError);
        while (n < 0 && errno == EINTR);
        // Anything but a whole int means that no error was reported, so the exec went through.
        if (n != sizeof childError) childError = 0;
        // A child that reported an error exits by itself and gets no ProcessRecord, so it is
        // collected here.
        if (childError) Sys().Waitpid(pid, nullptr, 0);
    }
    Sys().Close(errorPipe[0]);
    return forkError ? forkError : childError;
}

std::string ProcDir(pid_t pid) {
    return "/proc/" + std::to_string(pid);
}

// The whole text must be a positive number: "123" passes, while "self", "12a", "0" and "." do not.
// This picks the process entries out of a /proc listing.
bool ParsePid(const char* text, pid_t& pid) {
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, pid);
    return r.ec == std::errc() && r.ptr == end && pid > 0;
}

}  // namespace

ProcessRecord::~ProcessRecord() {
    if (pidfd_ >= 0) Sys().Close(pidfd_);
}

// Ended calls this with lock_ held, so two threads cannot both wait for the same child.
bool ProcessRecord::TryReap() {
    siginfo_t info{};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0) {
        if (errno == EINTR) return false;
        reaped_ = true;  // ECHILD: nobody is left to reap
        exitCode_ = -1;
        return true;
    }
    // With WNOHANG, a child still running gives success and leaves si_pid at the zero set above.
    if (info.si_pid == 0) return false;
    reaped_ = true;
    // An exit with status 3 gives 3; an end by signal 9 gives 128 + 9 = 137, as shells report it.
    exitCode_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
}

bool ProcessRecord::Ended() {
    std::lock_guard<std::mutex> hold(lock_);
    if (reaped_) return true;
    if (child_) return TryReap();
    // Only a parent can wait for a process, so for others a readable pidfd is the sign of the end,
    // and no exit code is learned.
    pollfd p{pidfd_, POLLIN, 0};
    if (Sys().Poll(&p, 1, 0) > 0) reaped_ = true;
    return reaped_;
}

bool ProcessRecord::Wait(const Event& abort) {
    while (!Ended()) {
        pollfd p[2] = {{pidfd_, POLLIN, 0}, {abort.Fd(), POLLIN, 0}};
        // An interrupted poll leaves revents at 0, so the loop simply asks Ended again.
        if (Sys().Poll(p, 2, -1) < 0 && errno != EINTR) return false;
        // When the abort and the child's end arrive together, the end wins: Ended is asked once
        // more before giving up.
        if (p[1].revents) return Ended();
    }
    return true;
}

// The value has a meaning only after Ended or Wait has returned true for a child.
int ProcessRecord::ExitCode() {
    std::lock_guard<std::mutex> hold(lock_);
    return exitCode_;
}

// A process that has already ended counts as killed. If it ends just after the check, the pidfd
// keeps the signal from reaching a stranger.
int ProcessRecord::Kill() {
    if (Ended()) return 0;
    return PidfdSignal(pidfd_, SIGKILL);
}

int FindUserAccount(const std::string& name, UserAccount& out) {
    std::vector<char> buffer(16384);
    passwd pw{}, *found = nullptr;
    int rc = getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found);
    if (rc != 0) return rc;
    // An unknown name is not an error to getpwnam_r: it returns 0 and leaves found null.
    if (!found) return ENOENT;
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
    out.name = pw.pw_name;
    out.home = pw.pw_dir ? pw.pw_dir : "/";
    out.shell = pw.pw_shell ? pw.pw_shell : "/bin/sh";
    int count = 64;
    out.groups.assign(count, 0);
    // When the array is too small the call fails and stores the needed number in count. With 70
    // groups the second try has 70 places instead of 64; if that fails as well, the list ends up
    // empty.
    if (getgrouplist(pw.pw_name, pw.pw_gid, out.groups.data(), &count) < 0) {
        out.groups.assign(count, 0);
        if (getgrouplist(pw.pw_name, pw.pw_gid, out.groups.data(), &count) < 0) count = 0;
    }
    // After a success count is the real number of groups, so the unused places are cut off.
    out.groups.resize(count);
    return 0;
}

namespace {

// Both descriptors in io and the ones behind them stay the caller's; only the /dev/null opened
// here is closed here. out is set only on success.
int StartChild(const SpawnRequest& request, ChildStdio io, std::shared_ptr<ProcessRecord>& out) {
    if (request.argv.empty()) return ENOENT;
    std::string path;
    if (int rc = ResolveProgram(request.argv[0], SearchPathOf(request.env), path)) return rc;
    int quiet = -1;
    // An output chosen by the caller takes precedence over quietOutput. When quiet applies, the
    // error stream is silenced along with the output.
    if (io.output < 0 && request.quietOutput) {
        quiet = Sys().Open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet < 0) return errno;
        io.output = io.error = quiet;
    }
    pid_t pid = 0;
    int rc = request.user ? SpawnAsUser(request, path, io, pid) : SpawnPlain(request, path, io, pid);
    if (quiet >= 0) Sys().Close(quiet);
    if (rc != 0) return rc;
    // The child has not been waited for yet, so its pid cannot have passed to another process.
    int fd = PidfdOpen(pid);
    if (fd < 0) {
        // Without a pidfd the child cannot be watched; wait for it here rather than leave a zombie.
        int error = errno;
        Sys().Kill(pid, SIGKILL);
        Sys().Waitpid(pid, nullptr, 0);
        return error;
    }
    Sys().Fcntl(fd, F_SETFD, FD_CLOEXEC);
    out = std::make_shared<ProcessRecord>(pid, fd, true);
    // From here on the reaper thread may collect the child at any moment, so its exit code must be
    // read from the record and not by another wait.
    Reaper::Get().Add(out);
    return 0;
}

// Reads the pipe to its end (every writer gone); false when abort came first.
bool CollectOutput(int fd, Event& abort, std::string& output) {
    char buffer[4096];
    for (;;) {
        PollFd pipe{fd, POLLIN};
        int woke = WaitAnyWith({&abort}, &pipe, 1, kWaitForever);
        // Index 0 is the abort event, ahead of the pipe.
        if (woke == 0) return false;
        if (woke < 0) continue;
        ssize_t n = Sys().Read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return true;
        // With 65000 bytes already held, room is 536 and the rest of the block is dropped. Reading
        // goes on regardless, since a full pipe would block the child.
        size_t room = kMaxCapturedOutput - std::min(output.size(), kMaxCapturedOutput);
        output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
}

}  // namespace

int SpawnProcess(const SpawnRequest& request, std::shared_ptr<ProcessRecord>& out) {
    return StartChild(request, {}, out);
}

// With output, the child's output and errors are gathered in one pipe and its input is /dev/null.
// Without it, the child keeps the engine's descriptors unless quietOutput is set. exitCode is
// written only when 0 is returned.
int RunProgram(const SpawnRequest& request, Event& abort, int& exitCode, std::string* output) {
    int pipeFds[2] = {-1, -1};
    if (output) {
        output->clear();
        if (Sys().Pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    }
    std::shared_ptr<ProcessRecord> child;
    int rc = StartChild(request, {pipeFds[1], pipeFds[1], -1, output != nullptr}, child);
    // While the parent holds this end the pipe has a writer, and CollectOutput would never see its
    // end.
    if (pipeFds[1] >= 0) Sys().Close(pipeFds[1]);
    bool finished = rc == 0 && (!output || CollectOutput(pipeFds[0], abort, *output));
    if (pipeFds[0] >= 0) Sys().Close(pipeFds[0]);
    if (rc != 0) return rc;
    // Either step can be cut short by abort. The killed child needs no wait here, because the
    // reaper collects it.
    if (!finished || !child->Wait(abort)) {
        child->Kill();
        return ECANCELED;
    }
    exitCode = child->ExitCode();
    return 0;
}

namespace {

// The parent's ends of the pipes of one ExecProgram run, closed whatever happens.
struct ExecPipes {
    // -1 means that there is no pipe or that it has been closed.
    int input = -1, output = -1, error = -1;
    // Holds the child's pipe ends and any /dev/null opened for it. An early return still closes
    // them through the destructor.
    std::vector<int> childEnds;
    ~ExecPipes() {
        for (int fd : {input, output, error})
            if (fd >= 0) Sys().Close(fd);
        CloseChildEnds();
    }
    void CloseChildEnds() {
        for (int fd : childEnds) Sys().Close(fd);
        childEnds.clear();
    }
    // A pipe whose parent end is non-blocking; the child's end goes to childEnd.
    int Open(bool parentWrites, int& parentEnd, int& childEnd) {
        int fds[2];
        if (Sys().Pipe2(fds, O_CLOEXEC) != 0) return errno;
        parentEnd = parentWrites ? fds[1] : fds[0];
        childEnd = parentWrites ? fds[0] : fds[1];
        childEnds.push_back(childEnd);
        // The flag affects the parent's end alone; the child's end is a separate open file and
        // keeps blocking as programs expect.
        Sys().Fcntl(parentEnd, F_SETFL, O_NONBLOCK);
        return 0;
    }
};

// Reads what the pipe holds now; false at its end (every writer gone) or on an error.
bool ReadAvailable(int fd, int stream, const ExecRequest& request) {
    char buffer[65536];
    for (;;) {
        ssize_t n = Sys().Read(fd, buffer, sizeof buffer);
        // One poll can stand for more data than the buffer holds, so reading goes on until the
        // pipe is empty.
        if (n > 0) {
            request.onOutput(stream, std::string_view(buffer, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means empty for now with a writer left, so the pipe stays open; 0 bytes or
        // another error ends it.
        return n < 0 && errno == EAGAIN;
    }
}

// A descriptor that opens is added to owned, which then has the duty to close it.
int OpenNull(int flags, std::vector<int>& owned) {
    int fd = Sys().Open("/dev/null", flags | O_CLOEXEC);
    if (fd >= 0) owned.push_back(fd);
    return fd;
}

// The child's descriptor for one output stream; -1 with error set when it cannot be made.
int ChildOutput(const ExecStream& stream, ExecPipes& pipes, int& parentEnd, int& error) {
    int childEnd = -1;
    error = 0;
    switch (stream.kind) {
        case ExecStream::Kind::Inherit:
            // With error at 0, -1 is not a failure: it tells the spawn to leave the engine's
            // descriptor in place.
            return -1;
        case ExecStream::Kind::Discard:
            childEnd = OpenNull(O_WRONLY, pipes.childEnds);
            if (childEnd < 0) error = errno;
            return childEnd;
        case ExecStream::Kind::Descriptor:
            // The caller's descriptor is not put in childEnds, so it stays open after the run.
            return stream.fd;
        case ExecStream::Kind::Capture:
            error = pipes.Open(false, parentEnd, childEnd);
            return childEnd;
    }
    return -1;
}

}  // namespace

// Sets up the three streams, starts the child, then serves its pipes and watches abort, child and
// deadline in one poll loop. onOutput is called on this thread from inside the loop, so a slow
// callback also delays the time-out.
int ExecProgram(const ExecRequest& request, Event& abort, ExecEnd& end, int& exitCode) {
    ExecPipes pipes;
    ChildStdio io;
    io.ownGroup = true;
    int error = 0;
    io.output = ChildOutput(request.output, pipes, pipes.output, error);
    if (error) return error;
    if (request.errorToOutput) {
        // Both streams share one descriptor here and pipes.error stays -1, so captured errors
        // arrive as stream 1.
        io.error = io.output;
    } else {
        io.error = ChildOutput(request.error, pipes, pipes.error, error);
        if (error) return error;
    }
    if (request.inputFd >= 0) {
        io.input = request.inputFd;
    } else if (request.inputText.empty()) {
        // Without text the child reads from /dev/null and meets the end of its input at once.
        io.nullInput = true;
    } else if (int rc = pipes.Open(true, pipes.input, io.input)) {
        return rc;
    }
    std::shared_ptr<ProcessRecord> child;
    if (int rc = StartChild(request.spawn, io, child)) return rc;
    // With these copies gone, an output pipe ends when its last writer does, and the input pipe
    // reports an error once the child stops reading.
    pipes.CloseChildEnds();

    const uint64_t deadline =
        request.timeoutMs < 0 ? 0 : MonotonicNs() + static_cast<uint64_t>(request.timeoutMs) * 1000000u;
    size_t written = 0;
    bool ended = false;
    end = ExecEnd::Exited;
    while (!ended) {
        // 0 abort, 1 the child, then the pipes still open.
        pollfd fds[5] = {{abort.Fd(), POLLIN, 0}, {child->Fd(), POLLIN, 0}};
        int count = 2;
        // slots[i] points to the field that fds[i] was made from, so closing a pipe can set that
        // field to -1 and the next round leaves it out.
        int* slots[5] = {};
        for (int* fd : {&pipes.input, &pipes.output, &pipes.error}) {
            if (*fd < 0) continue;
            slots[count] = fd;
            fds[count++] = {*fd, static_cast<short>(fd == &pipes.input ? POLLOUT : POLLIN), 0};
        }
        int wait = -1;
        if (request.timeoutMs >= 0) {
            const uint64_t now = MonotonicNs();
            // The deadline is checked before the poll, so a time-out of 0 ends the run in the
            // first round.
            if (now >= deadline) {
                end = ExecEnd::TimedOut;
                break;
            }
            // Rounding up avoids spinning on waits of 0: with 1200000 ns left the wait is 2 ms.
            // The upper bound keeps the value within an int; a longer time-out just takes several
            // rounds.
            wait = static_cast<int>(std::min<uint64_t>((deadline - now + 999999u) / 1000000u, 1u << 30));
        }
        if (Sys().Poll(fds, count, wait) < 0 && errno != EINTR) {
            error = errno;
            end = ExecEnd::Aborted;
            break;
        }
        // Abort is looked at first, so it wins over a child that ended in the same round.
        if (fds[0].revents) {
            end = ExecEnd::Aborted;
            break;
        }
        ended = fds[1].revents != 0;
        for (int i = 2; i < count; ++i) {
            int& fd = *slots[i];
            // Once the child has ended, each open pipe is visited a last time even without an
            // event, to pick up output still in it.
            if (!fds[i].revents && !ended) continue;
            bool open = true;
            if (&fd == &pipes.input) {
                if (fds[i].revents & (POLLERR | POLLHUP)) {
                    open = false;  // the child closed its input: what is left is not wanted
                } else if (fds[i].revents) {
                    ssize_t n = Sys().Write(fd, request.inputText.data() + written,
                                            request.inputText.size() - written);
                    // A write may take just part of the text; the next round goes on from written.
                    if (n > 0) written += static_cast<size_t>(n);
                    // Closing the pipe after the last byte is what tells the child that its input
                    // is complete.
                    open =
                        (n >= 0 || errno == EAGAIN || errno == EINTR) && written < request.inputText.size();
                }
            } else {
                // The read stands before the test of ended so that the last output is delivered.
                // The pipe is then closed even if a program left behind by the child still holds
                // its other end.
                open = ReadAvailable(fd, &fd == &pipes.output ? 1 : 2, request) && !ended;
            }
            if (!open) {
                Sys().Close(fd);
                fd = -1;
            }
        }
    }
    if (end != ExecEnd::Exited) {
        Sys().Kill(-child->Pid(), SIGKILL);  // the group: the child leads it until it is reaped
        child->Kill();
        // error is 0 for an abort event or a time-out, and end tells which it was; only a failed
        // poll gives a code.
        return error;
    }
    // The reaper may not have run yet. This call collects the child if needed, so the exit code is
    // set before it is read.
    child->Ended();
    exitCode = child->ExitCode();
    return 0;
}

// Searches the engine's own PATH, unlike StartChild, which uses the one in the request. fullPath
// may be null when only the answer matters.
bool FindProgram(const std::string& name, std::string* fullPath) {
    std::string path;
    if (name.find('/') != std::string::npos) {
        // ResolveProgram accepts a name with '/' unchecked, so the file is tested here.
        if (!IsExecutableFile(name)) return false;
        path = name;
    } else if (ResolveProgram(name, GetEnvironmentVariable("PATH").value_or(kDefaultSearchPath), path) != 0) {
        return false;
    }
    if (fullPath) *fullPath = path;
    return true;
}

std::string FindSystemProgram(const std::string& name) {
    // Fixed directories rather than PATH: the program that acts for the engine is the system's own.
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (IsExecutableFile(path)) return path;
    }
    return {};
}

int OpenProcessById(pid_t pid, std::shared_ptr<ProcessRecord>& out) {
    if (pid < 1) return ESRCH;
    int fd = PidfdOpen(pid);
    if (fd < 0) return errno;
    // The false marks a process that is not the engine's child: its end can be seen, but it is
    // never reaped and has no exit code.
    out = std::make_shared<ProcessRecord>(pid, fd, false);
    return 0;
}

int CurrentProcessId() {
    return Sys().Getpid();
}

int ProcessStatus(pid_t pid, bool& running) {
    if (pid < 1) return ESRCH;
    std::string stat;
    if (!ReadSmallFile(ProcDir(pid) + "/stat", stat)) return ESRCH;
    // The state follows the command name, which is in parentheses and may itself hold ')'.
    size_t close = stat.rfind(')');
    // In "12 (a) b) S 1" the last ')' is the one before the state, and two places on stands 'S'.
    // 'Z' and 'X' are processes already dead; text without that form counts as running.
    running = !(close != std::string::npos && close + 2 < stat.size() &&
                (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
    return 0;
}

int KillProcessById(pid_t pid) {
    if (pid < 1) return ESRCH;  // 0 and negative ids would name process groups
    return Sys().Kill(pid, SIGKILL) == 0 ? 0 : errno;
}

int ProcessExecutablePath(pid_t pid, std::string& path) {
    if (pid < 1) return ESRCH;
    std::string link = ProcDir(pid) + "/exe";
    char buffer[4096];
    ssize_t n = Sys().Readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        // errno is kept because the Access call below may change it.
        int error = errno;
        // If the process directory is still there, a missing link is reported as EACCES; if the
        // directory is gone, so is the process.
        return Sys().Access(AT_FDCWD, ProcDir(pid).c_str(), F_OK) == 0 ? (error == ENOENT ? EACCES : error)
                                                                       : ESRCH;
    }
    path.assign(buffer, static_cast<size_t>(n));
    return 0;
}

int GetProcessAffinity(pid_t pid, uint64_t& mask) {
    // 0 would ask about the calling thread instead of a process.
    if (pid < 1) return ESRCH;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(pid, sizeof set, &set) != 0) return errno;
    mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
    return 0;
}

// Affinity belongs to single threads, so the mask is applied to each one listed under
// /proc/<pid>/task. Processors from 64 up cannot be named in the mask and are therefore excluded.
int SetProcessAffinity(pid_t pid, uint64_t mask) {
    if (pid < 1) return ESRCH;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
    DIR* tasks = Sys().OpenDir((ProcDir(pid) + "/task").c_str());
    if (!tasks) return ESRCH;
    int error = 0, done = 0;
    while (dirent* entry = Sys().ReadDir(tasks)) {
        pid_t tid;
        if (!ParsePid(entry->d_name, tid)) continue;
        if (sched_setaffinity(tid, sizeof set, &set) != 0) {
            // A thread that ended since the listing is no failure. Another error is remembered
            // while the remaining threads are still tried.
            if (errno != ESRCH) error = errno;
        } else {
            ++done;
        }
    }
    Sys().CloseDir(tasks);
    if (error) return error;
    // If no thread could be set, the process itself has gone.
    return done ? 0 : ESRCH;
}

// Lists the processes owned by the real user, with the short command name as name and the command
// line as title.
std::vector<ApplicationEntry> ListApplications() {
    std::vector<ApplicationEntry> apps;
    DIR* proc = Sys().OpenDir("/proc");
    if (!proc) return apps;
    const uid_t me = Sys().Getuid();
    while (dirent* entry = Sys().ReadDir(proc)) {
        pid_t pid;
        if (!ParsePid(entry->d_name, pid)) continue;
        struct stat st;
        // A process can vanish between the listing and this call; it is then skipped like one of
        // another user.
        if (Sys().Stat(ProcDir(pid).c_str(), &st) != 0 || st.st_uid != me) continue;
        ApplicationEntry app{{}, {}, pid};
        if (!ReadSmallFile(ProcDir(pid) + "/comm", app.name)) continue;
        while (!app.name.empty() && app.name.back() == '\n') app.name.pop_back();
        // The result is ignored, so a process whose command line cannot be read is still listed.
        ReadSmallFile(ProcDir(pid) + "/cmdline", app.title);
        while (!app.title.empty() && app.title.back() == '\0') app.title.pop_back();
        // The arguments are separated by null bytes: "vi\0a.txt\0" has lost its last null above
        // and becomes "vi a.txt" here.
        for (char& c : app.title)
            if (c == '\0') c = ' ';
        if (app.title.size() > 259) app.title.resize(259);
        apps.push_back(std::move(app));
    }
    Sys().CloseDir(proc);
    return apps;
}

bool RunningAsRoot() {
    return Sys().Geteuid() == 0;
}

}  // namespace pelk
