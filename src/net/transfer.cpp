/*
 * Sends and receives files over a session, either as bare bytes or as a framed exchange in which
 * the receiver answers each step. SendFileFramed and RecvFileFramed mirror each other: header,
 * answer, blocks with their lengths and answers, a zero length with a status, last answer. A
 * change to one therefore needs the same change in the other. Failures of the session calls are
 * mostly returned as they come, beside the codes of TransferCode; the raw functions that open a
 * path also return system errors.
 */
#include "net/transfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "runtime/little_endian.h"
#include "storage/file_layer.h"

namespace pelk::net {

namespace {

constexpr uint32_t kMaxRawRead = 32768;
// Takes the place of a size of 0 in RecvFileRaw, so even an unlimited transfer ends after
// 2,147,483,647 bytes.
constexpr uint32_t kUnlimitedRaw = 2147483647u;

// The byte order is fixed, so both ends agree whatever their machines use: 1 travels as 01 00 00
// 00.
int SendU32(Session& s, uint32_t v, WaitHandles h) {
    unsigned char b[4];
    StoreLe32(b, v);
    return WriteSession(s, b, 4, h);
}

int RecvU32(Session& s, uint32_t& v, WaitHandles h) {
    unsigned char b[4];
    int rc = ReadSession(s, b, 4, h);
    if (rc == 0) v = LoadLe32(b);
    return rc;
}

// Receives the sender's answer: anything but 1 is a refusal.
int ExpectOne(Session& s, WaitHandles h) {
    uint32_t answer = 0;
    int rc = RecvU32(s, answer, h);
    if (rc != 0) return rc;
    return answer == 1 ? 0 : kSendRefused;
}

}  // namespace

int SendFileFramed(Session& s, const std::string& osPath, WaitHandles h) {
    FileStatus status;
    int error = 0;
    ScopedFile file(OpenRegularFile(osPath, status, error));
    // The header carries a 32-bit size: larger files cannot be described, so they are not sent.
    if (file.Fd() < 0 || status.size > 0xFFFFFFFFull) return kSendCannotOpen;
    // Size and attributes take 4 bytes each and the three times 8 each: 4 + 4 + 24 = 32.
    unsigned char header[32];
    StoreLe32(header, static_cast<uint32_t>(status.size));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    StoreLe32(header + 4, FileAttributes(osPath.substr(osPath.rfind('/') + 1), status));
    StoreLe64(header + 8, status.created);
    StoreLe64(header + 16, status.accessed);
    StoreLe64(header + 24, status.modified);
    int rc = WriteSession(s, header, sizeof header, h);
    if (rc == 0) rc = ExpectOne(s, h);
    if (rc != 0) return rc;
    // A file of 130,000 bytes goes out as blocks of 64,512, 64,512 and 976. An empty file sends no
    // block and goes straight to the closing zero length.
    std::vector<char> block(kFrameBlock);
    for (;;) {
        // Fill whole blocks so the framing does not depend on how the system splits reads.
        size_t filled = 0;
        int64_t n = 0;
        while (filled < block.size() &&
               (n = ReadFile(file.Fd(), block.data() + filled, block.size() - filled, error)) > 0)
            filled += static_cast<size_t>(n);
        // The zero length ends the receiver's loop and the status 3 makes it drop the file. It
        // sends no answer in that case, so none is awaited here, and the read error is returned
        // whether or not this write succeeds.
        if (n < 0) {
            unsigned char tail[8];
            StoreLe32(tail, 0);
            StoreLe32(tail + 4, 3);
            WriteSession(s, tail, sizeof tail, h);
            return kSendReadError;
        }
        if (filled == 0) break;
        rc = SendU32(s, static_cast<uint32_t>(filled), h);
        if (rc == 0) rc = WriteSession(s, block.data(), filled, h);
        if (rc == 0) rc = ExpectOne(s, h);
        if (rc != 0) return rc;
    }
    unsigned char tail[8];
    StoreLe32(tail, 0);
    StoreLe32(tail + 4, 0);
    rc = WriteSession(s, tail, sizeof tail, h);
    // This answer comes after the receiver has put the file in place, so 0 means that the whole
    // transfer succeeded.
    return rc != 0 ? rc : ExpectOne(s, h);
}

int RecvFileFramed(Session& s, const std::string& osPath, WaitHandles h) {
    unsigned char header[32];
    int rc = ReadSession(s, header, sizeof header, h);
    if (rc != 0) return rc;
    const uint32_t size = LoadLe32(header);
    const uint32_t attributes = LoadLe32(header + 4);
    // The creation time (header + 8) cannot be set on Linux.
    const uint64_t accessed = LoadLe64(header + 16);
    const uint64_t modified = LoadLe64(header + 24);
    FileReplacement out;
    int error = 0;
    // The target is prepared before the header is answered, so the sender learns of a refusal
    // before it sends any data. It sees the 2 as kSendRefused.
    if (!out.Begin(osPath, error)) {
        SendU32(s, 2, h);
        return kRecvCannotCreate;
    }
    uint64_t written = 0;
    rc = SendU32(s, 1, h);
    std::vector<char> block(kFrameBlock);
    uint32_t length = 0;
    if (rc == 0) rc = RecvU32(s, length, h);
    while (rc == 0 && length != 0) {
        if (length > kFrameBlock) {
            // Never read past the block buffer: the length itself is the protocol error.
            out.Abort();
            SendU32(s, 2, h);
            return kRecvBadSize;
        }
        rc = ReadSession(s, block.data(), length, h);
        if (rc != 0) break;
        if (!WriteFile(out.Fd(), block.data(), length, error)) {
            out.Abort();
            SendU32(s, 2, h);
            return kRecvWriteError;
        }
        written += length;
        rc = SendU32(s, 1, h);
        if (rc == 0) rc = RecvU32(s, length, h);
    }
    uint32_t status = 0;
    if (rc == 0) rc = RecvU32(s, status, h);
    if (rc != 0) {
        out.Abort();
        return rc;
    }
    if (status != 0) {
        out.Abort();
        return kRecvSenderFailed;
    }
    // The sender takes the size before it starts but sends up to the end of the file. If the file
    // grows from 1,000 to 1,200 bytes meanwhile, the counts differ and the transfer is refused.
    if (written != size) {
        out.Abort();
        SendU32(s, 2, h);
        return kRecvBadSize;
    }
    // Of the attributes only read-only has a counterpart here.
    const uint32_t mode = (attributes & kAttrReadOnly) ? DefaultFileMode() & ~0222u : DefaultFileMode();
    // The times are set before Commit, so the file appears under its name with them already in
    // place.
    if (!SetFdTimes(out.Fd(), &accessed, &modified, error) || !out.Commit(mode, error)) {
        SendU32(s, 2, h);
        return kRecvWriteError;
    }
    // If this last answer cannot be sent, the network code is returned although the target has
    // already been replaced.
    return SendU32(s, 1, h);
}

int SendFileRaw(Session& s, const std::string& osPath, WaitHandles h) {
    FileStatus status;
    int error = 0;
    ScopedFile file(OpenRegularFile(osPath, status, error));
    if (file.Fd() < 0) return error;
    std::vector<char> block(65536);
    uint64_t sent = 0;
    for (;;) {
        int64_t n = ReadFile(file.Fd(), block.data(), block.size(), error);
        if (n < 0) return kRawShortRead;
        if (n == 0) break;
        int rc = WriteSession(s, block.data(), static_cast<size_t>(n), h);
        if (rc != 0) return rc;
        sent += static_cast<uint64_t>(n);
    }
    // Catches a file that changed its length while it was being sent. The bytes already sent
    // cannot be taken back.
    return sent == status.size ? 0 : kRawShortRead;
}

int SendFileHandle(Session& s, IOFile& file, WaitHandles h) {
    const uint64_t position = IOGetPos(file);
    int error = 0;
    FileStatus status;
    // Reading goes through the descriptor and bypasses the file's buffer. The flush must come
    // before StatFd, so that the size includes what was still buffered.
    if (!IOFlush(file) || !StatFd(file.handle, status, error) || SeekFile(file.handle, 0, false, error) < 0)
        return kRawShortRead;
    std::vector<char> block(65536);
    uint64_t sent = 0;
    int rc = 0;
    while (rc == 0) {
        int64_t n = ReadFile(file.handle, block.data(), block.size(), error);
        if (n <= 0) {
            if (n < 0 || sent != status.size) rc = kRawShortRead;
            break;
        }
        rc = WriteSession(s, block.data(), static_cast<size_t>(n), h);
        sent += static_cast<uint64_t>(n);
    }
    // Runs after a failed transfer too, so the script's position is restored either way. An
    // earlier error takes precedence over a failure to restore it.
    if (!IOSetPos(file, position) && rc == 0) rc = kRawShortRead;
    return rc;
}

int RecvFileRaw(Session& s, const std::string& osPath, uint32_t size, WaitHandles h) {
    // What arrived stays, even when the transfer breaks off: no replacement here.
    int error = 0;
    ScopedFile file(OpenFile(osPath, FileAccess::Create, FileShare::ReadWrite, error));
    if (file.Fd() < 0) return error;
    int rc = 0;
    uint32_t remaining = size == 0 ? kUnlimitedRaw : size;
    std::vector<char> block(kMaxRawRead);
    while (remaining > 0) {
        // Goes in as the most to read and comes back as what arrived. With full reads, a size of
        // 70,000 takes 32,768, 32,768 and 4,464 bytes.
        size_t length = std::min(remaining, kMaxRawRead);
        rc = ReadSessionSome(s, block.data(), length, h);
        if (rc == kNetWaitEnded) {
            rc = 0;
            break;
        }
        if (rc != 0) break;
        if (!WriteFile(file.Fd(), block.data(), length, error)) {
            rc = error;
            break;
        }
        remaining -= static_cast<uint32_t>(length);
    }
    // Done even after an error, because what arrived is kept. A transfer error is returned ahead
    // of one from syncing or closing.
    const bool closed = SyncFile(file.Fd(), error) && file.Close(error);
    return rc != 0 ? rc : closed ? 0 : error;
}

}  // namespace pelk::net
