/*
 * Speaks the client side of FTP over one control connection, with a separate data connection for
 * each transfer or listing. Commands go out through SendCommand and are answered through
 * ReadReply, which leaves the text in lastReply_ for parsing and error reports. StartTransfer
 * opens the data connection and sends the verb, the caller moves the bytes, and FinishTransfer
 * closes the data side and reads the closing reply; left unread, that reply would be taken for the
 * answer to the next command. Operations return 0 or an error code, kFtpExtendedError meaning an
 * unexpected reply. Nothing here locks, so calls on one client must not overlap.
 */
#include "net/ftp_client.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "runtime/text.h"

namespace pelk::net {

namespace {

constexpr uint32_t kControlTimeoutMs = 30000;
constexpr size_t kMaxReplyLine = 8191;
constexpr size_t kDataBlock = 65536;

// The whole text must be a number: an empty text, a sign, trailing characters or an overflow fail.
// On "12a" out already holds 12 although the answer is false.
bool ParseUnsigned(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// Checks nothing itself: text must reach at least pos + count characters. Digits("20240131", 4, 2)
// gives 1.
int Digits(std::string_view text, size_t pos, size_t count) {
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// YYYYMMDDHHMMSS with optional .fraction, as MDTM and MLSD write it (UTC).
bool ParseFactTime(std::string_view text, FtpTime& t) {
    std::string_view whole = text.substr(0, text.find('.'));
    if (whole.size() != 14 || !AllDigits(whole)) return false;
    t.year = Digits(whole, 0, 4);
    t.month = Digits(whole, 4, 2);
    t.day = Digits(whole, 6, 2);
    t.hour = Digits(whole, 8, 2);
    t.minute = Digits(whole, 10, 2);
    t.second = Digits(whole, 12, 2);
    t.ms = 0;
    if (whole.size() < text.size()) {
        std::string_view frac = text.substr(whole.size() + 1);
        // Each digit is worth a tenth of the one before: .25 gives 200 + 50 = 250 ms, and digits
        // after the third are ignored.
        int scale = 100;
        for (size_t i = 0; i < frac.size() && i < 3 && frac[i] >= '0' && frac[i] <= '9'; ++i, scale /= 10)
            t.ms += (frac[i] - '0') * scale;
    }
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31;
}

// Names come from the server and must stay plain entries of the listed directory. A slash would
// turn one into a path, and . and .. are the directory itself and its parent.
bool AcceptableName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

int MonthIndex(std::string_view text) {
    static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (EqualNoCase(text, kMonths[i])) return i + 1;
    return 0;
}

// Splits off the next run of non-blank characters, returning the rest.
std::string_view NextField(std::string_view& rest) {
    // rest keeps the blanks in front of the next field, so a caller can take everything left as a
    // name with spaces in it. Field and rest stay views into the same line, which ParseListLine
    // relies on.
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return field;
}

bool ParseDosLine(std::string_view line, FtpEntry& e) {
    // 01-31-24  02:15PM       <DIR>          name
    std::string_view rest = line;
    std::string_view date = NextField(rest), time = NextField(rest), kind = NextField(rest);
    // These lengths cover the fixed positions indexed here and below, such as time[5], the P of
    // 02:15PM.
    if (date.size() < 8 || date[2] != '-' || date[5] != '-' || time.size() < 7) return false;
    size_t nameStart = rest.find_first_not_of(' ');
    if (nameStart == std::string_view::npos) return false;
    std::string_view name = rest.substr(nameStart);
    if (!AcceptableName(name)) return false;
    e = FtpEntry{};
    e.name = name;
    if (kind == "<DIR>") {
        e.directory = true;
    } else if (!ParseUnsigned(kind, e.size)) {
        return false;
    }
    e.modified.month = Digits(date, 0, 2);
    e.modified.day = Digits(date, 3, 2);
    // Two-digit years turn over at 70: 69 means 2069 and 70 means 1970.
    int year = date.size() >= 10 ? Digits(date, 6, 4) : Digits(date, 6, 2);
    e.modified.year = date.size() >= 10 ? year : (year < 70 ? 2000 + year : 1900 + year);
    // % 12 turns hour 12 into 0 before the afternoon is added: 12:05AM gives 0, 12:05PM gives 12
    // and 02:15PM gives 14.
    e.modified.hour = Digits(time, 0, 2) % 12 + ((time[5] == 'P' || time[5] == 'p') ? 12 : 0);
    e.modified.minute = Digits(time, 3, 2);
    return true;
}

}  // namespace

// A line is facts, one space, then the name: type=file;size=12; a b.txt gives the name "a b.txt",
// since only the first space splits. False means the line is to be skipped, as for the directory
// itself, its parent or an entry without a type.
bool ParseMlsdLine(std::string_view line, FtpEntry& e) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view facts = line.substr(0, space);
    std::string_view name = line.substr(space + 1);
    if (!AcceptableName(name)) return false;
    e = FtpEntry{};
    e.name = name;
    bool typed = false;
    std::string_view perm = "wc";
    while (!facts.empty()) {
        size_t semi = facts.find(';');
        std::string_view fact = facts.substr(0, semi);
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        size_t eq = fact.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = fact.substr(0, eq), value = fact.substr(eq + 1);
        if (EqualNoCase(key, "type")) {
            if (EqualNoCase(value, "cdir") || EqualNoCase(value, "pdir")) return false;
            e.directory = EqualNoCase(value, "dir");
            typed = true;
        } else if (EqualNoCase(key, "size")) {
            ParseUnsigned(value, e.size);
        } else if (EqualNoCase(key, "modify")) {
            ParseFactTime(value, e.modified);
        } else if (EqualNoCase(key, "perm")) {
            perm = value;
        }
    }
    // Files are writable with 'w'; directories take new entries with 'c'.
    if (typed) e.readOnly = perm.find_first_of(e.directory ? "cC" : "wW") == std::string_view::npos;
    return typed;
}

bool ParseListLine(std::string_view line, FtpEntry& e, int currentYear) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) return false;
    if (line[0] >= '0' && line[0] <= '9') return ParseDosLine(line, e);
    // drwxr-xr-x  2 owner group  4096 Jan 31 14:15 name   (or "Jan 31  2023")
    std::string_view rest = line;
    std::string_view perms = NextField(rest);
    if (perms.size() < 10 || std::string_view("-dlcbps").find(perms[0]) == std::string_view::npos)
        return false;
    // Links, owner, group, size, month, day and time. Without a group the month is at 3 and
    // fields[6] already holds the first word of the name.
    std::string_view fields[7];
    for (auto& f : fields) f = NextField(rest);
    // Some servers leave out the group: then the month sits one field earlier.
    int monthAt = MonthIndex(fields[4]) ? 4 : (MonthIndex(fields[3]) ? 3 : -1);
    if (monthAt < 0) return false;
    std::string_view sizeText = fields[monthAt - 1], dayText = fields[monthAt + 1],
                     timeText = fields[monthAt + 2];
    // rest begins after that first word, so it is rebuilt from where the word starts in line: for
    // "my file" fields[6] is "my" and rest is " file", and the rebuilt text is "my file" again.
    if (monthAt == 3) {
        if (fields[6].empty()) return false;
        rest = std::string_view(fields[6].data(), line.data() + line.size() - fields[6].data());
    }
    size_t nameStart = rest.find_first_not_of(' ');
    if (nameStart == std::string_view::npos) return false;
    std::string_view name = rest.substr(nameStart);
    if (perms[0] == 'l') name = name.substr(0, name.find(" -> "));
    if (!AcceptableName(name)) return false;
    e = FtpEntry{};
    e.name = name;
    e.directory = perms[0] == 'd';
    e.readOnly = perms[2] != 'w';
    if (!ParseUnsigned(sizeText, e.size)) return false;
    e.modified.month = MonthIndex(fields[monthAt]);
    uint64_t day = 0;
    if (!ParseUnsigned(dayText, day) || day < 1 || day > 31) return false;
    e.modified.day = static_cast<int>(day);
    // The column shows either a time, as 14:15, or a year, as 2023. A time comes without a year,
    // so the caller's current one is used; a year leaves hour and minute as they were initialised.
    size_t colon = timeText.find(':');
    if (colon != std::string_view::npos) {
        uint64_t h = 0, m = 0;
        ParseUnsigned(timeText.substr(0, colon), h);
        ParseUnsigned(timeText.substr(colon + 1), m);
        e.modified.hour = static_cast<int>(h);
        e.modified.minute = static_cast<int>(m);
        e.modified.year = currentYear;
    } else {
        uint64_t y = 0;
        if (!ParseUnsigned(timeText, y)) return false;
        e.modified.year = static_cast<int>(y);
    }
    return true;
}

// Case counts, and *.* also takes names without a dot. On a mismatch only the last star is
// retried, with one more character: for a*c and abcc the star first takes b, the next c matches
// and one c is left over, so the star grows to bc and the end fits.
bool FtpNameMatches(std::string_view pattern, std::string_view name) {
    if (pattern.empty() || pattern == "*.*" || pattern == "*") return true;
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

FtpClient::~FtpClient() {
    Disconnect();
}

int FtpClient::MapNetError(int rc) const {
    switch (rc) {
        case 0:
            return 0;
        case kNetWaitEnded:
            // An ended wait has two causes but one code: a set stop event means cancelled,
            // otherwise the time ran out. FinishTransfer drops the connection for both.
            for (Event* e : stops_)
                if (e->IsSet()) return kFtpOperationCancelled;
            return kFtpTimeout;
        case kNetClosed:
        case kNetDisconnected:
            return kFtpDropped;
        case kSockReset:
            return kFtpConnectionReset;
        case kSockAborted:
            return kFtpConnectionAborted;
        case kSockRefused:
        case kSockTimedOut:
        case kSockNetworkUnreachable:
        case kSockHostUnreachable:
            return kFtpCannotConnect;
        case kResolveHostNotFound:
        case kResolveTryAgain:
        case kResolveNoData:
        case 11003:
            return kFtpNameNotResolved;
        default:
            return rc;
    }
}

int FtpClient::Connect(std::string_view host, std::string_view user, std::string_view password) {
    Disconnect();
    uint16_t port = 21;
    std::string_view name = host;
    size_t colon = host.rfind(':');
    // Everything after the last colon must be a port: host:2121 is split, while host:, host:0 and
    // host:70000 are refused.
    if (colon != std::string_view::npos) {
        uint64_t p = 0;
        if (!ParseUnsigned(host.substr(colon + 1), p) || p == 0 || p > 65535) return kFtpInvalidUrl;
        port = static_cast<uint16_t>(p);
        name = host.substr(0, colon);
    }
    if (name.empty()) return kFtpInvalidUrl;
    int rc = OpenSession(control_, name, port, Stops());
    if (rc != 0) {
        control_.reset();
        return rc == kNetWaitEnded ? kFtpOperationCancelled : MapNetError(rc);
    }
    control_->timeout = kControlTimeoutMs;
    SetSessionNagle(*control_, false);
    // Set before the first reply is read, because ReadReply looks for it in each reply; Disconnect
    // wipes it.
    password_ = password;
    type_ = 0;
    // No survives a reconnect, so this client does not try MLSD again. Yes goes back to Unknown,
    // because List falls back to LIST only from Unknown.
    mlsd_ = mlsd_ == Mlsd::No ? Mlsd::No : Mlsd::Unknown;
    int code = 0;
    rc = ReadReply(code);
    if (rc == 0 && code / 100 != 2) rc = kFtpExtendedError;
    // USER may answer 2xx, logged in without a password, or 3xx, password wanted. code is that of
    // the last command sent, so the final test covers both ways; 530 is reported as a wrong
    // password.
    if (rc == 0) rc = Command("USER", user, code);
    if (rc == 0 && code / 100 == 3) rc = Command("PASS", password, code);
    if (rc == 0 && code / 100 != 2) rc = code == 530 ? kFtpIncorrectPassword : kFtpExtendedError;
    if (rc != 0) {
        std::string reply = lastReply_;
        Disconnect();
        lastReply_ = reply;
    }
    return rc;
}

void FtpClient::Disconnect() {
    if (control_) {
        // A polite goodbye, but never a wait on a server that stopped answering.
        static constexpr char kQuit[] = "QUIT\r\n";
        size_t sent;
        SocketSend(control_->socket, kQuit, sizeof kQuit - 1, sent);
        CloseSession(std::move(control_));
    }
    control_.reset();
    // Overwritten first, because clear alone would leave the characters in the buffer.
    password_.assign(password_.size(), '\0');
    password_.clear();
    type_ = 0;
}

int FtpClient::SendCommand(std::string_view verb, std::string_view argument) {
    if (!control_) return kFtpDropped;
    // A CR or LF inside an argument would let a name smuggle in a second command.
    if (argument.find_first_of("\r\n") != std::string_view::npos) return kFtpInvalidUrl;
    std::string line(verb);
    if (!argument.empty()) {
        line += ' ';
        line += argument;
    }
    line += "\r\n";
    int rc = WriteSession(*control_, line.data(), line.size(), Stops());
    return MapNetError(rc);
}

// Reads one whole reply, which may span lines: "230-Welcome" opens it with code 230 and "230 Done"
// ends it, leaving "230-Welcome 230 Done" in lastReply_. Callers parse this text from offset 4,
// behind the code and its separator.
int FtpClient::ReadReply(int& code) {
    code = 0;
    lastReply_.clear();
    std::string line;
    for (;;) {
        line.clear();
        for (;;) {
            char c;
            int rc = ReadSessionChar(*control_, c, Stops());
            if (rc != 0) return MapNetError(rc);
            if (c == '\n') break;
            if (c != '\r' && line.size() < kMaxReplyLine) line += c;
        }
        if (!lastReply_.empty()) lastReply_ += ' ';
        lastReply_ += line;
        // The reply ends with a line that starts with the code and a space (or the code alone).
        if (line.size() >= 3 && AllDigits(line.substr(0, 3)) && (line.size() == 3 || line[3] == ' ')) {
            int value = Digits(line, 0, 3);
            // Inside a multi-line reply a line with another code is only text; the opening code
            // must return to end it.
            if (code == 0 || value == code) {
                code = value;
                break;
            }
        }
        if (code == 0 && line.size() >= 4 && AllDigits(line.substr(0, 3)) && line[3] == '-')
            code = Digits(line, 0, 3);
    }
    if (!password_.empty()) {
        for (size_t at; (at = lastReply_.find(password_)) != std::string::npos;)
            lastReply_.replace(at, password_.size(), "***");
    }
    return 0;
}

int FtpClient::Command(std::string_view verb, std::string_view argument, int& code) {
    int rc = SendCommand(verb, argument);
    return rc != 0 ? rc : ReadReply(code);
}

// wantClass is the first digit of the code: 250 / 100 = 2 means done, 350 / 100 = 3 asks for the
// next step.
int FtpClient::Expect(std::string_view verb, std::string_view argument, int wantClass) {
    int code = 0;
    int rc = Command(verb, argument, code);
    if (rc != 0) return rc;
    return code / 100 == wantClass ? 0 : kFtpExtendedError;
}

int FtpClient::GetDirectory(std::string& out) {
    int code = 0;
    int rc = Command("PWD", {}, code);
    if (rc != 0) return rc;
    if (code != 257) return kFtpExtendedError;
    // 257 "dir" comment; a quote inside the name is doubled.
    size_t open = lastReply_.find('"');
    if (open == std::string::npos) return kFtpExtendedError;
    out.clear();
    // For 257 "/a""b" the doubled quote adds one quote and the next single one ends the name /a"b.
    // Without a closing quote the reply is refused.
    for (size_t i = open + 1; i < lastReply_.size(); ++i) {
        if (lastReply_[i] == '"') {
            if (i + 1 < lastReply_.size() && lastReply_[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            return 0;
        }
        out += lastReply_[i];
    }
    return kFtpExtendedError;
}

int FtpClient::SetDirectory(std::string_view dir) {
    return Expect("CWD", dir, 2);
}
int FtpClient::CreateDirectory(std::string_view dir) {
    return Expect("MKD", dir, 2);
}
int FtpClient::RemoveDirectory(std::string_view dir) {
    return Expect("RMD", dir, 2);
}
int FtpClient::DeleteFile(std::string_view file) {
    return Expect("DELE", file, 2);
}

// RNTO refers to the RNFR just before it, so nothing may be sent between the two; after a refused
// RNFR it is not sent.
int FtpClient::RenameFile(std::string_view from, std::string_view to) {
    int rc = Expect("RNFR", from, 3);
    return rc != 0 ? rc : Expect("RNTO", to, 2);
}

// type_ is 0 for unknown, 1 for ASCII and 2 for binary, and takes a new type only when the server
// agreed. Listings switch to ASCII and FileSize to binary, so a transfer must set its type after
// them.
int FtpClient::SetType(bool binary) {
    int want = binary ? 2 : 1;
    if (type_ == want) return 0;
    int rc = Expect("TYPE", binary ? "I" : "A", 2);
    if (rc == 0) type_ = want;
    return rc;
}

int FtpClient::FileSize(std::string_view file, uint64_t& size) {
    // The size can depend on the type, as ASCII changes line ends; binary gives the byte count.
    int rc = SetType(true);
    int code = 0;
    if (rc == 0) rc = Command("SIZE", file, code);
    if (rc != 0) return rc;
    std::string_view reply = lastReply_;
    if (code != 213 || reply.size() < 5 || !ParseUnsigned(reply.substr(4), size)) return kFtpExtendedError;
    return 0;
}

int FtpClient::FileTime(std::string_view file, FtpTime& time) {
    int code = 0;
    int rc = Command("MDTM", file, code);
    if (rc != 0) return rc;
    if (code != 213 || lastReply_.size() < 5 || !ParseFactTime(lastReply_.substr(4), time))
        return kFtpExtendedError;
    return 0;
}

// Passive mode: the server names a port and the client connects to it. EPSV is tried first; a
// refusal or a reply that cannot be read leaves port 0, which leads to PASV.
int FtpClient::OpenData(SessionPtr& data) {
    uint16_t port = 0;
    int code = 0;
    int rc = Command("EPSV", {}, code);
    if (rc != 0) return rc;
    if (code == 229) {
        // 229 Entering Extended Passive Mode (|||port|)
        size_t open = lastReply_.find('(');
        size_t close = open == std::string::npos ? open : lastReply_.find(')', open);
        if (close != std::string::npos && close - open >= 5) {
            std::string_view inner = std::string_view(lastReply_).substr(open + 1, close - open - 1);
            char d = inner[0];
            // The delimiter is taken from the reply and not fixed to a bar. (|||2121|) gives an
            // inner text of 8 characters, and substr(3, 4) is 2121.
            if (inner.size() >= 5 && inner[1] == d && inner[2] == d && inner.back() == d) {
                uint64_t p = 0;
                if (ParseUnsigned(inner.substr(3, inner.size() - 4), p) && p > 0 && p < 65536)
                    port = static_cast<uint16_t>(p);
            }
        }
    }
    if (port == 0) {
        rc = Command("PASV", {}, code);
        if (rc != 0) return rc;
        if (code != 227) return kFtpExtendedError;
        // 227 Entering Passive Mode (h1,h2,h3,h4,p1,p2): only the port is taken; the address the
        // server names is ignored so a server cannot point the client at a third host.
        size_t at = lastReply_.find_first_of("0123456789", 4);
        uint64_t numbers[6];
        int count = 0;
        while (at != std::string::npos && count < 6) {
            size_t end = lastReply_.find_first_not_of("0123456789", at);
            std::string_view digits =
                std::string_view(lastReply_).substr(at, end == std::string::npos ? end : end - at);
            if (!ParseUnsigned(digits, numbers[count]) || numbers[count] > 255) break;
            ++count;
            if (end == std::string::npos || lastReply_[end] != ',') break;
            at = end + 1;
        }
        if (count != 6) return kFtpExtendedError;
        // The port comes as two bytes, the high one first: 8,73 gives 8 * 256 + 73 = 2121.
        port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
        if (port == 0) return kFtpExtendedError;
    }
    rc = OpenSession(data, FormatIpv4(control_->peer.addr), port, Stops());
    if (rc != 0) return MapNetError(rc);
    data->timeout = kControlTimeoutMs;
    return 0;
}

// The data connection is opened before the verb, as the server needs it to send or receive. After
// a refused verb it is dropped here, so the caller has nothing to close.
int FtpClient::StartTransfer(std::string_view verb, std::string_view argument, SessionPtr& data) {
    int rc = OpenData(data);
    if (rc != 0) return rc;
    int code = 0;
    rc = Command(verb, argument, code);
    if (rc == 0 && code / 100 != 1) rc = code / 100 == 2 ? 0 : kFtpExtendedError;
    if (rc != 0) data.reset();
    return rc;
}

int FtpClient::FinishTransfer(int rc, SessionPtr data) {
    // Closing comes first: for an upload it is what marks the end of the file, and the server
    // sends its closing reply only after that.
    CloseSession(std::move(data));
    if (rc != 0) {
        // The control connection cannot be trusted to be in step after a broken transfer.
        if (rc == kFtpOperationCancelled || rc == kFtpTimeout) Disconnect();
        return rc;
    }
    int code = 0;
    rc = ReadReply(code);
    if (rc != 0) return rc;
    return code / 100 == 2 ? 0 : kFtpExtendedError;
}

int FtpClient::Retrieve(std::string_view remote, const std::function<int(const char*, size_t)>& sink,
                        std::atomic<uint64_t>& counter) {
    SessionPtr data;
    int rc = StartTransfer("RETR", remote, data);
    if (rc != 0) return rc;
    std::vector<char> block(kDataBlock);
    bool localFailure = false;
    for (;;) {
        size_t got = block.size();
        int r = ReadSessionSome(*data, block.data(), got, Stops());
        // The server marks the end of the file by closing the data connection, so this is the
        // normal way out; the closing reply then decides whether the file was complete.
        if (r == kNetDisconnected || r == kNetClosed) break;
        if (r != 0) {
            rc = MapNetError(r);
            break;
        }
        rc = sink(block.data(), got);
        if (rc != 0) {
            localFailure = true;
            break;
        }
        counter.fetch_add(got, std::memory_order_relaxed);
    }
    if (localFailure) {
        // A local write failed: abort the transfer but keep the connection usable.
        CloseSession(std::move(data));
        int code = 0;
        // The outcome does not matter, but left unread it would be taken as the answer to the next
        // command.
        ReadReply(code);
        return rc;
    }
    return FinishTransfer(rc, std::move(data));
}

int FtpClient::Store(std::string_view remote, const std::function<long(char*, size_t, int*)>& source,
                     std::atomic<uint64_t>& counter) {
    SessionPtr data;
    int rc = StartTransfer("STOR", remote, data);
    if (rc != 0) return rc;
    std::vector<char> block(kDataBlock);
    for (;;) {
        int error = 0;
        long n = source(block.data(), block.size(), &error);
        if (n < 0) {
            CloseSession(std::move(data));
            int code = 0;
            ReadReply(code);
            return error;
        }
        if (n == 0) break;
        int r = WriteSession(*data, block.data(), static_cast<size_t>(n), Stops());
        if (r != 0) {
            rc = MapNetError(r);
            break;
        }
        counter.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
    return FinishTransfer(rc, std::move(data));
}

int FtpClient::ListRaw(std::string_view verb, std::string_view argument, std::string& text) {
    SessionPtr data;
    int rc = StartTransfer(verb, argument, data);
    if (rc != 0) return rc;
    text.clear();
    char block[16384];
    for (;;) {
        size_t got = sizeof block;
        int r = ReadSessionSome(*data, block, got, Stops());
        if (r == kNetDisconnected || r == kNetClosed) break;
        if (r != 0) {
            rc = MapNetError(r);
            break;
        }
        text.append(block, got);
    }
    return FinishTransfer(rc, std::move(data));
}

int FtpClient::List(std::string_view pattern, std::vector<FtpEntry>& out) {
    out.clear();
    size_t slash = pattern.rfind('/');
    // pub/a* lists pub and filters by a*, and /a lists the root. A pattern without a slash sends
    // no directory, which means the current one, and pub/ has an empty mask, which matches all
    // names.
    std::string dir(slash == std::string_view::npos ? std::string_view()
                                                    : pattern.substr(0, slash == 0 ? 1 : slash));
    std::string_view mask = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    int rc = SetType(false);
    if (rc != 0) return rc;
    std::string text;
    bool useMlsd = mlsd_ != Mlsd::No;
    if (useMlsd) {
        rc = ListRaw("MLSD", dir, text);
        // 500 and 502 mean that the server does not know the command, so LIST takes over and No is
        // remembered. Another refusal, such as 550 for a missing directory, is a true answer and
        // is returned.
        if (rc == kFtpExtendedError && mlsd_ == Mlsd::Unknown && lastReply_.size() >= 3 &&
            (lastReply_.compare(0, 3, "500") == 0 || lastReply_.compare(0, 3, "502") == 0)) {
            mlsd_ = Mlsd::No;
            useMlsd = false;
        } else if (rc != 0) {
            return rc;
        } else {
            mlsd_ = Mlsd::Yes;
        }
    }
    if (!useMlsd) {
        rc = ListRaw("LIST", dir, text);
        if (rc != 0) return rc;
    }
    time_t now = time(nullptr);
    struct tm parts {};
    gmtime_r(&now, &parts);
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        FtpEntry e;
        // Lines that are not entries, such as "total 12", are passed over without an error.
        bool ok = useMlsd ? ParseMlsdLine(line, e) : ParseListLine(line, e, parts.tm_year + 1900);
        if (ok && FtpNameMatches(mask, e.name)) out.push_back(std::move(e));
    }
    // Servers list in any order; scripts get the same order from every server.
    std::sort(out.begin(), out.end(), [](const FtpEntry& a, const FtpEntry& b) {
        // Case is ignored at first; names equal but for case are ordered by bytes, so A comes
        // before a whatever order the server sent.
        int c = CompareNoCase(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return 0;
}

}  // namespace pelk::net
