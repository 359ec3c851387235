#pragma once
// Files as network transfers use them: a plain reader, a writer that replaces its target only when the
// transfer succeeded (a temporary beside the target, renamed over it), a raw writer that keeps what
// arrived, and the stamp (times as FILETIME, the read-only attribute) a framed transfer carries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace pelk {


struct FileStamp {
    uint32_t attributes = kAttrNormal;
    uint64_t creation = 0, access = 0, write = 0;  // FILETIME: 100 ns since 1601-01-01 UTC
};

class FileReader {
  public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    // 0 or errno; only regular files open.
    int Open(const std::string& osPath);
    uint64_t Size() const { return size_; }
    const FileStamp& Stamp() const { return stamp_; }
    // Bytes read (0 at the end) or -1 with errno in error.
    long Read(char* buffer, size_t length, int& error);

  private:
    int fd_ = -1;
    uint64_t offset_ = 0;
    uint64_t size_ = 0;
    FileStamp stamp_;
};

class FileWriter {
  public:
    enum class Mode { Replace, Direct };
    FileWriter() = default;
    ~FileWriter();  // an uncommitted replacing writer removes its temporary
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    // Replace: a temporary in the target's directory; Direct: the target itself, truncated. 0 or errno.
    int Open(const std::string& osPath, Mode mode);
    int Write(const char* data, size_t length);
    uint64_t Written() const { return written_; }
    // Flushes, applies the stamp when given (times; read-only; the creation time cannot be set on
    // Linux), closes and (Replace) renames over the target. 0 or errno.
    int Commit(const FileStamp* stamp = nullptr);
    // Closes and removes what was written (Direct: the target; Replace: the temporary).
    void Discard();

  private:
    int fd_ = -1;
    Mode mode_ = Mode::Direct;
    std::string target_, temp_;
    uint64_t written_ = 0;
};

// Size of a regular file, 0 when it cannot be read.
uint64_t RegularFileSize(const std::string& osPath);

}  // namespace pelk
