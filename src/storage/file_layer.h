#pragma once
// The buffered file layer: one IOFile per open file, shared by the file builtins, the server pages,
// the debugger's source view and the TCP file transfer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class Event;

enum IOMode : uint32_t { OM_READ = 1, OM_WRITE = 2, OM_APPEND = 3 };

inline constexpr uint32_t kDefaultIOBuffer = 65536;
inline constexpr size_t kLineCapacity = 8192;

struct IOFile {
    IOFile() = default;
    ~IOFile();
    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;

    uint32_t mode = 0;
    int handle = -1;
    uint32_t bufferSize = 0;
    uint32_t count = 0;     // read: bytes not yet consumed; write: bytes not yet written
    uint64_t position = 0;  // logical offset of the next byte (64-bit: large files work)
    std::vector<unsigned char> buffer;
    size_t cursor = 0;       // index into buffer
    std::string lineBuffer;  // line and token reads of the builtins
    bool lineBufferUsed = false;
    int lastError = 0;  // errno of the last failed operation
};

// Opens the script path (converted by ToOsPath). Sharing violations are retried every 100 ms until
// timeoutMs has passed; the wait also ends when abort is set.
bool IOOpen(IOFile& file, std::string_view path, uint32_t mode, uint32_t bufferSize, uint32_t timeoutMs,
            Event* abort = nullptr);
// Writes the pending bytes, flushes and closes. False when any of it failed: lost data is never a
// success.
bool IOClose(IOFile& file);
bool IOFlush(IOFile& file);
bool IOReadByte(IOFile& file, unsigned char& byte);
bool IOWriteByte(IOFile& file, unsigned char byte);
bool IOWriteString(IOFile& file, std::string_view text);
// A line without CR, Ctrl-Z and its LF (or NUL) end; at most capacity - 1 bytes, the rest on the next
// call. False only when nothing at all could be read.
bool IOReadLine(IOFile& file, std::string& dest, size_t capacity);
// A token between separators (space, CR, LF, TAB, Ctrl-Z, NUL); offset receives its first byte's
// position.
bool IOReadToken(IOFile& file, std::string& dest, size_t capacity, uint64_t* offset);
inline uint64_t IOGetPos(const IOFile& file) {
    return file.position;
}
// Writes the pending bytes, then moves; false when the write or the move failed.
bool IOSetPos(IOFile& file, uint64_t offset);

}  // namespace pelk
