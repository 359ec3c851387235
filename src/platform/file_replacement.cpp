// The replace rule: FileReplacement and the whole-content writers built on it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/files.h"
#include "platform/system_calls.h"

namespace pelk {

namespace {

constexpr size_t kMaxRewrittenFile = 64u << 20;
constexpr int kMaxLinkHops = 40;  // as the kernel allows in a path
constexpr char kTempPrefix[] = ".~PK";

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at (it need not exist yet); ELOOP for a loop.
bool FollowLinks(const std::string& path, std::string& target, int& error) {
    target = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (Sys().Lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t n = Sys().Readlink(target.c_str(), link, sizeof link - 1);
        if (n < 0) {
            error = errno;
            return false;
        }
        const std::string next(link, static_cast<size_t>(n));
        target = next[0] == '/' ? next : DirectoryOf(target) + "/" + next;
    }
    error = ELOOP;
    return false;
}

// The temporaries of one destination take the first free of a few names of their own, so the next
// writer finds what a killed one left without reading the whole folder.
constexpr int kTempSlots = 8;

std::string TempPrefix(const std::string& destination) {
    uint32_t hash = 2166136261u;  // FNV-1a of the file name
    for (unsigned char c : NameOf(destination)) hash = (hash ^ c) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", hash);
    return std::string(kTempPrefix) + text + ".";
}

// The same file under both: the descriptor and the name.
bool NamesDescriptor(int dirFd, const char* name, int fd) {
    struct stat held, named;
    return Sys().Fstat(fd, &held) == 0 && Sys().FstatAt(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_ino == named.st_ino && held.st_dev == named.st_dev && S_ISREG(named.st_mode);
}

// A live writer holds its temporary locked until the rename, so a temporary that can be locked
// belongs to a writer that is gone.
void RemoveStaleTemporaries(const std::string& directory, const std::string& prefix) {
    int dirFd = Sys().Open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    for (int slot = 0; slot < kTempSlots; ++slot) {
        const std::string name = prefix + std::to_string(slot);
        int fd = Sys().OpenAt(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (Sys().Flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesDescriptor(dirFd, name.c_str(), fd))
            Sys().UnlinkAt(dirFd, name.c_str(), 0);
        Sys().Close(fd);
    }
    Sys().Close(dirFd);
}

std::string RandomSuffix() {
    static std::mutex lock;
    static std::mt19937_64 random(std::random_device{}());
    std::lock_guard guard(lock);
    char text[20];
    std::snprintf(text, sizeof text, "x%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return text;
}

// An unnamed file in the directory, linked to a name only just before the rename, so a kill while it
// is written leaves nothing behind. The link goes through /proc, which needs no privilege.
int OpenUnnamedTemp(const std::string& directory) {
    static const bool procFds = Sys().Access(AT_FDCWD, "/proc/self/fd", X_OK) == 0;
    if (!procFds) return -1;
    return Sys().Open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// A free name of the prefix in the directory (a slot, else, with every slot busy, a random one that
// no writer cleans), linked to the unnamed file or created and locked.
bool NameTemp(const std::string& directory, const std::string& prefix, int unnamedFd, std::string& temp,
              int& fd, int& error) {
    for (int attempt = 0; attempt < kTempSlots + 100; ++attempt) {
        temp = directory + "/" + prefix + (attempt < kTempSlots ? std::to_string(attempt) : RandomSuffix());
        if (unnamedFd >= 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(unnamedFd);
            if (Sys().LinkAt(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
        } else {
            fd = Sys().Open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                if (Sys().Flock(fd, LOCK_EX) != 0) {
                    error = errno;
                    Sys().Close(fd);
                    fd = -1;
                    Sys().Unlink(temp.c_str());
                    temp.clear();
                    return false;
                }
                // A cleaner may have taken the name between its creation and the lock: then another.
                if (NamesDescriptor(AT_FDCWD, temp.c_str(), fd)) return true;
                Sys().Close(fd);
                fd = -1;
                errno = EEXIST;
            }
        }
        if (errno != EEXIST) break;
    }
    error = errno;
    temp.clear();
    return false;
}

}  // namespace

bool SyncParentDirectory(const std::string& path, int& error) {
    int dirFd = Sys().Open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        error = errno;
        return false;
    }
    const bool ok = SyncFile(dirFd, error);
    Sys().Close(dirFd);
    return ok;
}

bool FileReplacement::Begin(const std::string& destination, int& error, LinkRule links) {
    Abort();
    destination_ = destination;
    if (links == LinkRule::Follow && !FollowLinks(destination, destination_, error)) return false;
    directory_ = DirectoryOf(destination_);
    struct stat st;
    replacing_ = Sys().Lstat(destination_.c_str(), &st) == 0;
    if (!replacing_ && errno != ENOENT) {
        // Not knowing whether the file is there, its protection and mode cannot be kept.
        error = errno;
        return false;
    }
    if (replacing_) {
        if (S_ISDIR(st.st_mode)) {
            error = EISDIR;
            return false;
        }
        if (S_ISREG(st.st_mode) && Sys().Access(AT_FDCWD, destination_.c_str(), W_OK, AT_EACCESS) != 0) {
            error = errno;
            return false;
        }
        oldMode_ = st.st_mode & 07777;
        oldOwner_ = st.st_uid;
        oldGroup_ = st.st_gid;
    }
    const std::string prefix = TempPrefix(destination_);
    RemoveStaleTemporaries(directory_, prefix);
    fd_ = OpenUnnamedTemp(directory_);
    if (fd_ >= 0) {
        // Locked before it has a name, so no cleaner ever takes it for a killed writer's.
        if (Sys().Flock(fd_, LOCK_EX) == 0) return true;
        Sys().Close(fd_);
        fd_ = -1;
    }
    return NameTemp(directory_, prefix, -1, temp_, fd_, error);
}

bool FileReplacement::Commit(uint32_t newMode, int& error) {
    return Finish(replacing_ ? oldMode_ : newMode, error);
}

bool FileReplacement::CommitWithMode(uint32_t mode, int& error) {
    return Finish(mode, error);
}

bool FileReplacement::Finish(uint32_t mode, int& error) {
    if (fd_ < 0) {
        error = EBADF;
        return false;
    }
    // The owner first: a change of owner clears the set-id bits that the mode then restores. Where the
    // process may not give the file away it keeps at least the group it may set.
    if (replacing_ && Sys().Fchown(fd_, oldOwner_, oldGroup_) != 0)
        Sys().Fchown(fd_, static_cast<uid_t>(-1), oldGroup_);
    bool ok = Sys().Fchmod(fd_, mode) == 0;
    if (!ok) error = errno;
    if (ok) ok = SyncFile(fd_, error);
    int unused = -1;
    if (ok && temp_.empty()) ok = NameTemp(directory_, TempPrefix(destination_), fd_, temp_, unused, error);
    if (ok && Sys().Rename(temp_.c_str(), destination_.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (ok) {
        temp_.clear();
        ok = SyncParentDirectory(destination_, error);
    }
    Abort();
    return ok;
}

void FileReplacement::Abort() {
    if (!temp_.empty()) Sys().Unlink(temp_.c_str());
    temp_.clear();
    // Closed after the name is gone: the lock keeps cleaners off until then.
    if (fd_ >= 0) Sys().Close(fd_);
    fd_ = -1;
}

bool ReplaceFileContents(const std::string& path, std::string_view data, uint32_t newMode, int& error) {
    FileReplacement out;
    return out.Begin(path, error) && WriteFile(out.Fd(), data.data(), data.size(), error) &&
           out.Commit(newMode, error);
}

bool RewriteFileLocked(const std::string& path, const std::function<bool(std::string&)>& edit, int& error) {
    static std::mutex processLock;
    std::lock_guard guard(processLock);
    std::string target;
    if (!FollowLinks(path, target, error)) return false;
    // The file itself is replaced by every write, so the lock is taken on its directory.
    int dirFd = Sys().Open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        error = errno;
        return false;
    }
    bool ok = Sys().Flock(dirFd, LOCK_EX) == 0;
    if (!ok) error = errno;
    std::string text;
    FileStatus old;
    // Only a file that is really missing starts empty: any other failure to look is an error, or the
    // rewrite would drop every line of the file.
    const bool existed = ok && StatPath(target, old, error);
    if (ok && !existed && error != ENOENT) ok = false;
    if (ok && existed) ok = ReadWholeFile(target, text, error, kMaxRewrittenFile);
    if (ok && edit(text)) ok = ReplaceFileContents(target, text, 0600, error);
    Sys().Close(dirFd);
    return ok;
}

}  // namespace pelk
