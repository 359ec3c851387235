/*
 * Chooses one private directory per user under TMPDIR or /tmp and makes temporary names inside it.
 * The choice is made on first use and kept for the whole process, even when it failed, so a later
 * change of TMPDIR has no effect.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/system_calls.h"

namespace pelk {

namespace {

std::string MakeUserTempDir() {
    const char* base = Sys().Getenv("TMPDIR");
    std::string dir = (base && *base) ? base : "/tmp";
    dir += "/pelk-" + std::to_string(Sys().Getuid());
    if (Sys().Mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st;
    // Refuse a directory that someone else planted or left open to others.
    if (Sys().Lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != Sys().Getuid()) return {};
    if ((st.st_mode & 077) != 0 && Sys().Chmod(dir.c_str(), 0700) != 0) return {};
    return dir;
}

}  // namespace

const std::string& UserTempDir() {
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] { dir = MakeUserTempDir(); });
    return dir;
}

std::string MakeTempName(bool unique) {
    const std::string& dir = UserTempDir();
    if (dir.empty()) return {};
    std::string path = dir + "/~PKXXXXXX";
    // mkstemp fills in the six X characters in place, so path holds the real name afterwards.
    int fd = mkstemp(path.data());
    if (fd < 0) return {};
    Sys().Close(fd);
    if (unique) Sys().Unlink(path.c_str());
    return path;
}

}  // namespace pelk
