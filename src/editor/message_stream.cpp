#include "editor/message_stream.h"

#include <algorithm>
#include <charconv>

#include "platform/files.h"
#include "platform/terminal.h"
#include "runtime/text.h"

namespace pelk {

namespace {

constexpr size_t kMaxHeaderLine = 1024;
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

MessageStream MessageStream::OverStandardStreams() {
    const int out = SaveStream(1);
    RestoreStream(2, 1);
    return MessageStream(0, out);
}

bool MessageStream::Fill() {
    if (ended_) return false;
    if (taken_ > 0) {
        buffer_.erase(0, taken_);
        taken_ = 0;
    }
    const size_t had = buffer_.size();
    buffer_.resize(had + kReadChunk);
    int error = 0;
    const int64_t n = ReadFile(in_, buffer_.data() + had, kReadChunk, error);
    buffer_.resize(had + static_cast<size_t>(n > 0 ? n : 0));
    if (n <= 0) ended_ = true;
    return n > 0;
}

// One header line without its line end; a line longer than a header can be is cut, and the caller
// sees it as malformed.
bool MessageStream::ReadHeaderLine(std::string& line) {
    line.clear();
    for (;;) {
        const size_t end = buffer_.find('\n', taken_);
        if (end != std::string::npos) {
            if (line.size() < kMaxHeaderLine)
                line.append(buffer_, taken_, std::min(end - taken_, kMaxHeaderLine));
            taken_ = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        if (line.size() < kMaxHeaderLine)
            line.append(buffer_, taken_, std::min(buffer_.size() - taken_, kMaxHeaderLine - line.size()));
        taken_ = buffer_.size();
        if (!Fill()) return false;
    }
}

// count bytes, kept in into or (null) dropped.
bool MessageStream::ReadBytes(size_t count, std::string* into) {
    while (count > 0) {
        if (taken_ == buffer_.size() && !Fill()) return false;
        const size_t take = std::min(count, buffer_.size() - taken_);
        if (into) into->append(buffer_, taken_, take);
        taken_ += take;
        count -= take;
    }
    return true;
}

MessageStream::Frame MessageStream::Read(std::string& body, std::string& fault) {
    body.clear();
    fault.clear();
    bool haveLength = false, anyHeader = false;
    size_t length = 0;
    for (std::string line;;) {
        if (!ReadHeaderLine(line)) return Frame::End;
        if (line.empty()) {
            // Blank lines between messages are tolerated.
            if (!anyHeader) continue;
            break;
        }
        anyHeader = true;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            fault = "a header line without ':'";
            continue;
        }
        if (!EqualNoCase(std::string_view(line).substr(0, colon), "Content-Length")) continue;
        std::string_view value = std::string_view(line).substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        const auto result = std::from_chars(value.data(), value.data() + value.size(), length);
        if (value.empty() || result.ptr != value.data() + value.size() || result.ec != std::errc())
            fault = "an invalid Content-Length";
        else
            haveLength = true;
    }
    // Without a length the body cannot be found: the next header block is read as the next message.
    if (!haveLength) {
        if (fault.empty()) fault = "no Content-Length header";
        return Frame::Malformed;
    }
    if (length > kMaxMessageBody) {
        if (!ReadBytes(length, nullptr)) return Frame::End;
        fault = "the message is larger than " + std::to_string(kMaxMessageBody) + " bytes";
        return Frame::Malformed;
    }
    if (!ReadBytes(length, &body)) return Frame::End;
    return fault.empty() ? Frame::Body : Frame::Malformed;
}

bool MessageStream::Write(std::string_view body) {
    std::string message = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    message += body;
    return WriteStream(out_, message) == 0;
}

}  // namespace pelk
