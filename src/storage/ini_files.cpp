#include "storage/ini_files.h"

#include <algorithm>

namespace pelk {

namespace {

// The same file with the same contents as far as its status tells: the same inode, size, and
// modification and change times to the nanosecond.
bool SameVersion(const FileStatus& a, const FileStatus& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs &&
           a.changedNs == b.changedNs;
}

}  // namespace

const IniText& IniFiles::Read(const std::string& path, int64_t nowNs, size_t limit) {
    auto entry =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
    FileStatus status;
    int error = 0;
    const bool known = !path.empty() && StatPath(path, status, error) && status.isRegular;
    if (entry != entries_.end() && known && entry->settled && SameVersion(entry->status, status)) {
        std::rotate(entry, entry + 1, entries_.end());
        return entries_.back().ini;
    }
    std::string bytes;
    if (!path.empty()) ReadWholeFile(path, bytes, error, limit);
    if (!known || bytes.size() > kMaxKeptBytes) {
        if (entry != entries_.end()) entries_.erase(entry);
        uncached_ = IniText::Parse(bytes);
        return uncached_;
    }
    const bool fresh = entry == entries_.end();
    if (fresh) {
        if (entries_.size() >= kMaxKeptFiles) entries_.erase(entries_.begin());
        entries_.push_back(Entry{path, {}, false, {}, {}});
        entry = entries_.end() - 1;
    }
    if (fresh || entry->bytes != bytes) {
        entry->ini = IniText::Parse(bytes);
        entry->bytes = std::move(bytes);
    }
    entry->status = status;
    entry->settled = status.changedNs < nowNs - kSettleNs;
    std::rotate(entry, entry + 1, entries_.end());
    return entries_.back().ini;
}

void IniFiles::Forget(const std::string& path) {
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
}

}  // namespace pelk
