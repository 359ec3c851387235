#include "storage/file_layer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pelk {

namespace {

constexpr int64_t kRetryMs = 100;

// Reads only when the buffer is used up. End of file and a read error both give false.
bool Refill(IOFile& file) {
    if (file.mode != OM_READ || file.handle < 0) return false;
    if (file.count > 0) return true;
    int64_t n = ReadFile(file.handle, file.buffer.data(), file.bufferSize, file.lastError);
    if (n <= 0) return false;
    file.count = static_cast<uint32_t>(n);
    file.cursor = 0;
    return true;
}

bool Peek(IOFile& file, unsigned char& byte) {
    if (!Refill(file)) return false;
    byte = file.buffer[file.cursor];
    return true;
}

// Needs a successful Peek just before: with count at 0 the unsigned decrement would wrap.
void Skip(IOFile& file) {
    ++file.cursor;
    --file.count;
    ++file.position;
}

// On failure count and cursor stay, so the bytes remain pending.
bool WritePending(IOFile& file) {
    if (file.mode == OM_READ || file.count == 0) return true;
    if (!WriteFile(file.handle, file.buffer.data(), file.count, file.lastError)) return false;
    file.count = 0;
    file.cursor = 0;
    return true;
}

// The bytes a line read acts on: its ends (NUL, LF) and the bytes it drops (CR, Ctrl-Z).
bool IsLineControl(unsigned char c) {
    return c == 0 || c == '\n' || c == '\r' || c == 26;
}

// How many of the first n bytes hold none of them: eight bytes at a time, looking closer only at a
// word with a byte below 32.
size_t PlainRun(const char* bytes, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (((word - kOnes * 32) & ~word & kHighs) == 0) continue;
        for (size_t k = i; k < i + 8; ++k)
            if (IsLineControl(static_cast<unsigned char>(bytes[k]))) return k;
    }
    for (; i < n; ++i)
        if (IsLineControl(static_cast<unsigned char>(bytes[i]))) return i;
    return n;
}

bool IsTokenSeparator(unsigned char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == 26 || c == 0;
}

}  // namespace

IOFile::~IOFile() {
    if (handle >= 0) IOClose(*this);
}

bool IOOpen(IOFile& file, std::string_view path, uint32_t mode, uint32_t bufferSize, uint32_t timeoutMs,
            Event* abort) {
    if (mode != OM_READ && mode != OM_WRITE && mode != OM_APPEND) return false;
    std::string osPath;
    if (int refused = ToOsPath(path, osPath)) {
        file.lastError = refused;
        return false;
    }
    const uint64_t start = TickMs();
    const FileAccess access = mode == OM_READ    ? FileAccess::Read
                              : mode == OM_WRITE ? FileAccess::Create
                                                 : FileAccess::Append;
    const FileShare share = mode == OM_READ ? FileShare::Read : FileShare::None;
    int fd;
    for (;;) {
        fd = OpenFile(osPath, access, share, file.lastError);
        // Only a sharing conflict is worth retrying. The time is checked after each attempt, so a
        // timeout of 0 still tries once, and 250 gives attempts at about 0, 100, 200 and 300 ms.
        if (fd >= 0 || file.lastError != kSharingViolation || TickMs() - start >= timeoutMs) break;
        if (abort) {
            // Giving up here leaves kSharingViolation in lastError.
            if (WaitAny({abort}, kRetryMs) == 0) return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
        }
    }
    if (fd < 0) return false;
    uint64_t position = 0;
    if (mode == OM_APPEND) {
        int64_t end = SeekFile(fd, 0, true, file.lastError);
        if (end < 0) {
            // The close reports into its own variable so that lastError keeps the seek's error.
            int ignored;
            CloseFile(fd, ignored);
            return false;
        }
        position = static_cast<uint64_t>(end);
    }
    // Apart from lastError, file is changed only after everything has succeeded.
    file.mode = mode;
    file.handle = fd;
    file.position = position;
    file.bufferSize = bufferSize ? bufferSize : kDefaultIOBuffer;
    file.count = 0;
    file.buffer.assign(file.bufferSize, 0);
    file.cursor = 0;
    return true;
}

bool IOFlush(IOFile& file) {
    if (file.mode == OM_READ || file.handle < 0) return true;
    return WritePending(file) && SyncFile(file.handle, file.lastError);
}

bool IOClose(IOFile& file) {
    if (file.handle < 0) return false;
    bool ok = IOFlush(file);
    // CloseFile stands on the left of && so that the handle is released even when the flush
    // failed; the result still reports that failure.
    ok = CloseFile(file.handle, file.lastError) && ok;
    file.handle = -1;
    file.count = 0;
    file.buffer.clear();
    file.buffer.shrink_to_fit();
    return ok;
}

bool IOReadByte(IOFile& file, unsigned char& byte) {
    if (!Peek(file, byte)) return false;
    Skip(file);
    return true;
}

bool IOWriteByte(IOFile& file, unsigned char byte) {
    if (file.mode == OM_READ || file.handle < 0) return false;
    // A full buffer is written when the next byte arrives: with a size of 4, the fifth byte
    // triggers it. If that fails, the new byte is not taken.
    if (file.count >= file.bufferSize && !WritePending(file)) return false;
    file.buffer[file.cursor++] = byte;
    ++file.count;
    ++file.position;
    return true;
}

bool IOWriteString(IOFile& file, std::string_view text) {
    if (file.mode == OM_READ || file.handle < 0) return text.empty();
    // As IOWriteByte byte by byte: a full buffer is written out only when a byte needs its room.
    while (!text.empty()) {
        if (file.count >= file.bufferSize && !WritePending(file)) return false;
        const size_t n = std::min<size_t>(text.size(), file.bufferSize - file.count);
        std::memcpy(file.buffer.data() + file.cursor, text.data(), n);
        file.cursor += n;
        file.count += static_cast<uint32_t>(n);
        file.position += n;
        text.remove_prefix(n);
    }
    return true;
}

bool IOReadLine(IOFile& file, std::string& dest, size_t capacity) {
    dest.clear();
    bool any = false;
    unsigned char c;
    // A byte at a time by the rule, a buffer's worth at a time in fact: the runs between dropped
    // bytes are appended whole.
    while (dest.size() + 1 < capacity) {
        if (!Refill(file)) return any;
        const char* bytes = reinterpret_cast<const char*>(file.buffer.data()) + file.cursor;
        const size_t room = capacity - 1 - dest.size();
        size_t used = 0, run = 0, kept = 0;
        bool ended = false;
        while (used < file.count && kept < room) {
            const size_t plain = PlainRun(bytes + used, std::min<size_t>(file.count - used, room - kept));
            used += plain;
            kept += plain;
            if (used == file.count || kept == room) break;
            c = static_cast<unsigned char>(bytes[used++]);
            if (c == 0 || c == '\n') {
                ended = true;
                break;
            }
            dest.append(bytes + run, used - 1 - run);  // a CR or Ctrl-Z is dropped
            run = used;
        }
        dest.append(bytes + run, used - run - (ended ? 1 : 0));
        any = any || used > 0;
        file.cursor += used;
        file.count -= static_cast<uint32_t>(used);
        file.position += used;
        if (ended) return true;
    }
    // Cut at the capacity: the next byte stays for the next call, unless only the line's end is left,
    // which is taken here so that no empty line follows a line of exactly the capacity.
    while (Peek(file, c) && (c == '\r' || c == 26)) Skip(file);
    if (Peek(file, c) && (c == '\n' || c == 0)) Skip(file);
    return true;
}

// Takes the separator that ends the token too. From "  ab cd" the first call gives "ab" with
// offset 2 and leaves position at 5. A token cut at the capacity continues in the next call.
bool IOReadToken(IOFile& file, std::string& dest, size_t capacity, uint64_t* offset) {
    dest.clear();
    unsigned char c;
    for (;;) {
        if (!Peek(file, c)) return false;
        if (!IsTokenSeparator(c)) break;
        Skip(file);
    }
    if (offset) *offset = file.position;
    while (dest.size() + 1 < capacity && Peek(file, c)) {
        Skip(file);
        if (IsTokenSeparator(c)) break;
        dest.push_back(static_cast<char>(c));
    }
    return true;
}

bool IOSetPos(IOFile& file, uint64_t offset) {
    if (file.handle < 0) return false;
    // Pending bytes belong at the old position, so they must go out before the seek.
    bool ok = WritePending(file);
    // The read-ahead, and the bytes of a failed write (which is reported), go with the old position.
    if (SeekFile(file.handle, static_cast<int64_t>(offset), false, file.lastError) < 0) return false;
    file.position = offset;
    file.count = 0;
    file.cursor = 0;
    return ok;
}

}  // namespace pelk
