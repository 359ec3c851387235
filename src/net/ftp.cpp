// The ftp.* builtins: one FTP connection per run, directory operations, lookups and listings, and file
// transfers on a background thread that the script can poll.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "net/ftp_client.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/run.h"
#include "runtime/values.h"

namespace pelk {
namespace {

using net::FtpClient;
using net::FtpEntry;
using net::FtpTime;

enum FtpKeyword {
    kAscii = 0,
    kBinary,
    kCreate,
    kAccess,
    kModify,
    kFile,
    kDirectory,
    kSync,
    kAsync,
    kBytes,
    kPercent
};

const KeywordTable kFtpKeywords{{"ascii", kAscii},         {"binary", kBinary},  {"create", kCreate},
                                {"access", kAccess},       {"modify", kModify},  {"file", kFile},
                                {"directory", kDirectory}, {"sync", kSync},      {"async", kAsync},
                                {"bytes", kBytes},         {"percent", kPercent}};

// Longer transfer paths and directory results are cut to this many bytes, not refused.
constexpr size_t kMaxPath = 259;

// While a transfer runs its thread works with client, so a builtin that talks to the server joins
// the thread first. The atomics and the event can be read during the transfer; the plain fields
// are set before the thread starts or read after it has ended.
struct FtpState : ModuleState {
    explicit FtpState(Event& abort) : client({&abort, &shutdown}) {}
    ~FtpState() override { Shutdown(); }

    // Ends a running transfer at once and closes the connection; safe to call twice.
    void Shutdown() {
        // The order matters: the event ends the client's waits, the join then returns soon, and
        // only afterwards is the connection closed, so it does not vanish under a thread still
        // using it.
        shutdown.Set();
        Join();
        client.Disconnect();
    }
    void Join() {
        // A thread that was never started or is already joined is not joinable, so repeated calls
        // do nothing.
        if (thread.joinable()) thread.join();
    }

    // Declared before client, which keeps a pointer to it, so it is destroyed after client.
    // Nothing here resets it: once set, it stops later exchanges too.
    Event shutdown{Event::Reset::Manual};
    FtpClient client;
    std::thread thread;
    // Set by the transfer thread as its last step. Being manual, it stays set until the next
    // transfer resets it.
    Event done{Event::Reset::Manual};
    bool put = false;
    bool binary = true;
    std::string source, destination;
    // Atomic because ftp.progress reads both counters while the transfer thread writes them.
    std::atomic<uint64_t> transferred{0};
    std::atomic<uint64_t> total{0};
    std::atomic<int> result{0};
    std::string resultReply;                                 // the server's reply behind a 12003 result
    std::map<std::string, std::vector<FtpEntry>> snapshots;  // ftp.enum, by callback state name
};

FtpState& State(Call& call) {
    return call.run.State<FtpState>(ModuleSlot::Ftp);
}

// Text of a failure: the library-style message, and for a refusal the server's (masked) reply.
int FailFtp(Call& call, int code, std::string_view message, const std::string& reply) {
    // The server's reply is added only to a 12003 refusal. Other codes, such as the time-out
    // 12002, have no reply of their own, and the last one received would mislead.
    if (code != net::kFtpExtendedError || reply.empty()) return call.Fail(code, message);
    std::string text(message);
    text += ' ';
    text += reply;
    return call.Fail(code, text);
}

// Takes the client's latest reply, so it must be called before another command replaces that
// reply.
int FailClient(Call& call, int code, std::string_view message) {
    return FailFtp(call, code, message, State(call).client.LastReply());
}

// The checks every builtin but connect makes: a connection exists, and no transfer overlaps.
bool Ready(Call& call, int& rc, bool textResult, bool waitTransfer = true) {
    // Returns false with the failure already reported and its code in rc, which the handler passes
    // on. With textResult the call's result is also set to no value, for builtins that answer with
    // one.
    FtpState& st = State(call);
    // The join comes before the connection test, because the transfer thread may still be using
    // the connection.
    if (waitTransfer) st.Join();
    if (!st.client.Connected()) {
        rc = call.Fail(1, "There is no active FTP session.");
        if (textResult) call.SetNoValue();
        return false;
    }
    return true;
}

// Runs one transfer from the fields that Transfer filled in and leaves its outcome in result and
// resultReply. Each failure skips the remaining steps, so rc keeps the first error, either a
// system error or a client code.
void TransferThread(FtpState* st) {
    int rc = 0;
    if (st->put) {
        FileStatus status;
        int error = 0;
        ScopedFile file(OpenRegularFile(ToOsPath(st->source), status, error));
        rc = file.Fd() < 0 ? error : 0;
        if (rc == 0) {
            // Known before the first byte is sent, so ftp.progress can work out a percentage from
            // the start.
            st->total = status.size;
            rc = st->client.SetType(st->binary);
            if (rc == 0)
                rc = st->client.Store(
                    st->destination,
                    [&](char* buffer, size_t length, int* readError) {
                        return static_cast<long>(ReadFile(file.Fd(), buffer, length, *readError));
                    },
                    st->transferred);
        }
    } else {
        uint64_t size = 0;
        // A server that gives no size does not stop the download; total stays 0 and ftp.progress
        // then answers 0 percent.
        if (st->client.FileSize(st->source, size) == 0) st->total = size;
        // Comes after FileSize, which asks in binary type and could otherwise undo an ASCII
        // setting.
        rc = st->client.SetType(st->binary);
        // The old local file stays until the whole remote file arrived.
        FileReplacement out;
        int error = 0;
        if (rc == 0 && !out.Begin(ToOsPath(st->destination), error)) rc = error;
        if (rc == 0) {
            rc = st->client.Retrieve(
                st->source,
                [&](const char* data, size_t length) {
                    return WriteFile(out.Fd(), data, length, error) ? 0 : error;
                },
                st->transferred);
            // Without the commit the old file remains, so it is made only after Retrieve
            // succeeded; a failing commit becomes the transfer's error.
            if (rc == 0 && !out.Commit(DefaultFileMode(), error)) rc = error;
        }
    }
    // The reply and the result are stored before done is set, so whoever sees the event finds them
    // complete.
    st->resultReply = st->client.LastReply();
    st->result = rc;
    st->done.Set();
}

// Letters add up in the order D, H, R, and N stands only for an entry with none of them. A
// read-only directory named .cache gives DHR, a plain file N, a read-only file R.
std::string AttributeLetters(const FtpEntry& e) {
    std::string letters;
    if (e.directory) letters += 'D';
    if (!e.name.empty() && e.name[0] == '.') letters += 'H';
    if (letters.empty() && !e.readOnly) letters += 'N';
    if (e.readOnly) letters += 'R';
    return letters;
}

// Day of the week (0 = Sunday) of a proleptic Gregorian date.
int WeekDay(int y, int m, int d) {
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 1 || m > 12) return 0;
    // January and February count as months of the year before, so a leap day falls at that year's
    // end. For 2024-02-29 y becomes 2023, and 2023 + 505 - 20 + 5 + 3 + 29 = 2545, which leaves 4,
    // a Thursday.
    if (m < 3) --y;
    return ((y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + d) % 7 + 7) % 7;
}

std::string FormatTime(const FtpTime& t) {
    char buffer[64];
    // Zero-padded fields keep the width fixed for four-digit years, so such times sort correctly
    // as text: 2024-03-05 07:08:09.000.
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.ms);
    return buffer;
}

// Separate bits, so both kinds can be asked for at once: files and directories together give 3.
enum EntryKinds { kKindFiles = 1, kKindDirectories = 2 };

// The kinds arguments of list and enum (from argument 2 on): files (the default), directories or both.
bool KindArgs(Call& call, int& kinds, int& rc) {
    kinds = 0;
    for (int i = 2; i < call.Argc(); ++i) {
        int k = kFtpKeywords.Find(call.Arg(i));
        if (k != kFile && k != kDirectory) {
            rc = call.Unrecognized(i);
            return false;
        }
        kinds |= k == kDirectory ? kKindDirectories : kKindFiles;
    }
    // Applied after the loop, so naming only directories does not bring files in as well.
    if (kinds == 0) kinds = kKindFiles;
    return true;
}

// One remote entry named exactly (or matched by) the pattern.
int LookUp(Call& call, std::string_view pattern, FtpEntry& entry) {
    std::vector<FtpEntry> entries;
    int rc = State(call).client.List(pattern, entries);
    if (rc != 0) return rc;
    // An empty listing is no error to the client, so the missing entry gets its own code, 18,
    // here.
    if (entries.empty()) return net::kFtpNoMoreFiles;
    // When a pattern matches several entries, the first one in the listing's order answers.
    entry = entries.front();
    return 0;
}

int ConnectHandler(Call& call) {
    FtpState& st = State(call);
    // Joined directly and not through Ready, which would refuse a call made without a connection.
    st.Join();
    if (st.client.Connected()) return call.Fail(1, "The FTP session is already active.");
    int rc = st.client.Connect(call.Arg(0), call.Arg(1), call.Arg(2));
    if (rc != 0) return FailClient(call, rc, "InternetConnect failed.");
    return call.Succeed();
}

int DisconnectHandler(Call& call) {
    FtpState& st = State(call);
    // A running transfer is allowed to finish here; only Shutdown breaks one off. The call
    // succeeds even when nothing was connected.
    st.Join();
    st.client.Disconnect();
    return call.Succeed();
}

int GetDirHandler(Call& call) {
    int rc;
    if (!Ready(call, rc, true)) return rc;
    std::string dir;
    rc = State(call).client.GetDirectory(dir);
    if (rc != 0) {
        call.SetNoValue();
        return FailClient(call, rc, "FtpGetCurrentDirectory failed.");
    }
    if (dir.size() > kMaxPath) dir.resize(kMaxPath);
    call.SetResult(dir);
    return call.Succeed();
}

// The client method is a template argument, so each one-path builtin is a single line that names
// its operation and its failure text.
template <int (FtpClient::*Op)(std::string_view)>
int SimpleOp(Call& call, std::string_view message) {
    int rc;
    if (!Ready(call, rc, false)) return rc;
    rc = (State(call).client.*Op)(call.Arg(0));
    return rc != 0 ? FailClient(call, rc, message) : call.Succeed();
}

int ChdirHandler(Call& call) {
    return SimpleOp<&FtpClient::SetDirectory>(call, "FtpSetCurrentDirectory failed.");
}
int MkdirHandler(Call& call) {
    return SimpleOp<&FtpClient::CreateDirectory>(call, "FtpCreateDirectory failed.");
}
int RmdirHandler(Call& call) {
    return SimpleOp<&FtpClient::RemoveDirectory>(call, "FtpRemoveDirectory failed.");
}
int DeleteHandler(Call& call) {
    return SimpleOp<&FtpClient::DeleteFile>(call, "FtpDeleteFile failed.");
}

int RenameHandler(Call& call) {
    int rc;
    if (!Ready(call, rc, false)) return rc;
    rc = State(call).client.RenameFile(call.Arg(0), call.Arg(1));
    return rc != 0 ? FailClient(call, rc, "FtpRenameFile failed.") : call.Succeed();
}

int Transfer(Call& call, bool put) {
    int rc;
    // Ready also joins an earlier asynchronous transfer. This is required: assigning to a
    // std::thread that is still joinable ends the program.
    if (!Ready(call, rc, false)) return rc;
    FtpState& st = State(call);
    // Later keywords override earlier ones, so ascii followed by binary transfers in binary.
    bool binary = true, wait = true;
    for (int i = 2; i < call.Argc(); ++i) {
        switch (kFtpKeywords.Find(call.Arg(i))) {
            case kAscii:
                binary = false;
                break;
            case kBinary:
                binary = true;
                break;
            case kSync:
                wait = true;
                break;
            case kAsync:
                wait = false;
                break;
            default:
                return call.InvalidParameter(i);
        }
    }
    st.put = put;
    st.binary = binary;
    // Copied into the state because an asynchronous transfer outlives this call. For a put the
    // source is the local file, for a get the remote one.
    st.source = call.Arg(0).substr(0, kMaxPath);
    st.destination = call.Arg(1).substr(0, kMaxPath);
    st.transferred = 0;
    st.total = 0;
    st.result = 0;
    st.resultReply.clear();
    // The event is still set from the previous transfer; without the reset ftp.complete would
    // report the new one as finished at once.
    st.done.Reset();
    try {
        st.thread = std::thread(TransferThread, &st);
    } catch (const std::system_error& e) {
        // The constructor throws when no thread can be started; st.thread then stays empty and
        // later joins pass over it.
        return call.Fail(e.code().value(), put ? "FtpPutFile failed." : "FtpGetFile failed.");
    }
    if (!wait) return call.Succeed();
    // From here the thread is gone, so result and resultReply can be read as they stand.
    st.Join();
    if (st.result != 0)
        return FailFtp(call, st.result, put ? "FtpPutFile failed." : "FtpGetFile failed.", st.resultReply);
    return call.Succeed();
}

int GetHandler(Call& call) {
    return Transfer(call, false);
}
int PutHandler(Call& call) {
    return Transfer(call, true);
}

// Does not go through Ready, which would wait for the transfer being asked about. Without an
// argument it polls with 0 ms; a negative time waits without limit.
int CompleteHandler(Call& call) {
    FtpState& st = State(call);
    int32_t ms = 0;
    if (call.HasArg(0) && !ParseInt(call.Arg(0), ms))
        return call.SyntaxError("Invalid numeric value '%s'.", call.Arg(0));
    // A thread not yet joined still counts as a session, so the end of a transfer can be collected
    // even after the connection was lost.
    if (!st.client.Connected() && !st.thread.joinable()) {
        int rc = call.Fail(1, "There is no active FTP session.");
        call.SetNoValue();
        return rc;
    }
    bool finished = true;
    if (st.thread.joinable()) {
        // Index 0 means done was signalled. The extra IsSet catches a transfer that ended just as
        // the time ran out or the abort event was set.
        finished = WaitAny({&st.done, &call.run.startup.abortEvent}, ms < 0 ? kWaitForever : ms) == 0 ||
                   st.done.IsSet();
        // Joining here makes the thread unjoinable, so a repeated call on a live connection
        // answers true without waiting.
        if (finished) st.Join();
    }
    call.SetResultBool(finished);
    return call.Succeed();
}

int ProgressHandler(Call& call) {
    FtpState& st = State(call);
    bool bytes = false;
    if (call.HasArg(0)) {
        int k = kFtpKeywords.Find(call.Arg(0));
        if (k != kBytes && k != kPercent) return call.InvalidParameter(0);
        bytes = k == kBytes;
    }
    if (!st.client.Connected() && !st.thread.joinable()) {
        int rc = call.Fail(1, "There is no active FTP session.");
        call.SetNoValue();
        return rc;
    }
    // Both counters are read once, so the tests and the division below work on the same pair of
    // values.
    const uint64_t done = st.transferred.load(), total = st.total.load();
    if (bytes) {
        call.SetResultInt(static_cast<int64_t>(done));
    } else {
        // An unknown or zero total gives 0 and avoids a division by zero. Otherwise the value is
        // rounded down and stops at 100: 700 of 900 bytes is 70000 / 900, so 77.
        uint64_t percent = total == 0 ? 0 : (done >= total ? 100 : done * 100 / total);
        call.SetResultInt(static_cast<int64_t>(percent));
    }
    return call.Succeed();
}

int FileSizeHandler(Call& call) {
    int rc;
    if (!Ready(call, rc, true)) return rc;
    uint64_t size = 0;
    std::string_view name = call.Arg(0);
    // A name with wildcards skips the size command, which is about one file, and goes to the
    // listing. The listing also serves when the server does not answer the command.
    if (name.find_first_of("*?") != std::string_view::npos || State(call).client.FileSize(name, size) != 0) {
        FtpEntry e;
        rc = LookUp(call, name, e);
        if (rc != 0) {
            call.SetNoValue();
            return FailClient(call, rc, "FtpFindFirstFile failed.");
        }
        size = e.size;
    }
    call.SetResultInt(static_cast<uint32_t>(size));
    return call.Succeed();
}

int FileAttrsHandler(Call& call) {
    int rc;
    if (!Ready(call, rc, true)) return rc;
    FtpEntry e;
    rc = LookUp(call, call.Arg(0), e);
    if (rc != 0) {
        call.SetNoValue();
        return FailClient(call, rc, "FtpFindFirstFile failed.");
    }
    call.SetResult(AttributeLetters(e));
    return call.Succeed();
}

int FileTimeHandler(Call& call) {
    int rc;
    // The keyword is checked before Ready, so a wrong one is refused without first waiting for a
    // running transfer.
    if (call.HasArg(2)) {
        int k = kFtpKeywords.Find(call.Arg(2));
        if (k != kCreate && k != kAccess && k != kModify) return call.Unrecognized(2);
    }
    if (!Ready(call, rc, false)) return rc;
    // The server reports one time; creation and access are answered with it too.
    FtpTime t;
    std::string_view name = call.Arg(0);
    if (name.find_first_of("*?") != std::string_view::npos || State(call).client.FileTime(name, t) != 0) {
        FtpEntry e;
        rc = LookUp(call, name, e);
        if (rc != 0) return FailClient(call, rc, "FtpFindFirstFile failed.");
        t = e.modified;
    }
    // The weekday is calculated, because FtpTime carries none.
    const DateRecord date{t.year, t.month,  t.day,    WeekDay(t.year, t.month, t.day),
                          t.hour, t.minute, t.second, t.ms};
    WriteDate(call.run.vars, call.Arg(1), date);
    return call.Succeed();
}

// The entries of the pattern of the requested kind.
int Listing(Call& call, std::string_view pattern, int kinds, std::vector<FtpEntry>& out) {
    std::vector<FtpEntry> all;
    int rc = State(call).client.List(pattern, all);
    if (rc != 0) return rc;
    // Cleared only after the listing succeeded, so on failure the caller's entries are left alone.
    out.clear();
    for (FtpEntry& e : all)
        if (kinds & (e.directory ? kKindDirectories : kKindFiles)) out.push_back(std::move(e));
    return 0;
}

int ListHandler(Call& call) {
    int rc;
    int kinds;
    if (!KindArgs(call, kinds, rc)) return rc;
    if (!Ready(call, rc, true)) return rc;
    std::vector<FtpEntry> entries;
    rc = Listing(call, call.Arg(0), kinds, entries);
    if (rc != 0) {
        call.SetNoValue();
        return FailClient(call, rc, "FtpFindFirstFile failed.");
    }
    RunContext& run = call.run;
    const std::string array(call.Arg(1));
    int32_t old = 0;
    // Elements of an earlier array must go first: if it had 5 and the new listing has 3, elements
    // 3 and 4 would otherwise remain. An absent or non-numeric size removes nothing.
    if (const char* size = run.vars.Get(array + "[size]"); size && ParseInt(size, old))
        for (int32_t i = 0; i < old; ++i) run.vars.Remove(array + "[" + std::to_string(i) + "]");
    for (size_t i = 0; i < entries.size(); ++i)
        run.vars.Set(array + "[" + std::to_string(i) + "]", entries[i].name);
    run.SetIntVar(array + "[size]", static_cast<int64_t>(entries.size()));
    call.SetResultInt(static_cast<int64_t>(entries.size()));
    return call.Succeed();
}

// Walks the entries one callback at a time, with the listing kept in snapshots between the steps.
int EnumHandler(Call& call) {
    int rc;
    int kinds;
    if (!KindArgs(call, kinds, rc)) return rc;
    if (!Ready(call, rc, false)) return rc;
    FtpState& st = State(call);
    // Identifies this walk's snapshot in the map, so walks with different state names do not share
    // entries.
    const std::string key = CallbackStateName(call, "ftpenum", "ilist");
    int listError = 0;
    rc = EnumerateWithCallback(call, "ftpenum", 1, [&](int index) {
        // The server is asked only at the first step. Later steps read the snapshot, so a callback
        // that deletes or renames files does not shift the entries still to come.
        if (index == 0) {
            std::vector<FtpEntry> entries;
            listError = Listing(call, call.Arg(0), kinds, entries);
            // False also marks the normal end, so listError is what tells a failed listing apart
            // after the walk.
            if (listError != 0) return false;
            st.snapshots[key] = std::move(entries);
        }
        auto it = st.snapshots.find(key);
        // With three entries, index 3 ends the walk and frees the snapshot; an empty listing does
        // the same at index 0.
        if (it == st.snapshots.end() || static_cast<size_t>(index) >= it->second.size()) {
            if (it != st.snapshots.end()) st.snapshots.erase(it);
            return false;
        }
        // The reference points into the snapshot, which stays unchanged while the parameters are
        // pushed.
        const FtpEntry& e = it->second[index];
        const std::string when = FormatTime(e.modified);
        call.run.ParamPush(e.name);
        call.run.ParamPushInt(static_cast<int64_t>(e.size));
        call.run.ParamPush(AttributeLetters(e));
        // The server gives one time, so the same text fills all three time parameters.
        call.run.ParamPush(when);
        call.run.ParamPush(when);
        call.run.ParamPush(when);
        return true;
    });
    if (listError != 0) {
        char text[600];
        // The pattern is limited to 300 bytes to fit the buffer, and its length is passed because
        // a string_view need not end in a null byte.
        std::snprintf(text, sizeof text, "FtpFindFirstFile(%.*s) error %u.",
                      static_cast<int>(std::min<size_t>(call.Arg(0).size(), 300)), call.Arg(0).data(),
                      static_cast<unsigned>(listError));
        return call.Fail(listError, text);
    }
    if (rc != kContinue) return rc;
    // A callback that ended the walk early leaves its snapshot behind; drop it with the state variable.
    if (!call.run.vars.Get(CallbackStateName(call, "ftpenum", "index"))) st.snapshots.erase(key);
    // Success is set only when pc stands right after the current instruction; if the walk has
    // moved it elsewhere, execution goes on from there.
    return call.Interpreter().pc == call.Interpreter().current + 1 ? call.Succeed() : kContinue;
}

// The numbers are the least and most arguments. Handlers read the required ones without HasArg, so
// a lower minimum needs a matching test in the handler. The connect entry is marked secret because
// its arguments include the password.
const BuiltinEntry kFtpBuiltins[] = {
    {"ftp.connect", ConnectHandler, 3, 3, kSecretArguments},   {"ftp.disconnect", DisconnectHandler, 0, 0, 0},
    {"ftp.getdir", GetDirHandler, 0, 0, 0},     {"ftp.chdir", ChdirHandler, 1, 1, 0},
    {"ftp.mkdir", MkdirHandler, 1, 1, 0},       {"ftp.rmdir", RmdirHandler, 1, 1, 0},
    {"ftp.delete", DeleteHandler, 1, 1, 0},     {"ftp.rename", RenameHandler, 2, 2, 0},
    {"ftp.get", GetHandler, 2, 4, 0},           {"ftp.put", PutHandler, 2, 4, 0},
    {"ftp.complete", CompleteHandler, 0, 1, 0}, {"ftp.progress", ProgressHandler, 0, 1, 0},
    {"ftp.filesize", FileSizeHandler, 1, 1, 0}, {"ftp.fileattrs", FileAttrsHandler, 1, 1, 0},
    {"ftp.filetime", FileTimeHandler, 2, 3, 0}, {"ftp.list", ListHandler, 2, 4, 0},
    {"ftp.enum", EnumHandler, 2, 4, 0},
};

// The client keeps a pointer to the run's abort event, so that event must outlive this state.
void FtpInit(RunContext& run) {
    run.SetState(ModuleSlot::Ftp, std::make_unique<FtpState>(run.startup.abortEvent));
}

// The state may be absent, hence FindState. The destructor calls Shutdown again later, which then
// finds no thread to join.
void FtpCleanup(RunContext& run) {
    if (FtpState* st = run.FindState<FtpState>(ModuleSlot::Ftp)) st->Shutdown();
}

PELK_MODULE((ModuleDef{ModuleSlot::Ftp, kFtpBuiltins, FtpInit, FtpCleanup}));

}  // namespace
}  // namespace pelk
