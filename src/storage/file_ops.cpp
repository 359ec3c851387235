// Whole-file operations of the file module: copies under the overlay mode, deletion and renaming,
// sizes, attributes and times, existence and access tests, temporary names, the logger, the
// scrambler, and the path texts.
#include <functional>
#include <vector>

#include "library/crypto.h"
#include "library/dates.h"
#include "library/digests.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "platform/temp_files.h"
#include "runtime/call.h"
#include "runtime/errors.h"
#include "runtime/module_table.h"
#include "runtime/random.h"
#include "runtime/values.h"
#include "storage/files_module.h"

namespace pelk {

namespace {

constexpr size_t kBlock = 65536;
constexpr int kShortWriteError = 13;  // reported when a copy came out shorter than its source

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The separator a path already uses: '\' when it has one (and no '/'), else '/'.
char SeparatorOf(std::string_view path) {
    return path.find('\\') != std::string_view::npos && path.find('/') == std::string_view::npos ? '\\' : '/';
}

bool SameFile(const std::string& a, const std::string& b) {
    FileStatus sa, sb;
    int error;
    return StatPath(a, sa, error) && StatPath(b, sb, error) && sa.isRegular && sb.isRegular &&
           sa.size == sb.size && sa.modified == sb.modified;
}

// 1 when a was written later than b, 0 at the same time, 2 earlier; -1 when either is missing.
int CompareWriteTimes(const std::string& a, const std::string& b) {
    FileStatus sa, sb;
    int error;
    if (!StatPath(a, sa, error) || !StatPath(b, sb, error)) return -1;
    return sa.modified > sb.modified ? 1 : sa.modified == sb.modified ? 0 : 2;
}

int OverlayModeHandler(Call& call) {
    const int mode = kFilesKeywords.Find(call.Arg(0));
    if (mode < kKwAlways || mode > kKwIfDestOlder) return call.Unrecognized(0);
    FilesState& state = Files(call.run);
    static const char* const kNames[] = {"always", "ifdifferent", "ifdestolder"};
    const int previous = state.overlayMode;
    call.SetResult(previous >= kKwAlways && previous <= kKwIfDestOlder ? kNames[previous] : "unknown");
    state.overlayMode = mode;
    return call.Succeed();
}

int CopyHandler(Call& call) {
    std::string source, destination;
    int code;
    if (!OsPathArg(call, 0, source, code) || !OsPathArg(call, 1, destination, code)) return code;
    if (!CopyFile2(call, call.Arg(0), call.Arg(1), source, destination, code)) return code;
    return call.Succeed();
}

int DeleteHandler(Call& call) {
    std::string directory;
    std::vector<DirEntry> matches;
    int error = FindMatches(call.Arg(0), directory, matches);
    if (error == ENODEV || error == EREMOTE) return call.FailSystem(error);
    for (const DirEntry& entry : matches) {
        if (entry.isDirectory && !entry.isLink) continue;
        if (!RemoveFile(JoinOsPath(directory, entry.name), error)) return call.FailSystem(error);
    }
    return call.Succeed();
}

int RenameHandler(Call& call) {
    std::string from, to;
    int code, error;
    if (!OsPathArg(call, 0, from, code) || !OsPathArg(call, 1, to, code)) return code;
    if (!RenamePath(from, to, error)) return call.FailSystem(error);
    return call.Succeed();
}

int SizeHandler(Call& call) {
    std::string path;
    int code, error;
    if (!OsPathArg(call, 0, path, code)) return code;
    int fd = OpenFile(path, FileAccess::Read, FileShare::ReadWrite, error);
    if (fd < 0) return call.FailSystem(error);
    FileStatus status;
    bool ok = StatFd(fd, status, error);
    int ignored;
    CloseFile(fd, ignored);
    if (!ok) return call.FailSystem(error);
    call.SetResultInt(static_cast<int64_t>(status.size));
    return call.Succeed();
}

int AttrsHandler(Call& call) {
    std::string path;
    int error = ToOsPath(call.Arg(0), path);
    FileStatus status;
    // A dangling link still has attributes of its own: those of an entry that is nothing else.
    if (error == 0 && !StatPath(path, status, error) && IsLink(path)) error = 0;
    if (error) return call.Fail(error, "GetFileAttributes failed.");
    call.SetResult(AttributeLetters(FileAttributes(FileNamePart(path), status)));
    return call.Succeed();
}

int SetAttrsHandler(Call& call) {
    std::string directory;
    std::vector<DirEntry> matches;
    int error = FindMatches(call.Arg(0), directory, matches);
    if (error) return call.FailSystem(error);
    bool readOnly = false;
    for (char c : call.Arg(1)) readOnly = readOnly || c == 'R' || c == 'r';
    bool any = false;
    for (const DirEntry& entry : matches) {
        if (!entry.isRegular) continue;
        any = true;
        if (!SetReadOnly(JoinOsPath(directory, entry.name), readOnly, error)) return call.FailSystem(error);
    }
    if (!any) return call.FailSystem(ENOENT);
    return call.Succeed();
}

// The time keyword of argument 2 (modify when absent), or -1 after the syntax error.
int TimeKind(Call& call, int& code) {
    if (call.Argc() < 3) return kKwModify;
    const int kind = kFilesKeywords.Find(call.Arg(2));
    if (kind < kKwCreate || kind > kKwModify) {
        code = call.Unrecognized(2);
        return -1;
    }
    return kind;
}

int TimeHandler(Call& call) {
    int code, error;
    const int kind = TimeKind(call, code);
    if (kind < 0) return code;
    std::string path;
    if (!OsPathArg(call, 0, path, code)) return code;
    FileStatus status;
    if (!StatPath(path, status, error)) return call.FailSystem(error);
    const uint64_t time = kind == kKwCreate   ? status.created
                          : kind == kKwAccess ? status.accessed
                                              : status.modified;
    DateRecord date;
    if (!DateFromUnixNs(call.run, FileTimeToUnixNs(time), date)) return call.FailSystem(EOVERFLOW);
    WriteDate(call.run.vars, call.Arg(1), date);
    return call.Succeed();
}

int SetTimeHandler(Call& call) {
    int code, error;
    const int kind = TimeKind(call, code);
    if (kind < 0) return code;
    DateRecord date;
    int64_t unixNs;
    if (!ReadDate(call.run.vars, call.Arg(1), date) || !IsValidDate(date) ||
        !UnixNsFromDate(call.run, date, unixNs))
        return call.SyntaxError("Invalid datetime parameter '%s'.", call.Arg(1));
    const uint64_t time = UnixNsToFileTime(unixNs);
    std::string path;
    if (!OsPathArg(call, 0, path, code)) return code;
    // The creation time is kept by the file system alone: say so instead of pretending.
    if (kind == kKwCreate) {
        FileStatus status;
        return call.FailSystem(StatPath(path, status, error) ? EOPNOTSUPP : error);
    }
    if (!SetFileTimes(path, kind == kKwAccess ? &time : nullptr, kind == kKwModify ? &time : nullptr, error))
        return call.FailSystem(error);
    return call.Succeed();
}

int PathHandler(Call& call) {
    std::string_view path = call.Arg(0);
    size_t cut = path.find_last_of("\\/:");
    std::string_view before = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
    // The root keeps its separator: "/a.txt" lies in "/", not in "".
    if (before.size() > 1 && IsSeparator(before.back())) before.remove_suffix(1);
    call.SetResult(before);
    return call.Succeed();
}

int NameHandler(Call& call) {
    std::string_view directory, name;
    SplitScriptPath(call.Arg(0), directory, name);
    call.SetResult(name);
    return call.Succeed();
}

std::string_view ExtensionOf(std::string_view name) {
    size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

int ExtHandler(Call& call) {
    std::string_view directory, name;
    SplitScriptPath(call.Arg(0), directory, name);
    call.SetResult(ExtensionOf(name));
    return call.Succeed();
}

int MakePathHandler(Call& call) {
    std::string_view path = call.Arg(0);
    size_t cut = path.find_last_of("\\/:");
    if (cut == std::string_view::npos || cut == 0) return call.Succeed();
    std::string directory;
    if (ToOsPath(path.substr(0, cut), directory) != 0 || !CreateFilePath(directory))
        return call.Fail(1, "CreateFilePath failed.");
    return call.Succeed();
}

int QualifyHandler(Call& call) {
    std::string os;
    if (int refused = ToOsPath(call.Arg(0), os)) return call.FailSystem(refused);
    call.SetResult(FullPath(call.Arg(0)));
    return call.Succeed();
}

int ExistsHandler(Call& call) {
    std::string directory;
    std::vector<DirEntry> matches;
    call.SetResultBool(FindMatches(call.Arg(0), directory, matches) == 0 && !matches.empty());
    return call.Succeed();
}

int ReadableHandler(Call& call) {
    std::string path;
    int error;
    int fd =
        ToOsPath(call.Arg(0), path) == 0 ? OpenFile(path, FileAccess::Read, FileShare::ReadWrite, error) : -1;
    if (fd >= 0) CloseFile(fd, error);
    call.SetResultBool(fd >= 0);
    return call.Succeed();
}

int WriteableHandler(Call& call) {
    std::string path;
    int error;
    bool writeable = false;
    if (ToOsPath(call.Arg(0), path) == 0) {
        FileStatus status;
        const bool existed = StatPath(path, status, error);
        // Only a file this test created itself is removed again.
        int fd = OpenFile(path, existed ? FileAccess::Append : FileAccess::CreateNew, FileShare::None, error);
        writeable = fd >= 0;
        if (fd >= 0) {
            CloseFile(fd, error);
            if (!existed) RemoveFile(path, error);
        }
    }
    call.SetResultBool(writeable);
    return call.Succeed();
}

int UnlockHandler(Call& call) {
    std::string path;
    int error;
    std::string temp;
    if (ToOsPath(call.Arg(0), path) == 0 && IsFile(path)) temp = MakeTempName(false);
    if (temp.empty() || !RenamePath(path, temp, error)) {
        if (!temp.empty()) RemoveFile(temp, error);
        call.SetNoValue();
        return call.Fail(1, "MoveFileEx failed.");
    }
    call.SetResult(temp);
    return call.Succeed();
}

// Feeds the bytes of a regular file, read in 64 KiB blocks, to consume; 0 or the OS error. FIFOs and
// devices are refused, so a checksum never waits on them.
int ReadFileBlocks(const std::string& osPath, const std::function<void(const char*, size_t)>& consume) {
    int error = 0;
    int fd = OpenFile(osPath, FileAccess::Read, FileShare::Read, error);
    if (fd < 0) return error;
    FileStatus status;
    if (!StatFd(fd, status, error)) {
    } else if (!status.isRegular) {
        error = EINVAL;
    } else {
        std::vector<char> block(kBlock);
        for (;;) {
            int64_t n = ReadFile(fd, block.data(), block.size(), error);
            if (n <= 0) break;
            consume(block.data(), static_cast<size_t>(n));
        }
    }
    int ignored;
    CloseFile(fd, ignored);
    return error;
}

int ChecksumFile(std::string_view path, uint32_t& crc) {
    std::string osPath;
    crc = 0;
    if (int refused = ToOsPath(path, osPath)) return refused;
    return ReadFileBlocks(osPath, [&](const char* data, size_t size) { crc = CrcUpdate(crc, data, size); });
}

int Md5File(std::string_view path, std::string& digest) {
    std::string osPath;
    if (int refused = ToOsPath(path, osPath)) return refused;
    Md5 md5;
    int error = ReadFileBlocks(osPath, [&](const char* data, size_t size) { md5.Update(data, size); });
    if (error == 0) digest = md5.FinishHex();
    return error;
}

int Sha256Handler(Call& call) {
    call.SetNoValue();
    std::string osPath, failure;
    if (int refused = ToOsPath(call.Arg(0), osPath)) return call.Fail(refused, "SHA256_File failed.");
    CryptoDigest sha256;
    if (!sha256.Start("sha256", failure)) return call.Fail(1, failure);
    if (int error = ReadFileBlocks(osPath, [&](const char* data, size_t size) { sha256.Update(data, size); }))
        return call.Fail(error, "SHA256_File failed.");
    call.SetResult(sha256.FinishHex());
    return call.Succeed();
}

int Crc32Handler(Call& call) {
    uint32_t crc;
    if (int error = ChecksumFile(call.Arg(0), crc)) {
        call.SetNoValue();
        return call.Fail(error, "Checksum_File failed.");
    }
    call.SetResult(CrcHex(crc));
    return call.Succeed();
}

int Md5Handler(Call& call) {
    std::string digest;
    if (int error = Md5File(call.Arg(0), digest)) {
        call.SetNoValue();
        return call.Fail(error, "MD5_File failed.");
    }
    call.SetResult(digest);
    return call.Succeed();
}

int MatchHandler(Call& call) {
    uint64_t sizes[2];
    for (int i = 0; i < 2; ++i) {
        std::string osPath;
        FileStatus status;
        int error;
        if (ToOsPath(call.Arg(i), osPath) != 0 || !StatPath(osPath, status, error) || !status.isRegular)
            return call.Fail(
                1, i == 0 ? "GetSizeOfFile error for file #1." : "GetSizeOfFile error for file #2.");
        sizes[i] = status.size;
    }
    if (sizes[0] != sizes[1]) {
        call.SetResultBool(false);
        return call.Succeed();
    }
    std::string digests[2];
    for (int i = 0; i < 2; ++i)
        if (int error = Md5File(call.Arg(i), digests[i]))
            return call.Fail(
                error, i == 0 ? "Checksum_File error for file #1." : "Checksum_File error for file #2.");
    call.SetResultBool(digests[0] == digests[1]);
    return call.Succeed();
}

int TempNameHandler(Call& call) {
    int32_t unique = 0;
    int code;
    if (call.Argc() > 0 && !call.IntArg(0, unique, code)) return code;
    std::string name = MakeTempName(unique != 0);
    if (name.empty()) return call.FailSystem(LastSystemError() ? LastSystemError() : EACCES);
    call.SetResult(name);
    return call.Succeed();
}

int LogHandler(Call& call) {
    std::string target;
    if (call.Argc() > 1) {
        target.assign(call.Arg(1));
    } else {
        // The script's own path with "log" for its extension (added when it has none).
        const char* script = call.run.vars.Get("script.path");
        target = script ? script : "";
        std::string_view directory, name;
        SplitScriptPath(target, directory, name);
        size_t dot = name.find_last_of('.');
        if (dot != std::string_view::npos)
            target.resize(static_cast<size_t>(name.data() - target.data()) + dot);
        target += ".log";
    }
    IOFile file;
    bool ok = IOOpen(file, target, OM_APPEND, 0, 1000, &call.run.startup.abortEvent) &&
              IOWriteString(file, call.Arg(0)) && IOWriteString(file, "\r\n");
    if (file.handle >= 0) ok = IOClose(file) && ok;
    if (!ok) return call.FailSystem(file.lastError ? file.lastError : EIO);
    return call.Succeed();
}

// Every byte XORed with the low byte of the generator re-seeded with the scrambling seed; applied
// twice it gives the file back.
bool PseudoEncrypt(RunContext& run, const std::string& source, const std::string& destination) {
    int error;
    int in = OpenFile(source, FileAccess::Read, FileShare::Read, error);
    if (in < 0) return false;
    FileStatus status;
    FileReplacement out;
    bool ok = StatFd(in, status, error) && status.isRegular && out.Begin(destination, error);
    run.random.Seed(EngineScrambleSeed());
    std::vector<unsigned char> block(kBlock);
    while (ok) {
        int64_t n = ReadFile(in, block.data(), block.size(), error);
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (int64_t i = 0; i < n; ++i) block[i] ^= static_cast<unsigned char>(run.random.Next() & 0xFF);
        ok = WriteFile(out.Fd(), block.data(), static_cast<size_t>(n), error);
    }
    CloseFile(in, error);
    return ok && out.Commit(WritableMode(status.mode), error);
}

int EncryptHandler(Call& call) {
    std::string source, destination;
    if (ToOsPath(call.Arg(0), source) != 0 || ToOsPath(call.Arg(1), destination) != 0 ||
        !PseudoEncrypt(call.run, source, destination))
        return call.Fail(1, "PseudoEncrypt failed.");
    return call.Succeed();
}

int SimilarHandler(Call& call) {
    std::string a, b;
    call.SetResultBool(ToOsPath(call.Arg(0), a) == 0 && ToOsPath(call.Arg(1), b) == 0 && SameFile(a, b));
    return call.Succeed();
}

int SplitHandler(Call& call) {
    RunContext& run = call.run;
    std::string_view path = call.Arg(0);
    if (call.Argc() == 5) {
        // The classic four-way split: drive with its colon, directory with its trailing separator,
        // name, extension with its dot.
        std::string_view drive = HasDriveLetter(path) ? path.substr(0, 2) : std::string_view();
        std::string_view rest = path.substr(drive.size());
        size_t slash = rest.find_last_of("\\/");
        std::string_view directory =
            slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1);
        std::string_view file = rest.substr(directory.size());
        size_t dot = file.find_last_of('.');
        std::string_view name = dot == std::string_view::npos ? file : file.substr(0, dot);
        run.SetVar(call.Arg(1), drive);
        run.SetVar(call.Arg(2), directory);
        run.SetVar(call.Arg(3), name);
        run.SetVar(call.Arg(4), file.substr(name.size()));
        return kContinue;
    }
    std::string_view directory, name;
    SplitScriptPath(path, directory, name);
    run.SetVar(call.Arg(1), directory);
    if (call.Argc() == 3) {
        run.SetVar(call.Arg(2), name);
    } else {
        std::string_view extension = ExtensionOf(name);
        run.SetVar(call.Arg(2),
                   name.substr(0, name.size() - extension.size() - (name.find('.') != name.npos ? 1 : 0)));
        run.SetVar(call.Arg(3), extension);
    }
    return kContinue;
}

void AppendWithSeparator(std::string& out, std::string_view directory, std::string_view name) {
    out.assign(directory);
    if (!out.empty() && !IsSeparator(out.back())) out += SeparatorOf(directory);
    out += name;
}

int JoinHandler(Call& call) {
    std::string out;
    if (call.Argc() == 4) {
        std::string_view drive = call.Arg(0);
        out.assign(drive);
        if (!drive.empty() && drive.back() != ':') out += ':';
        std::string rest;
        AppendWithSeparator(rest, call.Arg(1), call.Arg(2));
        out += rest;
        std::string_view extension = call.Arg(3);
        if (!extension.empty() && extension[0] != '.') out += '.';
        out += extension;
    } else {
        AppendWithSeparator(out, call.Arg(0), call.Arg(1));
        if (call.Argc() == 3) {
            if (call.Arg(2).empty() || call.Arg(2)[0] != '.') out += '.';
            out += call.Arg(2);
        }
    }
    call.SetResult(out);
    return kContinue;
}

const BuiltinEntry kFileOpsBuiltins[] = {
    {"file.setoverlaymode", OverlayModeHandler, 1, 1, 0},
    {"file.copy", CopyHandler, 2, 2, 0},
    {"copy", CopyHandler, 2, 2, 0},
    {"file.delete", DeleteHandler, 1, 1, 0},
    {"delete", DeleteHandler, 1, 1, 0},
    {"file.rename", RenameHandler, 2, 2, 0},
    {"rename", RenameHandler, 2, 2, 0},
    {"file.size", SizeHandler, 1, 1, 0},
    {"file.attrs", AttrsHandler, 1, 1, 0},
    {"file.setattrs", SetAttrsHandler, 2, 2, 0},
    {"file.time", TimeHandler, 2, 3, 0},
    {"file.settime", SetTimeHandler, 2, 3, 0},
    {"file.path", PathHandler, 1, 1, 0},
    {"file.name", NameHandler, 1, 1, 0},
    {"file.ext", ExtHandler, 1, 1, 0},
    {"file.makepath", MakePathHandler, 1, 1, 0},
    {"file.qualify", QualifyHandler, 1, 1, 0},
    {"file.exists", ExistsHandler, 1, 1, 0},
    {"file.readable", ReadableHandler, 1, 1, 0},
    {"file.writeable", WriteableHandler, 1, 1, 0},
    {"file.unlock", UnlockHandler, 1, 1, 0},
    {"file.crc32", Crc32Handler, 1, 1, 0},
    {"file.md5", Md5Handler, 1, 1, 0},
    {"file.sha256", Sha256Handler, 1, 1, 0},
    {"file.tempname", TempNameHandler, 0, 1, 0},
    {"file.log", LogHandler, 1, 2, 0},
    {"file.encrypt", EncryptHandler, 2, 2, 0},
    {"files.match", MatchHandler, 2, 2, 0},
    {"files.similar", SimilarHandler, 2, 2, 0},
    {"path.split", SplitHandler, 3, 5, 0},
    {"path.join", JoinHandler, 2, 4, 0},
};

const ModuleDef kFileOpsModule{ModuleSlot::Files, kFileOpsBuiltins};
PELK_MODULE(kFileOpsModule);

}  // namespace

bool CopyFile2(Call& call, std::string_view source, std::string_view destination, const std::string& osSource,
               const std::string& osDestination, int& code) {
    auto fail = [&](std::string_view message) {
        code = call.Fail(1, message);
        return false;
    };
    if (!IsFile(osSource)) return fail(FormatMessage("The source file '%s' does not exist.", source));
    const int mode = Files(call.run).overlayMode;
    if (IsFile(osDestination)) {
        if (mode == kKwIfDifferent && SameFile(osSource, osDestination)) return true;
        if (mode == kKwIfDestOlder) {
            int order = CompareWriteTimes(osSource, osDestination);
            if (order == 0 || order == 2) return true;
        }
    }
    int error = 0;
    int in = OpenFile(osSource, FileAccess::Read, FileShare::Read, error);
    if (in < 0) return fail("CopyFile2 error " + std::to_string(error) + ".");
    FileStatus status;
    FileReplacement out;
    bool ok = StatFd(in, status, error) && out.Begin(osDestination, error);
    uint64_t copied = 0;
    std::vector<char> block(kBlock);
    while (ok) {
        int64_t n = ReadFile(in, block.data(), block.size(), error);
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = WriteFile(out.Fd(), block.data(), static_cast<size_t>(n), error);
        copied += static_cast<uint64_t>(n);
    }
    int ignored;
    CloseFile(in, ignored);
    if (ok && copied != status.size) {
        ok = false;
        error = kShortWriteError;
    }
    // The creation time cannot be given on this system and is left to the file system.
    if (ok) ok = SetFdTimes(out.Fd(), &status.accessed, &status.modified, error);
    if (ok && !out.Commit(WritableMode(status.mode), error)) {
        if (error == EBUSY || error == ETXTBSY || error == EPERM)
            return fail(FormatMessage("The destination file '%s' is locked/in-use.", destination));
        ok = false;
    }
    if (!ok) return fail("CopyFile2 error " + std::to_string(error) + ".");
    return true;
}

bool CreateFilePath(const std::string& osDirectory) {
    if (osDirectory.empty()) return true;
    size_t from = osDirectory[0] == '/' ? 1 : 0;
    int error;
    for (;;) {
        size_t slash = osDirectory.find('/', from);
        std::string prefix = osDirectory.substr(0, slash);
        if (!prefix.empty() && prefix != "/" && !MakeDirectory(prefix, error) && error != EEXIST)
            return false;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return IsDirectory(osDirectory);
}

}  // namespace pelk
