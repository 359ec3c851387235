#include "storage/gizmo_archive.h"

#include <cstring>
#include <new>
#include <vector>

#include "library/digests.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/little_endian.h"
#include "runtime/text.h"
#include "storage/lzw.h"

namespace pelk {

namespace {

// An archive's sizes are untrusted: nothing larger is ever allocated for one member.
constexpr uint64_t kMaxMemberSize = 1ull << 30;

void EncodeHeader(const GizmoEntry& e, uint32_t magic, uint8_t* h) {
    StoreLe32(h, magic);
    StoreLe32(h + 4, e.checksum);
    StoreLe32(h + 8, e.attributes);
    StoreLe64(h + 12, e.created);
    StoreLe64(h + 20, e.accessed);
    StoreLe64(h + 28, e.modified);
    StoreLe32(h + 36, e.size);
    StoreLe32(h + 40, e.storedSize);
    StoreLe32(h + 44, e.flags);
    StoreLe32(h + 48, static_cast<uint32_t>(e.name.size() + 1));
}

// False at the end of the file, and also (with ioError set) when the system failed to read.
bool ReadExact(int fd, void* buffer, size_t size, bool* ioError = nullptr) {
    int error;
    size_t done = 0;
    while (done < size) {
        int64_t n = ReadFile(fd, static_cast<char*>(buffer) + done, size - done, error);
        if (n < 0 && ioError) *ioError = true;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The stored data coded for writing: LZW when that is smaller, else the bytes as they are.
void EncodeData(GizmoEntry& entry, const std::string& bytes, std::string& stored) {
    entry.size = static_cast<uint32_t>(bytes.size());
    stored.resize(bytes.size());
    size_t written = 0;
    if (!bytes.empty() && LzwCompress({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                      {reinterpret_cast<uint8_t*>(stored.data()), stored.size()}, written)) {
        stored.resize(written);
        entry.flags = 1;
    } else {
        stored = bytes;
        entry.flags = 0;
    }
    entry.storedSize = static_cast<uint32_t>(stored.size());
}

bool WriteEntry(int fd, GizmoEntry& entry, const std::string& bytes, uint32_t magic = kGizmoEntryMagic) {
    std::string stored;
    EncodeData(entry, bytes, stored);
    uint8_t header[kGizmoHeaderSize];
    EncodeHeader(entry, magic, header);
    int error;
    return WriteFile(fd, header, sizeof header, error) &&
           WriteFile(fd, entry.name.c_str(), entry.name.size() + 1, error) &&
           WriteFile(fd, stored.data(), stored.size(), error);
}

// Where the next entry goes: the end of the last whole entry. What follows it is cut off when it is
// the remains of an append that did not finish (a torn or pending entry, a partial header); anything
// else is damage that is not this writer's to throw away, and the add is refused.
bool FindAppendPoint(const std::string& gizmo, uint64_t& end) {
    GizmoScanner scan;
    if (!scan.Open(gizmo, false)) return false;
    end = scan.Position();
    GizmoEntry entry;
    while (scan.Next(entry)) {
        if (!scan.Whole(entry)) return !scan.IoError();
        end = scan.Position();
    }
    // A scan that ended at a read error knows nothing of what follows: nothing is cut.
    return !scan.IoError() && scan.Seek(end) && scan.TailIsUnfinishedEntry();
}

std::string_view Extension(std::string_view name) {
    const std::string_view last = ScriptFileName(name);
    const size_t dot = last.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
}

}  // namespace

bool IsContainedMemberName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

int GizmoChecksumFile(const std::string& path, uint32_t& crc) {
    int error = 0;
    int fd = OpenFile(path, FileAccess::Read, FileShare::Read, error);
    if (fd < 0) return error;
    crc = 0;
    std::vector<char> block(64 * 1024);
    for (;;) {
        int64_t n = ReadFile(fd, block.data(), block.size(), error);
        if (n < 0) {
            CloseFile(fd, error);
            return error ? error : EIO;
        }
        if (n == 0) break;
        crc = CrcUpdate(crc, block.data(), static_cast<size_t>(n));
    }
    CloseFile(fd, error);
    return 0;
}

bool GizmoIsArchive(const std::string& path) {
    int error;
    FileStatus status;
    if (!StatPath(path, status, error) || !status.isRegular) return false;
    int fd = OpenFile(path, FileAccess::Read, FileShare::ReadWrite, error);
    if (fd < 0) return false;
    uint8_t magic[4];
    bool ok = ReadExact(fd, magic, 4) && LoadLe32(magic) == kGizmoMagic;
    CloseFile(fd, error);
    return ok;
}

GizmoScanner::~GizmoScanner() {
    int error;
    if (fd_ >= 0) CloseFile(fd_, error);
}

bool GizmoScanner::Open(const std::string& path, bool locked) {
    int error;
    FileStatus status;
    if (!StatPath(path, status, error) || !status.isRegular) return false;
    fd_ = OpenFile(path, FileAccess::Read, locked ? FileShare::Read : FileShare::ReadWrite, error);
    if (fd_ < 0) return false;
    uint8_t magic[4];
    if (!ReadExact(fd_, magic, 4) || LoadLe32(magic) != kGizmoMagic) return false;
    fileSize_ = status.size;
    position_ = 4;
    return true;
}

bool GizmoScanner::Seek(uint64_t offset) {
    int error;
    if (fd_ < 0 || SeekFile(fd_, static_cast<int64_t>(offset), false, error) < 0) return false;
    position_ = offset;
    return true;
}

bool GizmoScanner::Next(GizmoEntry& e) {
    int error;
    if (fd_ < 0) return false;
    if (SeekFile(fd_, static_cast<int64_t>(position_), false, error) < 0) return ioError_ = true, false;
    uint8_t h[kGizmoHeaderSize];
    if (!ReadExact(fd_, h, sizeof h, &ioError_) || LoadLe32(h) != kGizmoEntryMagic) return false;
    uint32_t nameLength = LoadLe32(h + 48);
    if (nameLength == 0 || nameLength > kGizmoMaxName) return false;
    char name[kGizmoMaxName];
    if (!ReadExact(fd_, name, nameLength, &ioError_)) return false;
    e.checksum = LoadLe32(h + 4);
    e.attributes = LoadLe32(h + 8);
    e.created = LoadLe64(h + 12);
    e.accessed = LoadLe64(h + 20);
    e.modified = LoadLe64(h + 28);
    e.size = LoadLe32(h + 36);
    e.storedSize = LoadLe32(h + 40);
    e.flags = LoadLe32(h + 44);
    e.name.assign(name, strnlen(name, nameLength));
    e.dataOffset = position_ + kGizmoHeaderSize + nameLength;
    position_ = e.dataOffset + e.storedSize;
    return true;
}

bool GizmoScanner::TailIsUnfinishedEntry() {
    if (position_ >= fileSize_ || fileSize_ - position_ < kGizmoHeaderSize) return true;
    int error;
    uint8_t magic[4];
    if (SeekFile(fd_, static_cast<int64_t>(position_), false, error) < 0 || !ReadExact(fd_, magic, 4))
        return false;
    const uint32_t word = LoadLe32(magic);
    return word == kGizmoEntryMagic || word == kGizmoPendingMagic;
}

bool GizmoScanner::ReadData(const GizmoEntry& e, std::string& bytes) {
    int error;
    const bool coded = (e.flags & 1) != 0;
    if (e.size > kMaxMemberSize || (!coded && e.storedSize != e.size) || !Whole(e)) return false;
    if (SeekFile(fd_, static_cast<int64_t>(e.dataOffset), false, error) < 0) return false;
    try {
        std::string stored(e.storedSize, '\0');
        if (!ReadExact(fd_, stored.data(), stored.size())) return false;
        if (coded) {
            bytes.assign(e.size, '\0');
            size_t written = 0;
            if (!LzwExpand({reinterpret_cast<const uint8_t*>(stored.data()), stored.size()},
                           {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}, written) ||
                written != e.size)
                return false;
        } else {
            bytes = std::move(stored);
        }
        // Damaged bytes are never handed out as the member.
        return CrcUpdate(0, bytes.data(), bytes.size()) == e.checksum;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool GizmoAdd(const std::string& gizmo, const std::string& source, const std::string& member) {
    if (member.size() + 1 > kGizmoMaxName) return false;
    int error;
    FileStatus status;
    if (!StatPath(source, status, error) || !status.isRegular || status.size >= (1ull << 32)) return false;
    std::string bytes;
    if (!ReadWholeFile(source, bytes, error) || bytes.size() > kMaxMemberSize) return false;
    GizmoEntry entry;
    entry.checksum = CrcUpdate(0, bytes.data(), bytes.size());
    entry.attributes = FileAttributes(FileNamePart(source), status);
    entry.created = status.created;
    entry.accessed = status.accessed;
    entry.modified = status.modified;
    entry.name = member;

    // Read and write access to check an existing archive's magic; created when missing.
    FileStatus existing;
    const bool exists = StatPath(gizmo, existing, error);
    ScopedFile file(
        OpenFile(gizmo, exists ? FileAccess::ReadWrite : FileAccess::Append, FileShare::None, error));
    const int fd = file.Fd();
    if (fd < 0) return false;
    FileStatus archive;
    if (!StatFd(fd, archive, error)) return false;
    uint64_t start = 4;
    if (archive.size == 0) {
        uint8_t magic[4];
        StoreLe32(magic, kGizmoMagic);
        if (!WriteFile(fd, magic, 4, error)) return false;
    } else {
        uint8_t magic[4];
        // Not a gizmo, or damaged beyond an unfinished append: the file is not touched.
        if (SeekFile(fd, 0, false, error) != 0 || !ReadExact(fd, magic, 4) ||
            LoadLe32(magic) != kGizmoMagic || !FindAppendPoint(gizmo, start))
            return false;
        if (start < archive.size && !TruncateFile(fd, start, error)) return false;
    }
    // The entry goes down pending and is made a member by one four-byte write once its bytes are on
    // the disk: a kill at any moment leaves it whole or absent.
    uint8_t magic[4];
    StoreLe32(magic, kGizmoEntryMagic);
    bool ok = SeekFile(fd, static_cast<int64_t>(start), false, error) >= 0 &&
              WriteEntry(fd, entry, bytes, kGizmoPendingMagic) && SyncFile(fd, error) &&
              SeekFile(fd, static_cast<int64_t>(start), false, error) >= 0 &&
              WriteFile(fd, magic, 4, error) && SyncFile(fd, error);
    if (!ok) TruncateFile(fd, start, error);  // the archive as it was before the call
    // A new archive's name must reach the disk as well as its bytes.
    if (ok && !exists) ok = SyncParentDirectory(gizmo, error);
    return file.Close(error) && ok;
}

bool GizmoLoadMember(const std::string& gizmo, const std::string& member, std::string& bytes) {
    GizmoScanner scan;
    if (!scan.Open(gizmo)) return false;
    GizmoEntry entry;
    while (scan.Next(entry))
        if (EqualNoCase(entry.name, member)) return scan.ReadData(entry, bytes);
    return false;
}

bool GizmoExtract(const std::string& gizmo, const std::string& member, const std::string& destination) {
    GizmoScanner scan;
    if (!scan.Open(gizmo)) return false;
    GizmoEntry entry;
    std::string bytes;
    bool found = false;
    while (!found && scan.Next(entry)) found = EqualNoCase(entry.name, member);
    if (!found || !scan.ReadData(entry, bytes)) return false;
    int error;
    FileReplacement out;
    if (!out.Begin(destination, error) || !WriteFile(out.Fd(), bytes.data(), bytes.size(), error) ||
        !SetFdTimes(out.Fd(), &entry.accessed, &entry.modified, error) ||
        !out.Commit(DefaultFileMode(), error))
        return false;
    if (entry.attributes & kAttrReadOnly) SetReadOnly(destination, true, error);
    return true;
}

bool GizmoDelete(const std::string& gizmo, const std::string& member) {
    int error;
    // The lock keeps other writers out while the archive is rebuilt.
    int lockFd = OpenFile(gizmo, FileAccess::ReadWrite, FileShare::None, error);
    if (lockFd < 0) return false;
    GizmoScanner scan;
    bool ok = scan.Open(gizmo, false);
    FileReplacement out;
    if (ok) {
        uint8_t magic[4];
        StoreLe32(magic, kGizmoMagic);
        ok = out.Begin(gizmo, error) && WriteFile(out.Fd(), magic, 4, error);
    }
    GizmoEntry entry;
    std::string bytes;
    // An unfinished last entry never became a member and is not carried over.
    while (ok && scan.Next(entry) && scan.Whole(entry)) {
        if (EqualNoCase(entry.name, member)) continue;
        // Carried over compressed afresh, with a checksum of the bytes actually kept.
        ok = scan.ReadData(entry, bytes);
        if (!ok) break;
        entry.checksum = CrcUpdate(0, bytes.data(), bytes.size());
        ok = WriteEntry(out.Fd(), entry, bytes);
    }
    FileStatus status;
    ok = ok && StatFd(lockFd, status, error) && out.Commit(status.mode & 07777, error);
    CloseFile(lockFd, error);
    return ok;
}

bool GizmoFindMainScript(const std::string& gizmo, std::string& name) {
    GizmoScanner scan;
    if (!scan.Open(gizmo)) return false;
    GizmoEntry entry;
    while (scan.Next(entry)) {
        if (EqualNoCase(Extension(entry.name), "pelk")) {
            name = entry.name;
            return true;
        }
    }
    return false;
}

}  // namespace pelk
