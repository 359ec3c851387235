#include "editor/script_output.h"

#include "platform/files.h"
#include "platform/sys_error.h"
#include "platform/terminal.h"

namespace pelk {

namespace {

constexpr size_t kReadChunk = 16 * 1024;

// How many bytes at the end of text begin a UTF-8 character that is not complete yet.
size_t OpenCharacterTail(std::string_view text) {
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

ScriptOutput::~ScriptOutput() {
    Stop();
}

bool ScriptOutput::Open(std::string& error) {
    for (int k = 0; k < 2; ++k) {
        int writeEnd = -1;
        if (int code = OpenStreamPipe(streams_[k].fd, writeEnd)) {
            error = SystemErrorMessage(code);
            return false;
        }
        RestoreStream(writeEnd, k + 1);
        CloseStream(writeEnd);
    }
    return true;
}

void ScriptOutput::Start(Sink sink) {
    sink_ = std::move(sink);
    thread_ = std::thread([this] {
        for (;;) {
            PollFd fds[2] = {{streams_[0].fd, kPollReadable}, {streams_[1].fd, kPollReadable}};
            const int which = WaitAnyWith({&stop_}, fds, 2, kWaitForever);
            if (which <= 0) return;
            std::lock_guard lock(lock_);
            ReadFrom(streams_[which - 1]);  // unless Drain took it all meanwhile
        }
    });
}

bool ScriptOutput::ReadFrom(Stream& stream) {
    // Asked again under the lock: a read that found nothing would block with the lock held.
    PollFd ready{stream.fd, kPollReadable};
    if (WaitAnyWith({}, &ready, 1, 0) != 0) return false;
    char buffer[kReadChunk];
    int error = 0;
    const int64_t n = ReadFile(stream.fd, buffer, sizeof buffer, error);
    if (n <= 0) {
        stream.fd = -1;  // the write end is gone: nothing more can come
        return false;
    }
    stream.pending.append(buffer, static_cast<size_t>(n));
    const size_t keep = OpenCharacterTail(stream.pending);
    const std::string_view whole(stream.pending.data(), stream.pending.size() - keep);
    if (!whole.empty()) sink_(stream.category, whole);
    stream.pending.erase(0, whole.size());
    return true;
}

void ScriptOutput::Drain() {
    std::lock_guard lock(lock_);
    for (Stream& stream : streams_) {
        while (ReadFrom(stream)) {
        }
        if (!stream.pending.empty()) sink_(stream.category, stream.pending);
        stream.pending.clear();
    }
}

void ScriptOutput::Stop() {
    if (!thread_.joinable()) return;
    stop_.Set();
    thread_.join();
}

}  // namespace pelk
