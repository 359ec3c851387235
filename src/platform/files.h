#pragma once
// Files at the OS boundary: opening with emulated share modes, reads and writes, status and times,
// attributes, the replace-by-rename rule, directory listings and volumes, all through the system seam
// (system_calls.h) that tests replace. Every function takes OS paths (see ToOsPath) and reports a
// failure as false (or -1) with the errno value in `error`.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

// Share modes as other programs expect them, emulated with flock: sharing read takes a shared lock,
// sharing nothing an exclusive one, sharing read and write none. A conflict is a sharing violation.
enum class FileShare { ReadWrite, Read, None };
enum class FileAccess {
    Read,       // an existing file
    ReadWrite,  // an existing file, for reading and writing
    Create,     // created when missing, emptied once the lock is held
    Append,     // created when missing, kept as it is
    CreateNew,  // for writing, only when it does not exist yet
};
inline constexpr int kSharingViolation = EWOULDBLOCK;

// The descriptor (close-on-exec), or -1. Directories are refused (EISDIR); opening never blocks on a
// FIFO. Write access opens without truncating, takes the lock and only then empties the file, so a
// file that someone else holds is never emptied by a failed open.
int OpenFile(const std::string& path, FileAccess access, FileShare share, int& error);
bool CloseFile(int fd, int& error);
// Bytes read (0 at the end), or -1.
int64_t ReadFile(int fd, void* buffer, size_t size, int& error);
// Writes all bytes; short writes are continued.
bool WriteFile(int fd, const void* data, size_t size, int& error);
// Flushes to the device; descriptors that cannot be synced (devices, pipes) count as flushed.
bool SyncFile(int fd, int& error);
// Moves to the absolute offset, or to the end with toEnd; the new offset, or -1.
int64_t SeekFile(int fd, int64_t offset, bool toEnd, int& error);
// Owns a descriptor and closes it when it goes; Close reports the error where a late failure matters.
class ScopedFile {
public:
    explicit ScopedFile(int fd = -1) : fd_(fd) {}
    ~ScopedFile();
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    int Fd() const { return fd_; }
    bool Close(int& error);

private:
    int fd_;
};
// Reads a whole file with shared read access, at most limit bytes. False with the OS error otherwise:
// EISDIR for a directory, EFBIG past the limit, EINVAL for a device, pipe or socket unless streams is
// set (they may block or never end; an allowed stream is read to its end). Nothing is kept on failure.
bool ReadWholeFile(const std::string& path, std::string& text, int& error, size_t limit = SIZE_MAX,
                   bool streams = false);
// Cuts the file to size bytes (or extends it with zeros).
bool TruncateFile(int fd, uint64_t size, int& error);
// Holds a non-blocking exclusive lock for as long as the descriptor is open; false when held elsewhere.
bool TryLockExclusive(int fd);

// FILETIME: 100-nanosecond intervals since 1601-01-01 UTC.
uint64_t UnixToFileTime(int64_t seconds, uint32_t nanoseconds);
void FileTimeToUnix(uint64_t fileTime, int64_t& seconds, uint32_t& nanoseconds);
int64_t FileTimeToUnixNs(uint64_t fileTime);
uint64_t UnixNsToFileTime(int64_t unixNs);

struct FileStatus {
    bool isDirectory = false;
    bool isRegular = false;  // a regular file after following links
    bool readOnly = false;   // no write bit set
    uint64_t size = 0;
    uint32_t mode = 0;
    uint64_t created = 0;  // birth time where the file system keeps it, else the modification time
    uint64_t accessed = 0;
    uint64_t modified = 0;
    // What tells one version of a file from another: where it lives, and its times to the nanosecond
    // since 1970 (the change time is the system's, set at every write).
    uint64_t device = 0, inode = 0;
    int64_t modifiedNs = 0, changedNs = 0;
};
// Follows links.
bool StatPath(const std::string& path, FileStatus& status, int& error);
bool StatFd(int fd, FileStatus& status, int& error);
// Opens a regular file for reading (shared read access) with its status. Other kinds are refused
// (EISDIR for a directory (the open refuses it), EINVAL for the rest). The descriptor, or -1.
int OpenRegularFile(const std::string& path, FileStatus& status, int& error);
bool IsLink(const std::string& path);
// Whether the process may read the file now (by its effective ids).
bool MayRead(const std::string& path);
// The same file (device and inode) under both paths.
bool SameInode(const std::string& a, const std::string& b);

// Windows attribute bits and their text form.
enum FileAttribute : uint32_t {
    kAttrReadOnly = 0x1,
    kAttrHidden = 0x2,
    kAttrSystem = 0x4,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrNormal = 0x80,
    kAttrTemporary = 0x100,
    kAttrCompressed = 0x800,
    kAttrOffline = 0x1000,
};
// D from the type, R without write bits, H for a name starting with '.', A for every regular file,
// N only when nothing else applies.
uint32_t FileAttributes(std::string_view name, const FileStatus& status);
// Clears the write bits, or gives back those the umask allows for each read bit.
bool SetReadOnly(const std::string& path, bool readOnly, int& error);
// A new file's mode: 0666 without the umask.
uint32_t DefaultFileMode();
// The permission bits of mode with the write bits given back as SetReadOnly(false) does.
uint32_t WritableMode(uint32_t mode);

// Access and modification times (null leaves one as it is). A creation time cannot be set here.
bool SetFileTimes(const std::string& path, const uint64_t* accessed, const uint64_t* modified, int& error);
bool SetFdTimes(int fd, const uint64_t* accessed, const uint64_t* modified, int& error);

// The replace rule: the new content goes to a temporary file in the destination's directory (unnamed
// where the file system allows, else a hidden ".~PK" name), is flushed, and is renamed over the
// destination, whose directory is flushed too; on any failure (or when never committed) the temporary
// goes and the old file stays as it was. The destination is checked first: a directory is refused
// (EISDIR), an existing file the process may not write is refused (EACCES), and a symbolic link is
// followed to the file it names, which is the one replaced. A replaced file keeps its permission bits,
// and its owner and group where the process may set them. Temporaries a killed writer left for the
// same destination are removed by the next replacement.
enum class LinkRule { Follow, Replace };
class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement() { Abort(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool Begin(const std::string& destination, int& error, LinkRule links = LinkRule::Follow);
    int Fd() const { return fd_; }
    // newMode is a new file's permission bits; a replaced file keeps its own.
    bool Commit(uint32_t newMode, int& error);
    // The permission bits given whether the file is new or replaced (a moved file carries its own).
    bool CommitWithMode(uint32_t mode, int& error);
    void Abort();

  private:
    bool Finish(uint32_t mode, int& error);

    std::string destination_;  // after following links
    std::string directory_;
    std::string temp_;  // the temporary's name once it has one
    int fd_ = -1;
    bool replacing_ = false;  // the destination existed: its mode, owner and group below
    uint32_t oldMode_ = 0;
    uint32_t oldOwner_ = 0, oldGroup_ = 0;
};

// Flushes the entries of the directory that holds path, so a file created or renamed there survives a
// power cut.
bool SyncParentDirectory(const std::string& path, int& error);

// The replace rule for a whole content; newMode is a new file's permission bits.
bool ReplaceFileContents(const std::string& path, std::string_view data, uint32_t newMode, int& error);

// Under a process mutex and an exclusive lock on the file's directory (after following links): reads
// the file (empty when missing), lets edit change the text, and writes it back by the replace rule.
// edit returns false to leave the file alone.
bool RewriteFileLocked(const std::string& path, const std::function<bool(std::string&)>& edit, int& error);

// Renames, replacing an existing file (a symbolic link in the way is replaced, not followed; a file
// the process may not write is refused with EACCES); across file systems the file is copied and the old
// one removed.
bool RenamePath(const std::string& from, const std::string& to, int& error);
bool RemoveFile(const std::string& path, int& error);
bool MakeDirectory(const std::string& path, int& error);
bool RemoveDirectory(const std::string& path, int& error);
bool CurrentDirectory(std::string& path, int& error);
bool SetCurrentDirectory(const std::string& path, int& error);

struct DirEntry {
    std::string name;
    bool isDirectory = false;  // after following links
    bool isRegular = false;    // after following links
    bool isLink = false;
};
// The entries without "." and "..", sorted by name (ASCII case-insensitive).
bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries, int& error);
// Why a file could not be opened, for the line under a report: the system's text for error and, when
// the file is missing but a file beside it has the same name in other letter case (on Linux Lib.plk and
// lib.plk are two files), that file's name.
std::string OpenFailureReason(const std::string& path, int error);
// '*' and '?' over the whole name, ASCII case-insensitive; "*.*" matches every name.
bool WildcardMatch(std::string_view pattern, std::string_view name);

enum class VolumeType { Unknown, Unmounted, Removable, Fixed, Remote, CdRom, RamDisk };
struct VolumeInfo {
    VolumeType type = VolumeType::Unknown;
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;  // free to the calling user
};
// The file system that holds the path; a missing path is unmounted.
bool QueryVolume(const std::string& path, VolumeInfo& info, int& error);

}  // namespace pelk
