/*
 * Opens a path without blocking, checks kind and size on the open descriptor, then reads to the
 * end in chunks. The size check up front spares a useless read; ReadToEnd applies the limit again,
 * since a file can grow and a stream has no size to check.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelk {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Appends up to limit - out.size() bytes; false on a read error.
bool ReadToEnd(int fd, std::string& out, size_t limit, bool& tooLarge) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // Exactly limit bytes pass; one more stops the read before that chunk is appended. The
        // result is true because the read itself did not fail.
        if (out.size() + static_cast<size_t>(n) > limit) {
            tooLarge = true;
            return true;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

ReadFileStatus ReadWholeFile(const std::string& osPath, std::string& out, bool regularOnly, size_t limit) {
    out.clear();
    // Non-blocking, so that opening a FIFO without a writer cannot hang.
    Descriptor fd(open(osPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return ReadFileStatus::OpenFailed;
    struct stat info;
    if (fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) return ReadFileStatus::OpenFailed;
    const bool regular = S_ISREG(info.st_mode);
    if (!regular && regularOnly) return ReadFileStatus::NotRegular;
    int flags = fcntl(fd.get(), F_GETFL);
    // Blocking again: a pipe with no data yet would otherwise give EAGAIN, which ReadToEnd reports
    // as an error.
    if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (regular) {
        if (static_cast<unsigned long long>(info.st_size) > limit) return ReadFileStatus::TooLarge;
        out.reserve(static_cast<size_t>(info.st_size));
    }
    bool tooLarge = false;
    if (!ReadToEnd(fd.get(), out, limit, tooLarge)) return ReadFileStatus::OpenFailed;
    if (tooLarge) {
        out.clear();
        return ReadFileStatus::TooLarge;
    }
    return ReadFileStatus::Ok;
}

}  // namespace pelk
