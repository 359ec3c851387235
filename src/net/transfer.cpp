#include "net/transfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/transfer_file.h"
#include "storage/file_layer.h"

namespace pelk::net {

namespace {

constexpr uint32_t kMaxRawRead = 32768;
constexpr uint32_t kUnlimitedRaw = 2147483647u;

void PutU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t GetU64(const unsigned char* p) {
    return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

int SendU32(Session& s, uint32_t v, WaitHandles h) {
    unsigned char b[4];
    PutU32(b, v);
    return WriteSession(s, b, 4, h);
}

int RecvU32(Session& s, uint32_t& v, WaitHandles h) {
    unsigned char b[4];
    int rc = ReadSession(s, b, 4, h);
    if (rc == 0) v = GetU32(b);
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
    FileReader reader;
    // The header carries a 32-bit size: larger files cannot be described, so they are not sent.
    if (reader.Open(osPath) != 0 || reader.Size() > 0xFFFFFFFFull) return kSendCannotOpen;
    unsigned char header[32];
    const FileStamp& st = reader.Stamp();
    PutU32(header, static_cast<uint32_t>(reader.Size()));
    PutU32(header + 4, st.attributes);
    PutU64(header + 8, st.creation);
    PutU64(header + 16, st.access);
    PutU64(header + 24, st.write);
    int rc = WriteSession(s, header, sizeof header, h);
    if (rc == 0) rc = ExpectOne(s, h);
    if (rc != 0) return rc;
    std::vector<char> block(kFrameBlock);
    for (;;) {
        int error = 0;
        // Fill whole blocks so the framing does not depend on how the system splits reads.
        size_t filled = 0;
        long n = 0;
        while (filled < block.size() &&
               (n = reader.Read(block.data() + filled, block.size() - filled, error)) > 0)
            filled += static_cast<size_t>(n);
        if (n < 0) {
            unsigned char tail[8];
            PutU32(tail, 0);
            PutU32(tail + 4, 3);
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
    PutU32(tail, 0);
    PutU32(tail + 4, 0);
    rc = WriteSession(s, tail, sizeof tail, h);
    return rc != 0 ? rc : ExpectOne(s, h);
}

int RecvFileFramed(Session& s, const std::string& osPath, WaitHandles h) {
    unsigned char header[32];
    int rc = ReadSession(s, header, sizeof header, h);
    if (rc != 0) return rc;
    FileStamp stamp;
    const uint32_t size = GetU32(header);
    stamp.attributes = GetU32(header + 4);
    stamp.creation = GetU64(header + 8);
    stamp.access = GetU64(header + 16);
    stamp.write = GetU64(header + 24);
    FileWriter writer;
    if (writer.Open(osPath, FileWriter::Mode::Replace) != 0) {
        SendU32(s, 2, h);
        return kRecvCannotCreate;
    }
    rc = SendU32(s, 1, h);
    std::vector<char> block(kFrameBlock);
    uint32_t length = 0;
    if (rc == 0) rc = RecvU32(s, length, h);
    while (rc == 0 && length != 0) {
        if (length > kFrameBlock) {
            // Never read past the block buffer: the length itself is the protocol error.
            writer.Discard();
            SendU32(s, 2, h);
            return kRecvBadSize;
        }
        rc = ReadSession(s, block.data(), length, h);
        if (rc != 0) break;
        if (writer.Write(block.data(), length) != 0) {
            writer.Discard();
            SendU32(s, 2, h);
            return kRecvWriteError;
        }
        rc = SendU32(s, 1, h);
        if (rc == 0) rc = RecvU32(s, length, h);
    }
    uint32_t status = 0;
    if (rc == 0) rc = RecvU32(s, status, h);
    if (rc != 0) {
        writer.Discard();
        return rc;
    }
    if (status != 0) {
        writer.Discard();
        return kRecvSenderFailed;
    }
    if (writer.Written() != size) {
        writer.Discard();
        SendU32(s, 2, h);
        return kRecvBadSize;
    }
    if (writer.Commit(&stamp) != 0) {
        SendU32(s, 2, h);
        return kRecvWriteError;
    }
    return SendU32(s, 1, h);
}

int SendFileRaw(Session& s, const std::string& osPath, WaitHandles h) {
    FileReader reader;
    int rc = reader.Open(osPath);
    if (rc != 0) return rc;
    std::vector<char> block(65536);
    uint64_t sent = 0;
    for (;;) {
        int error = 0;
        long n = reader.Read(block.data(), block.size(), error);
        if (n < 0) return kRawShortRead;
        if (n == 0) break;
        rc = WriteSession(s, block.data(), static_cast<size_t>(n), h);
        if (rc != 0) return rc;
        sent += static_cast<uint64_t>(n);
    }
    return sent == reader.Size() ? 0 : kRawShortRead;
}

int SendFileHandle(Session& s, IOFile& file, WaitHandles h) {
    const uint64_t position = IOGetPos(file);
    int error = 0;
    FileStatus status;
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
    if (!IOSetPos(file, position) && rc == 0) rc = kRawShortRead;
    return rc;
}

int RecvFileRaw(Session& s, const std::string& osPath, uint32_t size, WaitHandles h) {
    FileWriter writer;
    int rc = writer.Open(osPath, FileWriter::Mode::Direct);
    if (rc != 0) return rc;
    uint32_t remaining = size == 0 ? kUnlimitedRaw : size;
    std::vector<char> block(kMaxRawRead);
    while (remaining > 0) {
        size_t length = std::min(remaining, kMaxRawRead);
        rc = ReadSessionSome(s, block.data(), length, h);
        if (rc == kNetWaitEnded) {
            rc = 0;
            break;
        }
        if (rc != 0) break;
        rc = writer.Write(block.data(), length);
        if (rc != 0) break;
        remaining -= static_cast<uint32_t>(length);
    }
    int closeRc = writer.Commit();
    return rc != 0 ? rc : closeRc;
}

}  // namespace pelk::net
