#pragma once
// A peer program for network tests (an FTP server, socat, a byte-level script): started with pipes,
// its first output line read with a bounded wait, stopped by closing its input, killed if it lingers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pelk::test {

class PeerProcess {
  public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { Stop(); }

    bool Start(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) < 0) return false;
        if (pipe2(out, O_CLOEXEC) < 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    // The next output line, waiting at most timeoutMs; empty when none came.
    std::string ReadLine(int timeoutMs = 10000) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(stdout_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    int Stdin() const { return stdin_; }

    // For peers that serve until stopped: asks it to end at once, then as Stop.
    int Terminate() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        return Stop();
    }

    // Closes the peer's input, waits up to 3 s for it to leave, then kills it.
    int Stop() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
        int status = -1;
        if (pid_ > 0) {
            for (int i = 0; i < 300; ++i) {
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
            }
        }
        if (stdout_ >= 0) close(stdout_);
        stdout_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

}  // namespace pelk::test
