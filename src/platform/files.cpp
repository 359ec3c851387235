#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/machine.h"
#include "platform/sys_error.h"
#include "platform/system_calls.h"

namespace pelk {

namespace {

constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
// A file counts as read-only when all three of these bits are clear, so 0444 is read-only and 0464
// is not.
constexpr uint32_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr size_t kCopyBlock = 65536;

// Only A to Z change, so the bytes of a UTF-8 sequence compare exactly. The unsigned type keeps
// bytes above 127 from sorting as negative numbers.
unsigned char Fold(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + 32 : u;
}

// Greedy matching that remembers only the latest '*'. For "a*bc" against "abbc" the star first
// takes nothing, 'c' fails on the second 'b', and the retry with the star taking one 'b' succeeds.
// Going back to an earlier star is never needed, since the latest one can absorb whatever that
// would have skipped.
bool MatchFrom(std::string_view p, std::string_view n) {
    size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (pi < p.size() && (p[pi] == '?' || Fold(p[pi]) == Fold(n[ni]))) {
            ++pi;
            ++ni;
        } else if (starP != std::string_view::npos) {
            // Let the star take one more character and try the rest of the pattern again from
            // there.
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The name is used up here; pattern characters left over after trailing stars mean no match.
    return pi == p.size();
}

void FillStatus(const struct statx& sx, FileStatus& status) {
    status.isDirectory = S_ISDIR(sx.stx_mode);
    status.isRegular = S_ISREG(sx.stx_mode);
    status.mode = sx.stx_mode;
    status.readOnly = (sx.stx_mode & kWriteBits) == 0;
    status.size = sx.stx_size;
    status.accessed = UnixToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    status.modified = UnixToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    status.device = (uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    status.inode = sx.stx_ino;
    status.modifiedNs = int64_t{sx.stx_mtime.tv_sec} * 1000000000 + sx.stx_mtime.tv_nsec;
    status.changedNs = int64_t{sx.stx_ctime.tv_sec} * 1000000000 + sx.stx_ctime.tv_nsec;
    status.created = (sx.stx_mask & STATX_BTIME) ? UnixToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                 : status.modified;
}

bool StatAt(int dirFd, const char* path, int flags, FileStatus& status, int& error) {
    struct statx sx;
    if (Sys().Statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        error = errno;
        return false;
    }
    FillStatus(sx, status);
    return true;
}

// UTIME_OMIT in tv_nsec tells the kernel to leave that timestamp alone, which is how a null
// pointer reaches the file as "unchanged".
timespec ToTimespec(const uint64_t* fileTime) {
    timespec ts{};
    if (!fileTime) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    int64_t seconds;
    uint32_t nanoseconds;
    FileTimeToUnix(*fileTime, seconds, nanoseconds);
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = nanoseconds;
    return ts;
}

uint32_t CurrentUmask() {
    // umask() can only be read by changing it; /proc gives it without a race.
    std::string status;
    if (ReadSmallFile("/proc/self/status", status)) {
        const size_t at = status.find("\nUmask:");
        // The search includes the newline so that only a field at the start of a line matches. The
        // 7 skips "\nUmask:", strtoul skips the blank after it, and base 8 reads "0022" as 022.
        if (at != std::string::npos)
            return static_cast<uint32_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8));
    }
    return 022;
}

// The move for two different file systems. The source goes last, after the commit, so a failure on
// the way leaves it in place; if only its removal fails, the result is false and both files exist.
bool CopyAcross(const std::string& from, const std::string& to, int& error) {
    int in = OpenFile(from, FileAccess::Read, FileShare::ReadWrite, error);
    if (in < 0) return false;
    FileStatus status;
    FileReplacement out;
    // LinkRule::Replace makes a symbolic link at the destination be replaced itself, as rename
    // would do.
    bool ok = StatFd(in, status, error) && out.Begin(to, error, LinkRule::Replace);
    std::vector<char> block(kCopyBlock);
    while (ok) {
        int64_t n = ReadFile(in, block.data(), block.size(), error);
        if (n < 0) ok = false;
        // Zero is the end of the file and leaves ok true; a read error has already cleared it.
        if (n <= 0) break;
        ok = WriteFile(out.Fd(), block.data(), static_cast<size_t>(n), error);
    }
    // Times are set after the last write, because a later write would move the modification time
    // again.
    if (ok) ok = SetFdTimes(out.Fd(), &status.accessed, &status.modified, error);
    if (ok) ok = out.CommitWithMode(status.mode & 07777, error);
    int ignored;
    // The close result goes to its own variable so that it cannot overwrite the error being
    // reported.
    CloseFile(in, ignored);
    return ok && RemoveFile(from, error);
}

}  // namespace

int OpenFile(const std::string& path, FileAccess access, FileShare share, int& error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for the other end.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (access) {
        case FileAccess::Read:
            flags |= O_RDONLY;
            break;
        case FileAccess::ReadWrite:
            flags |= O_RDWR;
            break;
        case FileAccess::Create:
        // O_APPEND is not set, so Append starts at offset 0 like Create, and a caller that wants
        // to add data seeks to the end first. The two differ only in the truncation below.
        case FileAccess::Append:
            flags |= O_WRONLY | O_CREAT;
            break;
        case FileAccess::CreateNew:
            flags |= O_WRONLY | O_CREAT | O_EXCL;
            break;
    }
    int fd = Sys().Open(path.c_str(), flags, 0666);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    if (Sys().Fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        Sys().Close(fd);
        return -1;
    }
    // Blocking reads and writes from here on; the flag only kept the open itself from waiting.
    Sys().Fcntl(fd, F_SETFL, Sys().Fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (share != FileShare::ReadWrite) {
        // Only a reader that shares reading takes the shared lock. A writer with FileShare::Read
        // takes the exclusive one, which shuts out readers that lock but not those opened with
        // FileShare::ReadWrite, as they take no lock. LOCK_NB reports a conflict at once instead
        // of waiting.
        const int lock = share == FileShare::Read && access == FileAccess::Read ? LOCK_SH : LOCK_EX;
        if (Sys().Flock(fd, lock | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK ? kSharingViolation : errno;
            Sys().Close(fd);
            return -1;
        }
    }
    // Truncation comes after the lock, which is why O_TRUNC is absent from the flags above.
    // Devices and pipes are left out because they have no length to cut.
    if (access == FileAccess::Create && S_ISREG(st.st_mode) && Sys().Ftruncate(fd, 0) != 0) {
        error = errno;
        Sys().Close(fd);
        return -1;
    }
    return fd;
}

// On Linux the descriptor is released even when close reports EINTR, so that counts as success.
// Retrying could close a descriptor another thread has just been given.
bool CloseFile(int fd, int& error) {
    if (Sys().Close(fd) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

// A single read that is repeated only after a signal. It may return fewer bytes than asked, so
// callers loop until 0.
int64_t ReadFile(int fd, void* buffer, size_t size, int& error) {
    for (;;) {
        ssize_t n = Sys().Read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

bool WriteFile(int fd, const void* data, size_t size, int& error) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = Sys().Write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        // A write that accepts nothing would repeat forever, so it is reported as a full device.
        if (n == 0) {
            error = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SyncFile(int fd, int& error) {
    if (Sys().Fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return true;
    error = errno;
    return false;
}

// The offset also counts with toEnd: -10 lands ten bytes before the end, and 0 exactly on it.
int64_t SeekFile(int fd, int64_t offset, bool toEnd, int& error) {
    off_t at = Sys().Seek(fd, static_cast<off_t>(offset), toEnd ? SEEK_END : SEEK_SET);
    if (at < 0) error = errno;
    return at;
}

ScopedFile::~ScopedFile() {
    int error;
    Close(error);
}

bool ScopedFile::Close(int& error) {
    if (fd_ < 0) return true;
    int fd = fd_;
    // The member is cleared before closing, so a second Close, or the destructor after Close, does
    // nothing and the number is not closed twice.
    fd_ = -1;
    return CloseFile(fd, error);
}

// On success the caller owns the descriptor, which still holds the shared lock until it is closed.
int OpenRegularFile(const std::string& path, FileStatus& status, int& error) {
    int fd = OpenFile(path, FileAccess::Read, FileShare::Read, error);
    if (fd < 0) return -1;
    bool ok = StatFd(fd, status, error);
    if (ok && !status.isRegular) {
        error = EINVAL;
        ok = false;
    }
    if (ok) return fd;
    int closeError;
    CloseFile(fd, closeError);
    return -1;
}

bool ReadWholeFile(const std::string& path, std::string& text, int& error, size_t limit, bool streams) {
    text.clear();
    int fd = OpenFile(path, FileAccess::Read, FileShare::Read, error);
    if (fd < 0) return false;
    FileStatus status;
    bool ok = StatFd(fd, status, error);
    if (ok && !status.isRegular && !streams) {
        error = EINVAL;
        ok = false;
    }
    // The size check rejects a large file before reading it, and the reserve saves regrowing the
    // text. The loop below still reads to the real end, since the file may grow, or report size 0
    // as /proc files do.
    if (ok && status.isRegular) {
        if (status.size > limit) {
            error = EFBIG;
            ok = false;
        } else {
            text.reserve(static_cast<size_t>(status.size));
        }
    }
    char block[64 * 1024];
    while (ok) {
        int64_t n = ReadFile(fd, block, sizeof block, error);
        if (n < 0) ok = false;
        if (n <= 0) break;
        // The text never exceeds limit, so the subtraction cannot wrap. With limit 10 and 8 bytes
        // held, a block of 3 fails and a block of 2 fits.
        if (static_cast<size_t>(n) > limit - text.size()) {
            error = EFBIG;
            ok = false;
            break;
        }
        text.append(block, static_cast<size_t>(n));
    }
    if (!ok) text.clear();
    int closeError;
    CloseFile(fd, closeError);
    return ok;
}

bool TruncateFile(int fd, uint64_t size, int& error) {
    if (Sys().Ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
    error = errno;
    return false;
}

// The lock belongs to the open file description, so a duplicated descriptor shares it and it ends
// when the last copy closes.
bool TryLockExclusive(int fd) {
    return Sys().Flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// The Unix epoch itself gives 116444736000000000. Anything finer than 100 nanoseconds is dropped,
// so 250 ns becomes 2 units.
uint64_t UnixToFileTime(int64_t seconds, uint32_t nanoseconds) {
    return static_cast<uint64_t>(seconds + kEpochDifference) * 10000000u + nanoseconds / 100;
}

// The remainder is a count of 100 ns units below 10000000, so nanoseconds stays at or under
// 999999900, within what timespec allows.
void FileTimeToUnix(uint64_t fileTime, int64_t& seconds, uint32_t& nanoseconds) {
    seconds = static_cast<int64_t>(fileTime / 10000000u) - kEpochDifference;
    nanoseconds = static_cast<uint32_t>(fileTime % 10000000u) * 100;
}

// The result must fit a signed 64-bit count of nanoseconds, which reaches about 292 years either
// side of 1970.
int64_t FileTimeToUnixNs(uint64_t fileTime) {
    return (static_cast<int64_t>(fileTime) - kEpochDifference * 10000000) * 100;
}

uint64_t UnixNsToFileTime(int64_t unixNs) {
    return static_cast<uint64_t>(unixNs / 100 + kEpochDifference * 10000000);
}

bool StatPath(const std::string& path, FileStatus& status, int& error) {
    return StatAt(AT_FDCWD, path.c_str(), 0, status, error);
}

// AT_EMPTY_PATH makes statx describe the descriptor itself, so the answer holds even if the file
// was renamed after opening.
bool StatFd(int fd, FileStatus& status, int& error) {
    return StatAt(fd, "", AT_EMPTY_PATH, status, error);
}

bool IsLink(const std::string& path) {
    struct stat st;
    return Sys().Lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool MayRead(const std::string& path) {
    // AT_EACCESS checks the effective ids, the ones an open would use; plain access() checks the
    // real ids.
    return Sys().Access(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

// Inode numbers are unique only within one device, so both are compared. Links are followed, and a
// path that cannot be examined gives false.
bool SameInode(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return Sys().Stat(a.c_str(), &sa) == 0 && Sys().Stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A regular file ".profile" with mode 0444 gives read-only, hidden and archive, 0x23. A writable
// pipe with an ordinary name sets no bit and so gets kAttrNormal.
uint32_t FileAttributes(std::string_view name, const FileStatus& status) {
    uint32_t attrs = 0;
    if (status.isDirectory) attrs |= kAttrDirectory;
    if (status.readOnly) attrs |= kAttrReadOnly;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attrs |= kAttrHidden;
    if (status.isRegular) attrs |= kAttrArchive;
    return attrs ? attrs : kAttrNormal;
}

uint32_t DefaultFileMode() {
    return 0666 & ~CurrentUmask();
}

// A mode with at least one write bit comes back unchanged. With umask 022, 0444 asks for 0222, the
// umask leaves 0200, and the result is 0644.
uint32_t WritableMode(uint32_t mode) {
    mode &= 07777;
    if ((mode & kWriteBits) != 0) return mode;
    // Each read bit gets its write bit back as far as the umask allows; the owner's always.
    const uint32_t restored = ((mode & S_IRUSR) ? S_IWUSR : 0) | ((mode & S_IRGRP) ? S_IWGRP : 0) |
                              ((mode & S_IROTH) ? S_IWOTH : 0);
    return mode | (restored & ~CurrentUmask()) | S_IWUSR;
}

bool SetReadOnly(const std::string& path, bool readOnly, int& error) {
    struct stat st;
    if (Sys().Stat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    // st_mode also carries the file type, so it is masked down to the permission bits;
    // WritableMode does the same masking itself.
    mode_t mode = readOnly ? (st.st_mode & 07777 & ~kWriteBits) : WritableMode(st.st_mode);
    if (Sys().Chmod(path.c_str(), mode) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool SetFileTimes(const std::string& path, const uint64_t* accessed, const uint64_t* modified, int& error) {
    timespec times[2] = {ToTimespec(accessed), ToTimespec(modified)};
    if (Sys().UtimensAt(AT_FDCWD, path.c_str(), times, 0) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool SetFdTimes(int fd, const uint64_t* accessed, const uint64_t* modified, int& error) {
    timespec times[2] = {ToTimespec(accessed), ToTimespec(modified)};
    if (Sys().Futimens(fd, times) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool RenamePath(const std::string& from, const std::string& to, int& error) {
    // A write-protected file is not replaced by a move either.
    struct stat st;
    // rename needs write permission on the directory, not on the file it replaces, so the check
    // has to be made here. Lstat lets a symbolic link through, because the link is what gets
    // replaced.
    if (Sys().Lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        Sys().Access(AT_FDCWD, to.c_str(), W_OK, AT_EACCESS) != 0) {
        error = errno;
        return false;
    }
    if (Sys().Rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
    if (error != EXDEV) return false;
    // Only regular files are copied across. A directory returns false with error still EXDEV.
    if (Sys().Stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return CopyAcross(from, to, error);
}

bool RemoveFile(const std::string& path, int& error) {
    if (Sys().Unlink(path.c_str()) == 0) return true;
    error = errno;
    return false;
}

bool MakeDirectory(const std::string& path, int& error) {
    // The umask reduces these bits, so 022 yields a directory with mode 0755.
    if (Sys().Mkdir(path.c_str(), 0777) == 0) return true;
    error = errno;
    return false;
}

bool RemoveDirectory(const std::string& path, int& error) {
    if (Sys().Rmdir(path.c_str()) == 0) return true;
    error = errno;
    return false;
}

bool CurrentDirectory(std::string& path, int& error) {
    char buffer[PATH_MAX];
    // getcwd fails with ERANGE when the path does not fit the buffer.
    if (!Sys().Getcwd(buffer, sizeof buffer)) {
        error = errno;
        return false;
    }
    path = buffer;
    return true;
}

bool SetCurrentDirectory(const std::string& path, int& error) {
    if (Sys().Chdir(path.c_str()) == 0) return true;
    error = errno;
    return false;
}

bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries, int& error) {
    entries.clear();
    int fd = Sys().Open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // After success the stream owns fd and CloseDir closes it; only the failure branch closes it
    // directly.
    DIR* dir = Sys().FdOpenDir(fd);
    if (!dir) {
        error = errno;
        Sys().Close(fd);
        return false;
    }
    while (dirent* d = Sys().ReadDir(dir)) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry;
        entry.name.assign(name);
        struct stat st;
        // An entry deleted since it was read from the directory is skipped and does not fail the
        // listing.
        if (Sys().FstatAt(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entry.isLink = S_ISLNK(st.st_mode);
        // A dangling link is neither a file nor a directory.
        if (entry.isLink && Sys().FstatAt(dirfd(dir), d->d_name, &st, 0) != 0) st.st_mode = 0;
        entry.isDirectory = S_ISDIR(st.st_mode);
        entry.isRegular = S_ISREG(st.st_mode);
        entries.push_back(std::move(entry));
    }
    Sys().CloseDir(dir);
    // Names equal apart from case, such as Lib.plk and lib.plk, compare equal here and keep the
    // order the directory gave them.
    std::stable_sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                            [](char x, char y) { return Fold(x) < Fold(y); });
    });
    return true;
}

std::string OpenFailureReason(const std::string& path, int error) {
    std::string reason = SystemErrorMessage(error) + ".";
    if (error != ENOENT) return reason;
    const size_t slash = path.find_last_of('/');
    // The slash stays in the directory part so that "/x" searches "/" and not an empty path.
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string_view wanted =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    std::vector<DirEntry> entries;
    int ignored;
    if (!ListDirectory(directory, entries, ignored)) return reason;
    for (const DirEntry& entry : entries) {
        // The length test must come before std::equal, which reads as many characters from
        // entry.name as wanted has.
        if (entry.name == wanted || entry.name.size() != wanted.size() ||
            !std::equal(wanted.begin(), wanted.end(), entry.name.begin(),
                        [](char x, char y) { return Fold(x) == Fold(y); }))
            continue;
        return reason + " There is a file " + entry.name + ": names are case-sensitive.";
    }
    return reason;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Taken literally, "*.*" would demand a dot and miss a name such as "README".
    if (pattern == "*.*") return true;
    return MatchFrom(pattern, name);
}

bool QueryVolume(const std::string& path, VolumeInfo& info, int& error) {
    info = VolumeInfo{};
    struct statfs fs;
    if (Sys().Statfs(path.c_str(), &fs) != 0) {
        error = errno;
        info.type = VolumeType::Unmounted;
        return false;
    }
    info.totalBytes = static_cast<uint64_t>(fs.f_blocks) * static_cast<uint64_t>(fs.f_bsize);
    // f_bavail leaves out blocks reserved for the superuser, so this can be less than the free
    // space on the volume.
    info.availableBytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize);
    switch (static_cast<uint64_t>(fs.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case 0xFE534D42:  // SMB2
            info.type = VolumeType::Remote;
            return true;
        case ISOFS_SUPER_MAGIC:
        case UDF_SUPER_MAGIC:
            info.type = VolumeType::CdRom;
            return true;
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
            info.type = VolumeType::RamDisk;
            return true;
        default:
            break;
    }
    struct stat st;
    if (Sys().Stat(path.c_str(), &st) == 0) {
        if (fs.f_type == FUSE_SUPER_MAGIC) {
            // FUSE serves many kinds; the SSH file system is the remote one among them.
            std::string mounts;
            ReadSmallFile("/proc/self/mountinfo", mounts);
            const std::string device =
                " " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + " ";
            for (size_t start = 0; start < mounts.size();) {
                size_t end = mounts.find('\n', start);
                if (end == std::string::npos) end = mounts.size();
                const std::string_view line(mounts.data() + start, end - start);
                if (line.find(device) != std::string_view::npos &&
                    line.find(" - fuse.sshfs ") != std::string_view::npos) {
                    info.type = VolumeType::Remote;
                    return true;
                }
                start = end + 1;
            }
        }
        const std::string sys =
            "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        // A whole disk has its own removable file, while a partition has none and its parent
        // directory is the disk. The first file that holds a value decides.
        for (const char* file : {"/removable", "/../removable"}) {
            std::string removable;
            if (!ReadSmallFile(sys + file, removable)) continue;
            const size_t flag = removable.find_first_not_of(" \t\n");
            if (flag == std::string::npos) continue;
            if (removable[flag] == '1') {
                info.type = VolumeType::Removable;
                return true;
            }
            break;
        }
    }
    // Also the answer when the path could not be examined again or no removable flag could be
    // read, as on volumes without a block device.
    info.type = VolumeType::Fixed;
    return true;
}

}  // namespace pelk
