/*
 * Swaps a file's whole content through a temporary in the same directory, which keeps the rename
 * within one file system, so readers see the old content or the new.
 */
#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/paths.h"

namespace pelk {

bool ReplaceFile(const std::string& path, const std::string& data, int& error) {
    std::string temp = DirectoryPart(FullPath(path)) + "/.~pelkXXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = errno;
        return false;
    }
    // The replacement keeps the old file's permissions; a new file gets the usual ones.
    struct stat old;
    // fchmod ignores the umask, so a new file gets exactly 0644.
    fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // A failed close skips the rename, so the old file stays; errno is saved before unlink can
    // change it.
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool RemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace pelk
