/*
 * Starts programs with posix_spawn and looks them up in PATH. SpawnDetached() and SpawnAndWait()
 * both launch through Start() and differ in who collects the child: a background thread, or the
 * caller's own loop, which can also be ended by an event. A child must be collected by exactly one
 * waitpid(), because its id may be reused afterwards.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/event.h"

extern char** environ;

namespace pelk {

namespace {

// Returns the child's id, or -1 with error set. args only borrows the strings of argv, which must
// stay unchanged until the spawn call returns.
int Start(const std::vector<std::string>& argv, const SpawnOptions& options, int& error) {
    if (argv.empty() || argv[0].empty()) {
        error = ENOENT;
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.quietOutput) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // File actions run in the order they were added, so descriptors 0 to 2 are settled before
    // everything from 3 up is closed in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling whatever the engine changed.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    // A signal mask survives exec, so without this the program would start with the calling
    // thread's blocked signals.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    bool usePath = options.searchPath && argv[0].find('/') == std::string::npos;
    // The spawn functions return the error number directly instead of setting errno.
    int rc = usePath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                     : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = rc;
        return -1;
    }
    return pid;
}

// An exit with 3 gives 3, and an end by SIGKILL (9) gives 137. A program that itself exits with
// 137 looks the same.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

}  // namespace

int SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options, int& error) {
    int pid = Start(argv, options, error);
    if (pid > 0) {
        // One thread per child blocks until it ends, which keeps it from staying a zombie; the
        // exit status is dropped.
        std::thread([pid] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return pid;
}

// An abort returns false with error at 0, which tells it apart from a failed start. exitStatus is
// written only when the result is true.
bool SpawnAndWait(const std::vector<std::string>& argv, const SpawnOptions& options, Event* abort,
                  int& exitStatus, int& error) {
    int pid = Start(argv, options, error);
    if (pid < 0) return false;
    // A pidfd lets the wait for the child share one poll() with the abort event.
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        // Checked before each wait, so a child that has already ended is collected at once.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            if (pidFd >= 0) close(pidFd);
            error = errno;
            return false;
        }
        PollFd child{pidFd, POLLIN};
        // Without a pidfd nothing signals the child's end, so the loop looks again every 50 ms.
        int64_t timeout = pidFd >= 0 ? kWaitForever : 50;
        int woke = abort ? WaitAnyWith({abort}, pidFd >= 0 ? &child : nullptr, pidFd >= 0 ? 1 : 0, timeout)
                         : WaitAnyWith({}, pidFd >= 0 ? &child : nullptr, pidFd >= 0 ? 1 : 0, timeout);
        if (abort && woke == 0) {
            // The child has not been collected yet, so its id can't belong to another process. The
            // blocking waitpid() that follows is short because SIGKILL can't be caught.
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (pidFd >= 0) close(pidFd);
            error = 0;
            return false;
        }
    }
    if (pidFd >= 0) close(pidFd);
    exitStatus = DecodeStatus(status);
    return true;
}

bool FindProgram(const std::string& name, std::string* fullPath) {
    // Directories can pass the X_OK check too, hence the test for a regular file.
    auto executable = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) {
        if (!executable(name)) return false;
        if (fullPath) *fullPath = name;
        return true;
    }
    const char* path = getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets an empty last entry count: "/a::/b:" tries /a, the current directory, /b and the
    // current directory again. An empty PATH tries just the current directory.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string candidate;
        if (end > start)
            candidate.assign(list, start, end - start);
        else
            candidate = ".";
        candidate.push_back('/');
        candidate.append(name);
        if (executable(candidate)) {
            if (fullPath) *fullPath = candidate;
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace pelk
