#pragma once
// The INI files a run reads settings from, each kept parsed while it stays as it was, so that reading
// many settings of one file parses it once.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "runtime/ini.h"

namespace pelk {

class IniFiles {
  public:
    // A file whose change time lies this close to its reading (or after it) could change again
    // without changing its times, within their granularity: its bytes are read and compared instead.
    static constexpr int64_t kSettleNs = 3'000'000'000;
    static constexpr size_t kMaxKeptBytes = 1u << 20;
    static constexpr size_t kMaxKeptFiles = 8;

    // The file parsed as it is now; an unreadable file reads as an empty one. nowNs is the system's
    // real-time clock (SystemClockNs), read before the file is looked at. The text stays valid until
    // the next call.
    const IniText& Read(const std::string& path, int64_t nowNs, size_t limit);
    // Forgets the file, after a write of its own.
    void Forget(const std::string& path);

  private:
    struct Entry {
        std::string path;
        FileStatus status;
        bool settled = false;  // last changed long enough before its reading for its times to tell
        std::string bytes;
        IniText ini;
    };
    std::vector<Entry> entries_;  // the last used at the back
    IniText uncached_;
};

}  // namespace pelk
