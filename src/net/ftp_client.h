#pragma once
// The FTP protocol over the session layer: one control connection, passive data connections to the
// control connection's peer, listings through MLSD with a LIST fallback. Errors are numbered as
// scripts know them from the Internet client library.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/session.h"

namespace pelk::net {

enum FtpCode : int {
    kFtpOutOfHandles = 12001,
    kFtpTimeout = 12002,
    kFtpExtendedError = 12003,  // the server refused; its reply is the error text
    kFtpInvalidUrl = 12005,
    kFtpNameNotResolved = 12007,
    kFtpIncorrectUser = 12013,
    kFtpIncorrectPassword = 12014,
    kFtpLoginFailure = 12015,
    kFtpOperationCancelled = 12017,
    kFtpCannotConnect = 12029,
    kFtpConnectionAborted = 12030,
    kFtpConnectionReset = 12031,
    kFtpDropped = 12111,
    kFtpNoMoreFiles = 18,  // a lookup matched no entry
};

// A time as the server reports it (no conversion to local time).
struct FtpTime {
    int year = 1601, month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
};

struct FtpEntry {
    std::string name;
    uint64_t size = 0;
    bool directory = false;
    bool readOnly = false;
    FtpTime modified;
};

// Parsers of listing lines, exposed for tests. False for lines that are no entry (totals, "." and
// "..", names with '/').
bool ParseMlsdLine(std::string_view line, FtpEntry& entry);
bool ParseListLine(std::string_view line, FtpEntry& entry, int currentYear);
// '*' and '?' over the whole name; "*.*" and the empty pattern match everything.
bool FtpNameMatches(std::string_view pattern, std::string_view name);

class FtpClient {
  public:
    // The waits of every exchange also end on these events (the run's abort, the module's shutdown).
    explicit FtpClient(std::vector<Event*> stopEvents) : stops_(std::move(stopEvents)) {}
    ~FtpClient();

    // host may be "host:port" (default port 21). The password appears in no error text.
    int Connect(std::string_view host, std::string_view user, std::string_view password);
    void Disconnect();
    bool Connected() const { return control_ != nullptr; }

    int GetDirectory(std::string& out);
    int SetDirectory(std::string_view dir);
    int CreateDirectory(std::string_view dir);
    int RemoveDirectory(std::string_view dir);
    int DeleteFile(std::string_view file);
    int RenameFile(std::string_view from, std::string_view to);
    int SetType(bool binary);
    // SIZE (in binary type) and MDTM; codes as above when the server has no answer.
    int FileSize(std::string_view file, uint64_t& size);
    int FileTime(std::string_view file, FtpTime& time);
    // The entries of the pattern's directory whose names match its last part.
    int List(std::string_view pattern, std::vector<FtpEntry>& out);

    // Transfers; counter grows by the bytes moved. Get writes through sink, put reads through source
    // (which returns the bytes read, 0 at the end, -1 with errno-style *error on failure).
    int Retrieve(std::string_view remote, const std::function<int(const char*, size_t)>& sink,
                 std::atomic<uint64_t>& counter);
    int Store(std::string_view remote, const std::function<long(char*, size_t, int*)>& source,
              std::atomic<uint64_t>& counter);

    // The last reply's text (masked), for error messages.
    const std::string& LastReply() const { return lastReply_; }
    // Forces LIST instead of MLSD (tests compare both parsers against one server).
    void SetUseMlsd(bool on) { mlsd_ = on ? Mlsd::Unknown : Mlsd::No; }

  private:
    enum class Mlsd { Unknown, Yes, No };
    int SendCommand(std::string_view verb, std::string_view argument);
    int ReadReply(int& code);
    int Command(std::string_view verb, std::string_view argument, int& code);
    int Expect(std::string_view verb, std::string_view argument, int wantClass);
    int OpenData(SessionPtr& data);
    int StartTransfer(std::string_view verb, std::string_view argument, SessionPtr& data);
    int FinishTransfer(int rc, SessionPtr data);
    int ListRaw(std::string_view verb, std::string_view argument, std::string& text);
    int MapNetError(int rc) const;
    WaitHandles Stops() const { return {stops_.data(), stops_.size()}; }

    std::vector<Event*> stops_;
    SessionPtr control_;
    std::string password_;  // kept only to mask it in replies
    std::string lastReply_;
    int type_ = 0;  // 0 unknown, 1 ASCII, 2 binary
    Mlsd mlsd_ = Mlsd::Unknown;
};

}  // namespace pelk::net
