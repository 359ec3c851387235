#pragma once
// A vsftpd on 127.0.0.1 for the FTP tests: a server that only lists with LIST and logs in local users.
//
// It needs root (vsftpd switches to the logged-in user). The fixture creates everything and removes it
// again: a throwaway account with a random password (no login shell, expiring tomorrow, so a run killed
// half-way leaves nothing usable behind), a PAM service that admits only that account, a config file
// and the account's home as the served root. Start() returns the reason it failed, never skips.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace pelk::test {

struct ToolResult {
    int status = -1;     // the exit status, -1 when it could not start or was killed
    std::string output;  // standard output and error together
};

// Runs a program (no shell) with input on its standard input, waiting at most timeoutMs.
inline ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = {},
                          int timeoutMs = 10000) {
    ToolResult result;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) < 0) return result;
    if (pipe2(out, O_CLOEXEC) < 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc == 0 && !input.empty()) {
        signal(SIGPIPE, SIG_IGN);
        if (write(in[1], input.data(), input.size()) < 0) result.output = "(its input was refused) ";
    }
    close(in[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (rc == 0) {
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                result.output += "(killed after " + std::to_string(timeoutMs) + " ms)";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    } else {
        result.output = argv[0] + ": cannot start: " + std::strerror(rc);
    }
    close(out[0]);
    return result;
}

class VsftpdServer {
  public:
    VsftpdServer() = default;
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;
    ~VsftpdServer() { Stop(); }

    // Serves root (created by the caller; handed to the account). Empty on success, else the reason.
    std::string Start(const std::filesystem::path& root, const std::filesystem::path& workDir) {
        namespace fs = std::filesystem;
        if (geteuid() != 0) return "the vsftpd tests need root: vsftpd logs in a local user";
        if (!fs::exists(kVsftpd))
            return std::string(kVsftpd) + " is missing (tools/install-deps installs it)";
        user_ = "pelkftp" + std::to_string(getpid());
        service_ = "/etc/pam.d/pelk-ftp-test-" + std::to_string(getpid());
        std::random_device random;
        char hex[33];
        std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x", random(), random(), random(), random());
        password_ = hex;

        // An account left by a killed run of this process id is ours (the comment says so): remove it.
        if (passwd* pw = getpwnam(user_.c_str())) {
            if (std::string(pw->pw_gecos) != kComment) return "a foreign account " + user_ + " exists";
            RemoveAccount();
        }
        std::error_code ec;
        // vsftpd's secure chroot directory; Debian's package makes it at boot, a fresh machine may lack it.
        fs::create_directories("/var/run/vsftpd/empty", ec);
        if (ec) return "cannot create /var/run/vsftpd/empty: " + ec.message();

        char expires[16];
        std::time_t tomorrow = std::time(nullptr) + 24 * 3600;
        std::strftime(expires, sizeof expires, "%Y-%m-%d", std::gmtime(&tomorrow));
        // useradd and chpasswd lock the account files; parallel tests wait for each other.
        ToolResult r;
        for (int attempt = 0; attempt < 50; ++attempt) {
            r = RunTool({"/usr/sbin/useradd", "-M", "-d", root.string(), "-s", "/usr/sbin/nologin", "-c",
                         kComment, "-e", expires, user_});
            if (r.status != 1 && r.status != 10) break;  // 1 and 10: the account files are locked
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (r.status != 0) return "useradd failed (" + std::to_string(r.status) + "): " + r.output;
        accountMade_ = true;
        for (int attempt = 0; attempt < 50; ++attempt) {
            // The password goes through standard input, never onto a command line.
            r = RunTool({"/usr/sbin/chpasswd"}, user_ + ":" + password_ + "\n");
            if (r.status == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (r.status != 0) return "chpasswd failed: " + r.output;
        passwd* pw = getpwnam(user_.c_str());
        if (!pw || chown(root.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            return "cannot hand the root to " + user_;

        // The service admits this account only; the account has no shell, so no other login takes it.
        {
            std::ofstream pam(service_);
            pam << "auth required pam_succeed_if.so quiet user = " << user_ << "\n"
                << "auth required pam_unix.so\n"
                << "account required pam_unix.so\n";
            if (!pam) return "cannot write " + service_;
        }
        fs::path users = workDir / "vsftpd.users";
        std::ofstream(users) << user_ << "\n";

        // Passive ports below the ephemeral range, spread by process id so parallel tests rarely meet.
        const int pasvBase = 20000 + static_cast<int>(getpid() % 500) * 20;
        std::string reason;
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = FreePort();
            fs::path config = workDir / "vsftpd.conf";
            std::ofstream(config)
                << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                << "listen_port=" << port_ << "\nbackground=NO\n"
                << "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                << "chroot_local_user=YES\nallow_writeable_chroot=YES\n"
                << "pasv_enable=YES\npasv_min_port=" << pasvBase << "\npasv_max_port=" << pasvBase + 19
                << "\n"
                << "secure_chroot_dir=/var/run/vsftpd/empty\n"
                << "pam_service_name=" << fs::path(service_).filename().string() << "\n"
                << "userlist_enable=YES\nuserlist_deny=NO\nuserlist_file=" << users.string()
                << "\n"
                // Containers often refuse the sandbox's seccomp filter and namespaces.
                << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                << "delay_failed_login=0\nuse_localtime=NO\nxferlog_enable=NO\n";
            reason = Launch(config);
            if (reason.empty()) return {};
        }
        return reason;
    }

    void Stop() {
        StopServer();
        if (!service_.empty()) std::remove(service_.c_str());
        if (accountMade_) RemoveAccount();
        accountMade_ = false;
    }

    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    uint16_t Port() const { return port_; }

  private:
    static constexpr char kVsftpd[] = "/usr/sbin/vsftpd";
    static constexpr char kComment[] = "pelk test fixture";

    void StopServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (output_ >= 0) close(output_);
        output_ = -1;
    }

    static uint16_t FreePort() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        return ntohs(a.sin_port);
    }

    void RemoveAccount() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            ToolResult r = RunTool({"/usr/sbin/userdel", "-f", user_});
            if (r.status != 1 && r.status != 10) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string DrainOutput() {
        std::string text;
        char buffer[1024];
        ssize_t n;
        while (output_ >= 0 && (n = read(output_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
        return text;
    }

    // Starts vsftpd and waits (bounded) until it greets a client with 220.
    std::string Launch(const std::filesystem::path& config) {
        int out[2];
        if (pipe2(out, O_CLOEXEC | O_NONBLOCK) < 0) return "pipe failed";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Before it serves, vsftpd writes its refusals ("500 OOPS: ...") to descriptor 0, the command
        // connection of a session: all three go to the pipe so the reason reaches the test.
        posix_spawn_file_actions_adddup2(&actions, out[1], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::string configText = config.string();
        char* args[] = {const_cast<char*>(kVsftpd), configText.data(), nullptr};
        int rc = posix_spawn(&pid_, kVsftpd, &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            return std::string("vsftpd cannot start: ") + std::strerror(rc);
        }
        std::string greeting;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::string said = DrainOutput();
                close(output_);
                output_ = -1;
                return "vsftpd exited with status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                       " on 127.0.0.1:" + std::to_string(port_) + (said.empty() ? "" : ": " + said);
            }
            greeting = Greeting();
            if (greeting.rfind("220", 0) == 0) return {};
            if (!greeting.empty()) break;  // it answered, but with a refusal ("500 OOPS: ...")
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string said = DrainOutput();
        StopServer();
        return "vsftpd did not greet within 10 s" + (greeting.empty() ? "" : ": " + greeting) + said;
    }

    // The first line a new connection gets; empty when nothing listens yet.
    std::string Greeting() const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        std::string line;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            char c;
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                if (read(fd, &c, 1) != 1 || c == '\n') break;
                line += c;
            }
        }
        close(fd);
        return line;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    uint16_t port_ = 0;
    bool accountMade_ = false;
    std::string user_, password_, service_;
};

}  // namespace pelk::test
