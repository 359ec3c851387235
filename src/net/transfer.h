#pragma once
// File transfers over a session: raw (the bytes only) and framed (a 32-byte header with size, attributes
// and times, blocks of at most 64,512 bytes each acknowledged, a final status and answer).
#include <cstdint>
#include <string>

#include "net/session.h"

namespace pelk {
struct IOFile;
}

namespace pelk::net {

inline constexpr uint32_t kFrameBlock = 64512;

// End codes of the framed protocol (besides network codes).
enum TransferCode : int {
    kSendCannotOpen = 1,
    kRecvCannotCreate = 2,
    kSendReadError = 3,
    kRecvWriteError = 4,
    kSendRefused = 5,
    kRecvSenderFailed = 6,
    kRecvBadSize = 7,
    kRawShortRead = 30,
};

int SendFileFramed(Session& s, const std::string& osPath, WaitHandles handles);
// The target is replaced only by a complete transfer: a failure leaves the old file as it was.
int RecvFileFramed(Session& s, const std::string& osPath, WaitHandles handles);
int SendFileRaw(Session& s, const std::string& osPath, WaitHandles handles);
// The whole of an open file from its start; its buffer is flushed first and its position kept.
int SendFileHandle(Session& s, IOFile& file, WaitHandles handles);
// Until size bytes arrived (0: practically unlimited); a time-out or abort ends it with success, and
// the file keeps what arrived.
int RecvFileRaw(Session& s, const std::string& osPath, uint32_t size, WaitHandles handles);

}  // namespace pelk::net
