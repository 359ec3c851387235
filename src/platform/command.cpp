/*
 * Finds and runs helper programs. RunProgram starts the child with posix_spawn, gathers its
 * standard output and error through one pipe until end of file, then waits for it. The argument
 * and environment texts are owned by vectors that outlive the spawn. No PATH search is made, so
 * argv must not be empty and argv[0] has to be a path.
 */
#include "platform/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"

namespace pelk {

std::string FindSystemProgram(const std::string& name) {
    // Fixed directories rather than PATH: the program that acts for the engine is the system's own.
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        std::string path = std::string(dir) + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

int RunProgram(const std::vector<std::string>& argv, std::string& output, int& error) {
    output.clear();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    std::vector<std::string> env = CopyEnvironment();
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading: while it is open, the read below never sees
    // end of file.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        error = spawned;
        return -1;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reading goes on past the cap so that a talkative child does not block on a full pipe.
        // The last chunk may overshoot, giving at most 65535 + 4096 = 69631 bytes.
        if (output.size() < 65536) output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
    // A child ended by a signal has no exit status; EINTR stands for that.
    if (!WIFEXITED(status)) {
        error = EINTR;
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace pelk
