// The file module: its state and shared helpers, and the builtins over the buffered file layer.
// The whole-file operations are in file_ops.cpp, searches and directories in searches.cpp.
#include "platform/files.h"

#include <charconv>

#include "library/dates.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/errors.h"
#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "runtime/quick_args.h"
#include "runtime/run.h"
#include "runtime/values.h"
#include "storage/file_layer.h"
#include "storage/files_module.h"

namespace pelk {

// Long and short unit names share one value, so "kb" and "kbytes" can't be told apart once looked
// up.
const KeywordTable kFilesKeywords{
    {"always", kKwAlways},
    {"ifdifferent", kKwIfDifferent},
    {"ifdestolder", kKwIfDestOlder},
    {"create", kKwCreate},
    {"access", kKwAccess},
    {"modify", kKwModify},
    {"file", kKwFile},
    {"directory", kKwDirectory},
    {"recurse", kKwRecurse},
    {"bytes", kKwBytes},
    {"kbytes", kKwKBytes},
    {"kb", kKwKBytes},
    {"mbytes", kKwMBytes},
    {"mb", kKwMBytes},
    {"gbytes", kKwGBytes},
    {"gb", kKwGBytes},
};

// The state is the object that FilesInit stores in this module's slot. It owns the open files, and
// the handles scripts hold are keys into its table.
FilesState& Files(RunContext& run) {
    return run.State<FilesState>(ModuleSlot::Files);
}

// Turns a script's handle text into an open file, trying the cache of recent handle texts before
// parsing. It returns null with code set when the handle is refused; on success code is left
// unset, so callers may read it only after a null.
IOFile* FileArg(Call& call, int i, int& code) {
    uintptr_t handle;
    FilesState& state = Files(call.run);
    if (IOFile* file = state.KnownFile(call.Arg(i))) return file;
    if (ParsePtr(call.Arg(i), handle)) {
        // The parsed number is only looked up as a key and never dereferenced, so a stale or
        // invented handle ends in InvalidPointer instead of touching freed memory.
        auto found = state.files.find(handle);
        if (found != state.files.end()) {
            // Slots are reused in turn, so a new handle replaces the entry that was filled longest
            // ago.
            FilesState::KnownHandle& known = state.known[state.nextKnown++ % std::size(state.known)];
            known.text.assign(call.Arg(i));
            known.file = found->second.get();
            // The entry keeps the close count of the moment it was filled. CloseAndFree raises
            // that count, which tells entries from before a close apart from later ones.
            known.closes = state.closes;
            return known.file;
        }
    }
    code = call.InvalidPointer(i);
    return nullptr;
}

// Sets code only when the path is refused, so a caller may return it only after a false result.
bool OsPathArg(Call& call, int i, std::string& osPath, int& code) {
    if (int refused = ToOsPath(call.Arg(i), osPath)) {
        code = call.FailSystem(refused);
        return false;
    }
    return true;
}

// Both results are views into path and last only as long as its text. "a/b/c.txt" gives "a/b" and
// "c.txt", "c:x" gives "c" and "x", and a path without a separator gives an empty directory.
void SplitScriptPath(std::string_view path, std::string_view& directory, std::string_view& name) {
    size_t cut = path.find_last_of("\\/:");
    if (cut == std::string_view::npos) {
        directory = {};
        name = path;
    } else {
        // A name right under the root lies in "/", not in the current directory.
        directory = cut == 0 && path[0] != ':' ? path.substr(0, 1) : path.substr(0, cut);
        name = path.substr(cut + 1);
    }
}

std::string JoinOsPath(const std::string& directory, std::string_view name) {
    // FindMatches reports "." for a pattern without a directory; dropping it here gives back
    // "a.txt" rather than "./a.txt".
    if (directory.empty() || directory == ".") return std::string(name);
    std::string path = directory;
    // The root already ends in a slash, so "/" and "a" join to "/a", not "//a".
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

// Returns 0 or a system error number, with osDirectory holding the directory the matches lie in. A
// wildcard that matches nothing returns 0 with an empty list, while a plain name that doesn't
// exist returns an error, so callers have to check both.
int FindMatches(std::string_view pattern, std::string& osDirectory, std::vector<DirEntry>& matches) {
    matches.clear();
    std::string osPattern;
    if (int refused = ToOsPath(pattern, osPattern)) return refused;
    size_t slash = osPattern.find_last_of('/');
    std::string name = slash == std::string::npos ? osPattern : osPattern.substr(slash + 1);
    osDirectory = slash == std::string::npos ? "." : slash == 0 ? "/" : osPattern.substr(0, slash);
    int error = 0;
    if (name.find_first_of("*?") == std::string::npos) {
        // A pattern that ends in a slash names no entry.
        if (name.empty()) return ENOENT;
        FileStatus status;
        if (!StatPath(osPattern, status, error)) {
            // A dangling link is still an entry of its directory.
            if (!IsLink(osPattern)) return error;
            // Starts from a fresh status, so nothing the failed StatPath may have written reaches
            // the entry.
            status = FileStatus{};
        }
        DirEntry entry;
        entry.name = name;
        entry.isDirectory = status.isDirectory;
        entry.isRegular = status.isRegular;
        entry.isLink = IsLink(osPattern);
        matches.push_back(std::move(entry));
        return 0;
    }
    std::vector<DirEntry> entries;
    if (!ListDirectory(osDirectory, entries, error)) return error;
    for (DirEntry& entry : entries)
        if (WildcardMatch(name, entry.name)) matches.push_back(std::move(entry));
    return 0;
}

bool IsFile(const std::string& osPath) {
    FileStatus status;
    int error;
    // Any failure of StatPath counts as no, so a false result doesn't prove that the path is free.
    return StatPath(osPath, status, error) && status.isRegular;
}

bool IsDirectory(const std::string& osPath) {
    FileStatus status;
    int error;
    return StatPath(osPath, status, error) && status.isDirectory;
}

// Gives an empty text when the time can't be turned into a date.
std::string FormatFileTime(RunContext& run, uint64_t fileTime) {
    DateRecord date;
    if (!DateFromUnixNs(run, FileTimeToUnixNs(fileTime), date)) return {};
    return DateText(date);
}

// The letters come in table order whatever the bits' values: hidden and read-only together give
// "HR". Bits without a row are dropped.
std::string AttributeLetters(uint32_t attributes) {
    static const struct {
        char letter;
        uint32_t bit;
    } kLetters[] = {{'A', kAttrArchive},  {'C', kAttrCompressed}, {'D', kAttrDirectory},
                    {'H', kAttrHidden},   {'N', kAttrNormal},     {'O', kAttrOffline},
                    {'R', kAttrReadOnly}, {'S', kAttrSystem},     {'T', kAttrTemporary}};
    std::string letters;
    for (const auto& row : kLetters)
        if (attributes & row.bit) letters.push_back(row.letter);
    return letters;
}

namespace {

// The table takes ownership, and the object's address serves as both its key and the script's
// handle. The returned pointer is valid until CloseAndFree erases the entry.
IOFile* Adopt(FilesState& state, std::unique_ptr<IOFile> file) {
    IOFile* raw = file.get();
    state.files[reinterpret_cast<uintptr_t>(raw)] = std::move(file);
    return raw;
}

// A file offset: any integer the language reads, or a decimal beyond its 32 bits (files are larger).
bool OffsetArg(Call& call, int i, uint64_t& offset, int& code) {
    // "3000000000" doesn't fit 32 bits, so it fails ParseInt and is read as a 64-bit decimal
    // below. A negative number is refused on either route.
    int32_t small;
    if (ParseInt(call.Arg(i), small)) {
        if (small < 0) return code = call.InvalidNumeric(i), false;
        offset = static_cast<uint64_t>(small);
        return true;
    }
    std::string_view text = call.Arg(i);
    // from_chars accepts neither leading blanks nor a plus sign, so both are removed first. For a
    // text of blanks only, the search returns npos; min cuts that to the text's size, which leaves
    // an empty text that is refused below.
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\n\v\f\r")));
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses anything after the digits, trailing blanks included.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return code = call.InvalidNumeric(i), false;
    offset = static_cast<uint64_t>(value);
    return true;
}

// IOClose, then the IOFile leaves the table; false when the close lost data.
bool CloseAndFree(FilesState& state, IOFile* file) {
    // A file with no open handle skips IOClose and counts as closed well.
    bool ok = file->handle < 0 || IOClose(*file);
    // Erasing destroys the IOFile even when the close failed, so the caller must not use file
    // afterwards, not even to read its lastError.
    state.files.erase(reinterpret_cast<uintptr_t>(file));
    ++state.closes;
    return ok;
}

// The line under an open's report: why the system refused it.
std::string OpenFailureHint(const IOFile& file, std::string_view path) {
    if (file.lastError == 0) return {};
    return OpenFailureReason(ToOsPath(path), file.lastError);
}

// Shared by the three open builtins; message must hold one %s for the path. Until Adopt the file
// belongs to the local pointer, so a failed open frees it on return, after the hint has read its
// lastError.
int OpenHandler(Call& call, uint32_t mode, const char* message) {
    auto file = std::make_unique<IOFile>();
    if (!IOOpen(*file, call.Arg(0), mode, 0, 1000, &call.run.startup.abortEvent)) {
        call.SetNoValue();
        return AddHint(call.run, call.Fail(1, FormatMessage(message, call.Arg(0))),
                       OpenFailureHint(*file, call.Arg(0)));
    }
    call.SetResultPtr(reinterpret_cast<uintptr_t>(Adopt(Files(call.run), std::move(file))));
    return call.Succeed();
}

int CreateHandler(Call& call) {
    return OpenHandler(call, OM_WRITE, "IOOpen(%s,OM_WRITE) failed.");
}
int OpenReadHandler(Call& call) {
    return OpenHandler(call, OM_READ, "IOOpen(%s,OM_READ) failed.");
}
int AppendHandler(Call& call) {
    return OpenHandler(call, OM_APPEND, "IOOpen(%s,OM_APPEND) failed.");
}

int CloseHandler(Call& call) {
    int code;
    IOFile* file = FileArg(call, 0, code);
    if (!file) return code;
    // The handle is gone even when this fails, so a second close of it is refused by FileArg as an
    // invalid pointer.
    if (!CloseAndFree(Files(call.run), file)) return call.Fail(1, "IOClose failed.");
    return call.Succeed();
}

// Line, token and enum reads of a file share this one buffer, reserved at the first read, so each
// read replaces the text of the one before.
std::string& LineBuffer(IOFile& file) {
    if (!file.lineBufferUsed) {
        file.lineBuffer.reserve(kLineCapacity);
        file.lineBufferUsed = true;
    }
    return file.lineBuffer;
}

int ReadHandler(Call& call) {
    int code;
    IOFile* file = FileArg(call, 0, code);
    if (!file) return code;
    std::string& line = LineBuffer(*file);
    // Failure is told by error code 1 alone, with no message and no result set here, so a script's
    // read loop can end on it.
    if (!IOReadLine(*file, line, kLineCapacity)) return call.SetErrorCode(1);
    call.SetResult(line);
    return call.SetErrorCode(0);
}

// file.read of a known handle, its arguments not prepared.
int ReadFast(Run& run, Instruction& ins) {
    std::string_view handle;
    IOFile* file = QuickText(run, ins, 0, handle) ? Files(run).KnownFile(handle) : nullptr;
    // Nothing has been read yet, so the ordinary handler can do the whole call. Its FileArg then
    // caches the handle text, which lets later reads succeed here.
    if (!file) return kTakeSlowPath;
    std::string& line = LineBuffer(*file);
    const bool read = IOReadLine(*file, line, kLineCapacity);
    if (read) run.SetResult(line);
    return SetErrorCode(run, read ? 0 : 1);
}

int WriteHandler(Call& call) {
    int code;
    IOFile* file = FileArg(call, 0, code);
    if (!file) return code;
    if (!IOWriteString(*file, call.Arg(1))) return call.Fail(1, "IOWriteString failed.");
    return call.Succeed();
}

// file.write to a known handle of a text read as a view where it is one variable's value.
int WriteFast(Run& run, Instruction& ins) {
    std::string_view handle;
    IOFile* file = QuickText(run, ins, 0, handle) ? Files(run).KnownFile(handle) : nullptr;
    // This check comes before the second argument is read, so the text isn't evaluated here and
    // then again on the slow path.
    if (!file) return kTakeSlowPath;
    int slot;
    if (!IOWriteString(*file, QuickArgument(run, ins, 1, slot))) {
        // A Call is built only to report the failure; a successful write does without one.
        Call call(run, run.current);
        return call.Fail(1, "IOWriteString failed.");
    }
    return SetErrorCode(run, 0);
}

int ReadCharHandler(Call& call) {
    int code;
    IOFile* file = FileArg(call, 0, code);
    if (!file) return code;
    unsigned char byte;
    if (!IOReadByte(*file, byte)) return call.SetErrorCode(1);
    // A NUL byte reads as the empty text, as the result is a C string.
    call.SetResult(byte ? std::string_view(reinterpret_cast<const char*>(&byte), 1) : std::string_view());
    return call.SetErrorCode(0);
}

int WriteCharHandler(Call& call) {
    int code;
    IOFile* file = FileArg(call, 0, code);
    if (!file) return code;
    // Only the first byte is written, so "abc" writes "a". An empty text writes a NUL, the
    // counterpart of how ReadCharHandler returns one.
    const unsigned char byte = call.Arg(1).empty() ? 0 : static_cast<unsigned char>(call.Arg(1)[0]);
    if (!IOWriteByte(*file, byte)) return call.Fail(1, "IOWriteByte failed.");
    return call.Succeed();
}

int PosHandler(Call& call) {
    int code;
    IOFile* file = FileArg(call, 0, code);
    if (!file) return code;
    call.SetResultInt(static_cast<int64_t>(IOGetPos(*file)));
    return call.Succeed();
}

int SetPosHandler(Call& call) {
    int code;
    IOFile* file = FileArg(call, 0, code);
    if (!file) return code;
    uint64_t offset;
    // A bad offset is refused before the file's position is touched.
    if (!OffsetArg(call, 1, offset, code)) return code;
    if (!IOSetPos(*file, offset)) return call.FailSystem(file->lastError);
    return call.Succeed();
}

int ReadTokenHandler(Call& call) {
    int code;
    IOFile* file = FileArg(call, 0, code);
    if (!file) return code;
    std::string& token = LineBuffer(*file);
    uint64_t offset = 0;
    if (!IOReadToken(*file, token, kLineCapacity, &offset)) return call.SetErrorCode(1);
    // The optional second argument names a variable that receives the offset; when no token is
    // read, it keeps its old value.
    if (call.Argc() > 1) call.run.SetIntVar(call.Arg(1), static_cast<int64_t>(offset));
    call.SetResult(token);
    return call.SetErrorCode(0);
}

// Each call hands one line to the callback, and the open file is kept between calls as a handle in
// a script variable. With a two-line file, the first call opens it and passes line one, the second
// passes line two, and the third finds no line, closes the file and succeeds. Every way of ending
// must both close the file and remove the variable.
int EnumHandler(Call& call) {
    RunContext& run = call.run;
    FilesState& state = Files(run);
    const std::string stateName = CallbackStateName(call, "enumfile", "iobuffer");
    IOFile* file = nullptr;
    uintptr_t handle;
    const char* held = run.vars.Get(stateName);
    if (held && ParsePtr(held, handle)) {
        // The variable's value is trusted only if it is still in the table; if the file was closed
        // meanwhile, the enumeration starts again with a fresh open.
        auto found = state.files.find(handle);
        if (found != state.files.end()) file = found->second.get();
    }
    // The result is looked at only when a file is already held, so a false result left from before
    // the first call can't end the enumeration.
    if (file && run.ResultFalse()) {
        CloseAndFree(state, file);
        run.vars.Remove(stateName);
        return call.Succeed();
    }
    if (!file) {
        auto opened = std::make_unique<IOFile>();
        if (!IOOpen(*opened, call.Arg(0), OM_READ, 0, 1000, &run.startup.abortEvent)) {
            run.vars.Remove(stateName);
            return AddHint(run, call.Fail(1, "IOOpen failed."), OpenFailureHint(*opened, call.Arg(0)));
        }
        file = Adopt(state, std::move(opened));
        run.SetPtrVar(stateName, reinterpret_cast<uintptr_t>(file));
    }
    std::string& line = LineBuffer(*file);
    if (!IOReadLine(*file, line, kLineCapacity)) {
        CloseAndFree(state, file);
        run.vars.Remove(stateName);
        return call.Succeed();
    }
    run.ParamClear();
    run.ParamPush(line);
    bool called;
    int code = CallBack(call, 1, called);
    // If the callback wasn't run, the enumeration ends here, so the file isn't left open.
    if (!called) {
        CloseAndFree(state, file);
        run.vars.Remove(stateName);
    }
    return code;
}

// The two numbers after each handler bound its argument count. Handlers rely on them: WriteHandler
// reads its second argument unchecked, while ReadTokenHandler, with 1 to 2, tests Argc first.
const BuiltinEntry kFileLayerBuiltins[] = {
    {"file.create", CreateHandler, 1, 1, 0},
    {"file.open", OpenReadHandler, 1, 1, 0},
    {"file.append", AppendHandler, 1, 1, 0},
    {"file.close", CloseHandler, 1, 1, 0},
    {"file.read", ReadHandler, 1, 1, 0, ReadFast},
    {"file.write", WriteHandler, 2, 2, 0, WriteFast},
    {"file.readchar", ReadCharHandler, 1, 1, 0},
    {"file.writechar", WriteCharHandler, 2, 2, 0},
    {"file.pos", PosHandler, 1, 1, 0},
    {"file.setpos", SetPosHandler, 2, 2, 0},
    {"file.readtoken", ReadTokenHandler, 1, 2, 0},
    {"file.enum", EnumHandler, 2, 2, 0},
};

void FilesInit(RunContext& run) {
    run.SetState(ModuleSlot::Files, std::make_unique<FilesState>());
}

const ModuleDef kFileLayerModule{ModuleSlot::Files, kFileLayerBuiltins, FilesInit};
PELK_MODULE(kFileLayerModule);

}  // namespace

}  // namespace pelk
