/*
 * Reads and writes whole files for a transfer and carries their times and read-only flag along as
 * a FileStamp. A writer is opened, filled by Write and finished by Commit or Discard; in Replace
 * mode the data goes to a temporary file that takes the target's name only when Commit has
 * succeeded so far. Errors come back as errno values, with 0 for success.
 */
#include "platform/transfer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace pelk {

namespace {

constexpr uint64_t kFiletimeUnixEpoch = 11644473600ull;

// Counts 100-nanosecond ticks from 1601. One second after the Unix epoch gives (1 + 11644473600) *
// 10000000 = 116444736010000000.
uint64_t ToFiletime(const timespec& t) {
    return (static_cast<uint64_t>(t.tv_sec) + kFiletimeUnixEpoch) * 10000000ull +
           static_cast<uint64_t>(t.tv_nsec) / 100;
}

timespec FromFiletime(uint64_t ft) {
    timespec t{};
    uint64_t seconds = ft / 10000000ull;
    // Times before 1970 are raised to second 0, since the unsigned subtraction would wrap round.
    t.tv_sec = static_cast<time_t>(seconds >= kFiletimeUnixEpoch ? seconds - kFiletimeUnixEpoch : 0);
    t.tv_nsec = static_cast<long>((ft % 10000000ull) * 100);
    return t;
}

FileStamp StampOf(const struct stat& st) {
    FileStamp s;
    s.attributes = kAttrArchive;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) s.attributes |= kAttrReadOnly;
    s.access = ToFiletime(st.st_atim);
    s.write = ToFiletime(st.st_mtim);
    // Linux keeps no settable creation time; the change time is the closest stand-in to send.
    s.creation = std::min(ToFiletime(st.st_ctim), s.write);
    return s;
}

}  // namespace

FileReader::~FileReader() {
    if (fd_ >= 0) close(fd_);
}

int FileReader::Open(const std::string& osPath) {
    int fd = open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        close(fd);
        return err;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    stamp_ = StampOf(st);
    return 0;
}

long FileReader::Read(char* buffer, size_t length, int& error) {
    ssize_t n;
    // pread takes the position from offset_, which moves on only by the bytes really read; 0 at
    // the end of the file leaves it where it is.
    do n = pread(fd_, buffer, length, static_cast<off_t>(offset_));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno;
        return -1;
    }
    offset_ += static_cast<uint64_t>(n);
    return static_cast<long>(n);
}

FileWriter::~FileWriter() {
    if (fd_ >= 0) {
        close(fd_);
        // A Replace that was not committed leaves no temporary behind; in Direct mode the partly
        // written target stays.
        if (mode_ == Mode::Replace) unlink(temp_.c_str());
    }
}

int FileWriter::Open(const std::string& osPath, Mode mode) {
    mode_ = mode;
    target_ = osPath;
    written_ = 0;
    struct stat st;
    if (stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
    if (mode == Mode::Direct) {
        fd_ = open(osPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ < 0 ? errno : 0;
    }
    // The temporary sits beside the target so the final rename never crosses file systems.
    size_t slash = osPath.rfind('/');
    temp_ = slash == std::string::npos ? std::string() : osPath.substr(0, slash + 1);
    temp_ += ".~pk-XXXXXX";
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) return errno;
    // mkstemp makes 0600; the received file gets the mode a new file would have.
    mode_t mask = umask(0);
    umask(mask);
    // With a umask of 022 this gives 0644.
    fchmod(fd_, 0666 & ~mask);
    return 0;
}

int FileWriter::Write(const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd_, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        length -= static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    return 0;
}

int FileWriter::Commit(const FileStamp* stamp) {
    int err = 0;
    // EINVAL means that the target does not support syncing, as with a pipe, and is not a failure.
    if (fsync(fd_) < 0 && errno != EINVAL) err = errno;
    if (err == 0 && stamp) {
        // Set after the last write, which would itself change the modification time.
        timespec times[2] = {FromFiletime(stamp->access), FromFiletime(stamp->write)};
        if (futimens(fd_, times) < 0) err = errno;
    }
    if (err == 0 && stamp && (stamp->attributes & kAttrReadOnly)) {
        struct stat st;
        if (fstat(fd_, &st) == 0) fchmod(fd_, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
    }
    if (close(fd_) < 0 && err == 0) err = errno;
    // Keeps the destructor from closing the descriptor again or unlinking the temporary name.
    fd_ = -1;
    if (mode_ == Mode::Replace) {
        if (err == 0 && rename(temp_.c_str(), target_.c_str()) < 0) err = errno;
        if (err != 0) unlink(temp_.c_str());
    }
    return err;
}

void FileWriter::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // In Direct mode this removes the target itself, whose earlier content was already lost when
    // Open truncated it.
    unlink(mode_ == Mode::Replace ? temp_.c_str() : target_.c_str());
}

uint64_t RegularFileSize(const std::string& osPath) {
    struct stat st;
    // The result 0 stands for a missing or non-regular file as well as for an empty one.
    if (stat(osPath.c_str(), &st) < 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace pelk
