#pragma once
// The gizmo archive: a magic number, then entries back to back (a 52-byte header, the NUL-terminated
// member name, the data, LZW-coded when that is smaller). Every integer is 32-bit little-endian.
// Operations return false on any failure and never report a message themselves.
#include <cstdint>
#include <string>

namespace pelk {

inline constexpr uint32_t kGizmoMagic = 0xDB23FF02u;
inline constexpr uint32_t kGizmoEntryMagic = 0xDB23FE01u;
// An entry being appended carries this in place of its magic until its bytes are on the disk, so
// readers never take a half-written entry for a member.
inline constexpr uint32_t kGizmoPendingMagic = 0;
inline constexpr size_t kGizmoHeaderSize = 52;
inline constexpr size_t kGizmoMaxName = 260;  // with the terminator

struct GizmoEntry {
    uint32_t checksum = 0;
    uint32_t attributes = 0;
    uint64_t created = 0, accessed = 0, modified = 0;  // FILETIME
    uint32_t size = 0;                                 // uncompressed
    uint32_t storedSize = 0;
    uint32_t flags = 0;  // bit 0: LZW
    std::string name;
    uint64_t dataOffset = 0;  // where the data part starts in the file
};

bool GizmoIsArchive(const std::string& path);

// Walks the entries in file order; ends at the end of the file or at the first damaged entry. An entry
// whose data runs past the end of the file is still listed (it is the last one); only reading it fails.
class GizmoScanner {
public:
    GizmoScanner() = default;
    ~GizmoScanner();
    GizmoScanner(const GizmoScanner&) = delete;
    GizmoScanner& operator=(const GizmoScanner&) = delete;

    // Opens for reading; a writer that holds the archive locked itself scans without a lock.
    bool Open(const std::string& path, bool locked = true);
    bool Next(GizmoEntry& entry);
    // Whether the entry's data lies wholly inside the file.
    bool Whole(const GizmoEntry& entry) const { return entry.dataOffset + entry.storedSize <= fileSize_; }
    // The member's uncompressed bytes, checked against the entry's checksum.
    bool ReadData(const GizmoEntry& entry, std::string& bytes);
    // Resumes a walk at an entry offset returned by Position().
    bool Seek(uint64_t offset);
    uint64_t Position() const { return position_; }
    // Whether what lies from Position() to the end is the remains of an append that did not finish:
    // nothing, a partial header, or an entry (pending or not) that runs past the end.
    bool TailIsUnfinishedEntry();
    // Whether the walk ended because the system failed to read, rather than at the end or at damage.
    bool IoError() const { return ioError_; }

private:
    int fd_ = -1;
    uint64_t position_ = 0;
    uint64_t fileSize_ = 0;
    bool ioError_ = false;
};

bool GizmoAdd(const std::string& gizmo, const std::string& source, const std::string& member);
bool GizmoLoadMember(const std::string& gizmo, const std::string& member, std::string& bytes);
bool GizmoExtract(const std::string& gizmo, const std::string& member, const std::string& destination);
bool GizmoDelete(const std::string& gizmo, const std::string& member);
// The first member whose extension is "pelk".
bool GizmoFindMainScript(const std::string& gizmo, std::string& name);

// The archive's checksum of a whole file (CrcUpdate over its bytes): 0 on success, else the OS error.
int GizmoChecksumFile(const std::string& path, uint32_t& crc);

// Whether a member name may be written as a path below the current directory: not absolute, no drive,
// no ".." component.
bool IsContainedMemberName(const std::string& name);

}  // namespace pelk
