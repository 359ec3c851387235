#pragma once
// Runs part of a test as an ordinary user, so that permission checks are really made: under root the
// part runs in a child process that gave up root for the nobody account, otherwise in a child as it is.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace pelk::test {

// The part's report (the text it returns) in `report`; false with the reason in `why` when the part
// could not run as an ordinary user. The directory is handed to that user first.
inline bool RunAsOrdinaryUser(const std::string& directory, const std::function<std::string()>& part,
                              std::string& report, std::string& why) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) return why = "no account named nobody to run as", false;
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        if (chown(directory.c_str(), uid, gid) != 0) return why = "cannot hand the directory over", false;
    }
    int channel[2];
    if (pipe(channel) != 0) return why = "no pipe", false;
    const pid_t child = fork();
    if (child < 0) return why = "no fork", false;
    if (child == 0) {
        close(channel[0]);
        std::string text;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(2);
        if (geteuid() == 0) _exit(2);  // root could not be given up
        text = part();
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(channel[1], text.data() + done, text.size() - done);
            if (n <= 0) _exit(3);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(channel[1]);
    report.clear();
    char block[4096];
    for (ssize_t n; (n = read(channel[0], block, sizeof block)) > 0;)
        report.append(block, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return why = "root could not be given up", false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return why = "the part did not finish", false;
    return true;
}

}  // namespace pelk::test
