// Searches that call a script function per match, listings into arrays, directories and recursive
// copies, drives (any path: the file system that holds it) and shares.
#include <cerrno>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/call.h"
#include "runtime/errors.h"
#include "runtime/interpreter.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/values.h"
#include "storage/files_module.h"

namespace pelk {

namespace {

// With no keyword a search matches regular files alone. The defaults here are that case, and
// ParseKinds changes them only when the script names a kind.
struct Kinds {
    bool files = true;
    bool directories = false;
    bool recurse = false;
};

// Keywords from argument `first` on; false after the syntax error.
bool ParseKinds(Call& call, int first, bool allowRecurse, Kinds& kinds, int& code) {
    bool any = false;
    for (int i = first; i < call.Argc(); ++i) {
        const int keyword = kFilesKeywords.Find(call.Arg(i));
        if (keyword == kKwFile || keyword == kKwDirectory) {
            // The first kind keyword drops the default, later ones add to it. The directory
            // keyword alone ends with files false and directories true; both keywords, in either
            // order, end with both true; the recurse keyword alone leaves files true.
            if (!any) kinds.files = false;
            any = true;
            (keyword == kKwFile ? kinds.files : kinds.directories) = true;
        } else if (keyword == kKwRecurse && allowRecurse) {
            kinds.recurse = true;
        } else {
            // The recurse keyword lands here as well when allowRecurse is false, so commands that
            // search one directory refuse it as a syntax error instead of ignoring it.
            code = call.Unrecognized(i);
            return false;
        }
    }
    return true;
}

// An entry that is neither a regular file nor a directory is left out whatever the keywords say.
bool Wanted(const DirEntry& entry, const Kinds& kinds) {
    return (kinds.files && entry.isRegular) || (kinds.directories && entry.isDirectory);
}

// A missing or closed directory is no match, not an error.
bool NoMatch(int error) {
    // Errors outside these three, such as EIO, still reach the script as failures.
    return error == ENOENT || error == EACCES || error == ENOTDIR;
}

bool HasWildcards(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

// Without * or ? the pattern must equal the name byte for byte, so the comparison is
// case-sensitive, and an empty pattern matches no entry.
bool Matches(std::string_view pattern, std::string_view name) {
    return HasWildcards(pattern) ? WildcardMatch(pattern, name) : pattern == name;
}

// A script directory and a name, joined with the separator the directory already uses.
std::string JoinScriptPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    // A backslash is added only when the directory has backslashes and no slash: `a\b` and `c`
    // give `a\b\c`, while `a/b\c` or a plain `a` gets a slash. An empty directory adds nothing, so
    // the result is the bare name and stays relative.
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += path.find('\\') != std::string::npos && path.find('/') == std::string::npos ? '\\' : '/';
    path += name;
    return path;
}

// Callers pass the path in script form, so the message shows the search as the script would write
// it, not the converted OS path.
std::string SearchError(std::string_view searched, int error) {
    return "FindFirstFile(" + std::string(searched) + ") error " + std::to_string(error) + ".";
}

// Depth first, a directory's own matches before its subdirectories'; links to directories are not
// followed, so a loop of links ends. 0 or the error of the failed search (with its path).
int Collect(const std::string& directory, std::string_view pattern, const Kinds& kinds,
            std::vector<std::string>& paths, std::string& failedSearch) {
    std::string osDirectory;
    // An empty directory is searched as `.`, but the joins below still use the empty text, so its
    // matches come out without a `./` prefix.
    int error = ToOsPath(directory.empty() ? "." : directory, osDirectory);
    std::vector<DirEntry> entries;
    // A conversion error skips both the listing and the NoMatch test, so a path that cannot be
    // converted is reported even when its code is one that NoMatch would forgive.
    if (error == 0 && !ListDirectory(osDirectory, entries, error)) {
        // This holds at every depth: a subdirectory that cannot be opened, or that vanished since
        // its parent was listed, is passed over and the walk goes on.
        if (NoMatch(error)) return 0;
    }
    if (error) {
        // Set at the level that failed and handed up unchanged, so the message names the
        // subdirectory in question and not the root of the search.
        failedSearch = JoinScriptPath(directory, pattern);
        return error;
    }
    for (const DirEntry& entry : entries)
        if (Wanted(entry, kinds) && Matches(pattern, entry.name))
            paths.push_back(JoinScriptPath(directory, entry.name));
    if (!kinds.recurse) return 0;
    // The pattern is not applied to the directories entered here. A search for `*.txt` still
    // descends into `docs`, whose own name does not match.
    for (const DirEntry& entry : entries) {
        if (!entry.isDirectory || entry.isLink) continue;
        // The first real error ends the whole walk. Matches gathered so far remain in paths, and
        // it is up to the caller to discard them.
        if (int failed = Collect(JoinScriptPath(directory, entry.name), pattern, kinds, paths, failedSearch))
            return failed;
    }
    return 0;
}

// The details a callback receives after the path or name: size, attributes and the three times, or
// five empty texts for an entry that is gone.
void PushDetails(RunContext& run, const std::string& scriptPath) {
    std::string osPath;
    FileStatus status;
    int error;
    if (ToOsPath(scriptPath, osPath) != 0 || !StatPath(osPath, status, error)) {
        for (int i = 0; i < 5; ++i) run.ParamPush("");
        return;
    }
    run.ParamPushInt(status.isDirectory ? 0 : static_cast<int64_t>(status.size));
    run.ParamPush(AttributeLetters(FileAttributes(FileNamePart(osPath), status)));
    run.ParamPush(FormatFileTime(run, status.modified));
    run.ParamPush(FormatFileTime(run, status.accessed));
    run.ParamPush(FormatFileTime(run, status.created));
}

PathCursor* HeldCursor(RunContext& run, const std::string& stateName) {
    FilesState& state = Files(run);
    uintptr_t handle;
    const char* held = run.vars.Get(stateName);
    if (!held || !ParsePtr(held, handle)) return nullptr;
    auto found = state.cursors.find(handle);
    return found == state.cursors.end() ? nullptr : found->second.get();
}

void DropCursor(RunContext& run, const std::string& stateName, PathCursor* cursor) {
    Files(run).cursors.erase(reinterpret_cast<uintptr_t>(cursor));
    run.vars.Remove(stateName);
}

PathCursor* HoldCursor(RunContext& run, const std::string& stateName, std::vector<std::string> paths) {
    auto cursor = std::make_unique<PathCursor>();
    cursor->paths = std::move(paths);
    PathCursor* raw = cursor.get();
    Files(run).cursors[reinterpret_cast<uintptr_t>(raw)] = std::move(cursor);
    run.SetPtrVar(stateName, reinterpret_cast<uintptr_t>(raw));
    return raw;
}

// One step of a snapshot enumeration: the next entry to the function, or the end.
int NextFromCursor(Call& call, int functionArg, const std::string& stateName, PathCursor* cursor,
                   bool namesOnly) {
    RunContext& run = call.run;
    if (cursor->next >= cursor->paths.size()) {
        DropCursor(run, stateName, cursor);
        return call.Succeed();
    }
    const std::string& path = cursor->paths[cursor->next++];
    run.ParamClear();
    if (namesOnly) {
        std::string_view directory, name;
        SplitScriptPath(path, directory, name);
        run.ParamPush(name);
    } else {
        run.ParamPush(path);
    }
    PushDetails(run, path);
    bool called;
    int code = CallBack(call, functionArg, called);
    if (!called) DropCursor(run, stateName, cursor);
    return code;
}

// The cursor of an enumeration under way (null for a new one); a callback's false answer ends it.
bool EnumerationStopped(Call& call, const std::string& stateName, PathCursor*& cursor) {
    cursor = HeldCursor(call.run, stateName);
    // The result is looked at only when a cursor is held. On the first run it was left by some
    // earlier statement, and a false value there must not stop an enumeration that has not begun.
    if (!cursor || !call.run.ResultFalse()) return false;
    DropCursor(call.run, stateName, cursor);
    return true;
}

int FindHandler(Call& call) {
    RunContext& run = call.run;
    Kinds kinds;
    int code;
    if (!ParseKinds(call, 3, true, kinds, code)) return code;
    const std::string stateName = CallbackStateName(call, "findfile", "ilist");
    PathCursor* cursor;
    if (EnumerationStopped(call, stateName, cursor)) return call.Succeed();
    if (!cursor) {
        std::vector<std::string> paths;
        std::string failedSearch;
        if (int error = Collect(std::string(call.Arg(0)), call.Arg(1), kinds, paths, failedSearch)) {
            run.vars.Remove(stateName);
            return call.Fail(1, SearchError(failedSearch, error));
        }
        cursor = HoldCursor(run, stateName, std::move(paths));
    }
    return NextFromCursor(call, 2, stateName, cursor, false);
}

// The matches of a pattern in its own directory, as script paths; 0 or the OS error.
int ListPattern(std::string_view pattern, const Kinds& kinds, std::vector<std::string>& paths) {
    std::string osDirectory;
    std::vector<DirEntry> matches;
    int error = FindMatches(pattern, osDirectory, matches);
    // A directory that cannot be searched gives 0 with paths left empty, which callers treat as a
    // successful search without matches.
    if (error) return NoMatch(error) ? 0 : error;
    std::string_view directory, name;
    SplitScriptPath(pattern, directory, name);
    // Everything before the name part is kept as the script wrote it, separator included. For
    // `logs\*.txt` the name is 5 of 10 characters, so the prefix is `logs\` and a match becomes
    // `logs\a.txt`.
    const std::string prefix(pattern.substr(0, pattern.size() - name.size()));
    for (const DirEntry& entry : matches)
        if (Wanted(entry, kinds)) paths.push_back(prefix + entry.name);
    return 0;
}

int EnumFilesHandler(Call& call) {
    RunContext& run = call.run;
    Kinds kinds;
    int code;
    if (!ParseKinds(call, 2, false, kinds, code)) return code;
    const std::string stateName = CallbackStateName(call, "enumfiles", "hfind");
    PathCursor* cursor;
    if (EnumerationStopped(call, stateName, cursor)) return call.Succeed();
    if (!cursor) {
        std::vector<std::string> paths;
        if (int error = ListPattern(call.Arg(0), kinds, paths)) return call.FailSystem(error);
        cursor = HoldCursor(run, stateName, std::move(paths));
    }
    return NextFromCursor(call, 1, stateName, cursor, true);
}

int ListHandler(Call& call) {
    Kinds kinds;
    int code;
    if (!ParseKinds(call, 2, false, kinds, code)) return code;
    std::vector<std::string> paths;
    if (int error = ListPattern(call.Arg(0), kinds, paths)) return call.FailSystem(error);
    // The old array is destroyed only after the search succeeded, so a failed call leaves it
    // alone. It has to go before the appends, or old elements would stay ahead of the new ones.
    // With no match the array is gone and the result is 0.
    ArrayDestroy(call.run.vars, call.Arg(1));
    for (const std::string& path : paths) {
        std::string_view directory, name;
        SplitScriptPath(path, directory, name);
        ArrayAppend(call.run.vars, call.Arg(1), name);
    }
    call.SetResultInt(static_cast<int64_t>(paths.size()));
    return call.Succeed();
}

// Copies the files of one level first, then goes into the subdirectories. False means that code
// holds the reported failure; copies made before it are not undone.
bool CopyTree(Call& call, const std::string& source, const std::string& destination, std::string_view pattern,
              bool recurse, int& code) {
    // Both were checked by the caller; what is appended below them converts the same way.
    std::string osSource, osDestination;
    ToOsPath(source, osSource);
    ToOsPath(destination, osDestination);
    // A failure to create it shows in the copies that follow.
    CreateFilePath(osDestination);
    std::vector<DirEntry> entries;
    int error;
    if (!ListDirectory(osSource, entries, error)) {
        // A source directory that is missing or closed counts as having nothing to copy, so one
        // unreadable subdirectory does not stop the rest of the tree.
        if (NoMatch(error)) return true;
        code = call.Fail(1, SearchError(JoinScriptPath(source, pattern), error));
        return false;
    }
    // The pattern selects files only. Subdirectories are all visited in the second loop, whatever
    // their names.
    for (const DirEntry& entry : entries) {
        if (!entry.isRegular || !Matches(pattern, entry.name)) continue;
        if (!CopyFile2(call, JoinScriptPath(source, entry.name), JoinScriptPath(destination, entry.name),
                       JoinOsPath(osSource, entry.name), JoinOsPath(osDestination, entry.name), code))
            return false;
    }
    if (!recurse) return true;
    for (const DirEntry& entry : entries) {
        if (!entry.isDirectory || entry.isLink) continue;
        // The destination itself, met again below the source, is not copied into itself.
        if (SameInode(JoinOsPath(osSource, entry.name), osDestination)) continue;
        if (!CopyTree(call, JoinScriptPath(source, entry.name), JoinScriptPath(destination, entry.name),
                      pattern, true, code))
            return false;
    }
    return true;
}

int DirectoryCopyHandler(Call& call) {
    const std::string_view pattern = call.Argc() > 2 ? call.Arg(2) : std::string_view("*");
    bool recurse = false;
    if (call.Argc() > 3) {
        if (kFilesKeywords.Find(call.Arg(3)) != kKwRecurse) return call.Unrecognized(3);
        recurse = true;
    }
    std::string osSource, osDestination;
    int code;
    // CopyTree ignores the results of its own conversions, so both paths must pass this check
    // first.
    if (!OsPathArg(call, 0, osSource, code) || !OsPathArg(call, 1, osDestination, code)) return code;
    // Without recursion only the top level is copied, so a destination below the source does no
    // harm and is allowed.
    if (recurse) {
        const std::string from = FullPath(call.Arg(0)), to = FullPath(call.Arg(1));
        // The added slash keeps the test on whole path components: from `/a/src`, the destination
        // `/a/src/x` is refused and `/a/src2` is accepted. The root is used as it is, since `//`
        // would be a prefix of no normal path.
        if (to == from || to.rfind(from == "/" ? from : from + "/", 0) == 0)
            return call.Fail(
                1, FormatMessage("The destination '%s' lies inside the source directory.", call.Arg(1)));
    }
    if (!CopyTree(call, std::string(call.Arg(0)), std::string(call.Arg(1)), pattern, recurse, code))
        return code;
    return call.Succeed();
}

int MakeDirectoryHandler(Call& call) {
    std::string path;
    int code, error;
    if (!OsPathArg(call, 0, path, code)) return code;
    // A directory that already exists is a success. A plain file of that name is not, since it
    // fails IsDirectory and the creation then reports the error.
    if (!IsDirectory(path) && !MakeDirectory(path, error)) return call.FailSystem(error);
    return call.Succeed();
}

int RemoveDirectoryHandler(Call& call) {
    std::string path;
    int code, error;
    if (!OsPathArg(call, 0, path, code)) return code;
    // A directory that is already gone counts as removed, so a script can repeat the call.
    if (!RemoveDirectory(path, error) && error != ENOENT) return call.FailSystem(error);
    return call.Succeed();
}

int SetDirectoryHandler(Call& call) {
    std::string path;
    int code, error;
    if (!OsPathArg(call, 0, path, code)) return code;
    if (!SetCurrentDirectory(path, error)) return call.FailSystem(error);
    return call.Succeed();
}

int GetDirectoryHandler(Call& call) {
    std::string path;
    int error;
    if (!CurrentDirectory(path, error)) return call.FailSystem(error);
    call.SetResult(path);
    return call.Succeed();
}

int DirectoryExistsHandler(Call& call) {
    std::string path;
    // A path that cannot be converted answers false and is not an error.
    call.SetResultBool(ToOsPath(call.Arg(0), path) == 0 && IsDirectory(path));
    return call.Succeed();
}

// Gives a type for any input and reports no error: a path that cannot be converted counts as
// unmounted, and after a failed query the answer is whatever type info holds.
VolumeType TypeOf(std::string_view path) {
    std::string osPath;
    VolumeInfo info;
    int error;
    if (ToOsPath(path, osPath) != 0) return VolumeType::Unmounted;
    QueryVolume(osPath.empty() ? "." : osPath, info, error);
    return info.type;
}

int DriveTypeHandler(Call& call) {
    // Indexed by the numeric value of VolumeType, so the names must keep the order of that
    // enumeration. A new enumerator needs a name here, or the lookup reads past the array.
    static const char* const kNames[] = {"unknown", "unmounted", "removable", "fixed",
                                         "remote",  "cd-rom",    "ramdisk"};
    call.SetResult(kNames[static_cast<int>(TypeOf(call.Arg(0)))]);
    return call.Succeed();
}

int DriveExistsHandler(Call& call) {
    const VolumeType type = TypeOf(call.Arg(0));
    call.SetResultBool(type != VolumeType::Unknown && type != VolumeType::Unmounted);
    return call.Succeed();
}

// The unit is checked before the path, so a call with both wrong reports the unit. Units are
// powers of 1024 and fractions are kept: 1536 bytes in kilobytes give 1.5.
int SpaceHandler(Call& call, bool total) {
    double scale;
    switch (kFilesKeywords.Find(call.Arg(1))) {
        case kKwBytes:
            scale = 1.0;
            break;
        case kKwKBytes:
            scale = 1024.0;
            break;
        case kKwMBytes:
            scale = 1048576.0;
            break;
        case kKwGBytes:
            scale = 1073741824.0;
            break;
        default:
            return call.Unrecognized(1);
    }
    std::string path;
    int code, error;
    if (!OsPathArg(call, 0, path, code)) return code;
    VolumeInfo info;
    if (!QueryVolume(path.empty() ? "." : path, info, error)) return call.FailSystem(error);
    // Converted to double before the division; an integer division would drop the fraction.
    call.SetResultFloat(static_cast<double>(total ? info.totalBytes : info.availableBytes) / scale);
    return call.Succeed();
}

int TotalSpaceHandler(Call& call) {
    return SpaceHandler(call, true);
}
int FreeSpaceHandler(Call& call) {
    return SpaceHandler(call, false);
}

// Fails on every call without reading its arguments, and the message tells the user what to do
// instead. UnmapHandler behaves likewise.
int MapHandler(Call& call) {
    return call.Fail(1,
                     "AddConnection failed. Network drives are not mapped to names on this system; mount the "
                     "share instead.");
}

int UnmapHandler(Call& call) {
    return call.Fail(1, "CancelConnection failed. Network drives are not mapped to names on this system.");
}

// Samba's user shares, through its own tool (an argument vector, never a shell).
bool RunUserShare(Call& call, std::vector<std::string> args, const char* failure, int& code) {
    const std::string net = FindSystemProgram("net");
    if (net.empty()) {
        code =
            call.Fail(1, std::string(failure) + " Samba is not installed, so there are no shares to manage.");
        return false;
    }
    // Callers pass only the subcommand and its operands: `delete`, `docs` becomes net,
    // `usershare`, `delete`, `docs`. Each stays a separate argument, so spaces or quotes in a
    // share name need no escaping.
    args.insert(args.begin(), {net, "usershare"});
    SpawnRequest request;
    request.argv = std::move(args);
    request.env = CopyEnvironment();
    std::string output;
    int status = 0;
    int error = RunProgram(request, call.run.startup.abortEvent, status, &output);
    // The program was stopped because the run is being aborted. That is no failure of the share
    // command, so no error is raised, yet false still makes the caller return at once.
    if (error == ECANCELED) {
        code = kContinue;
        return false;
    }
    // Two kinds of failure meet here: error means the tool could not be run and gets the system's
    // text, while a nonzero status means it ran and refused, so its own output becomes the
    // message.
    if (error || status != 0) {
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
        // The message has to be one line: after the trailing breaks are cut, output `a`, break,
        // `b` reads `a b`.
        for (char& c : output)
            if (c == '\n' || c == '\r') c = ' ';
        code = call.Fail(1, std::string(failure) + " " + (error ? SystemErrorText(call.run, error) : output));
        return false;
    }
    return true;
}

int ShareCreateHandler(Call& call) {
    std::string path;
    int code;
    // The converted path serves only as a check here; the tool is given the absolute form from
    // FullPath, since a user share needs an absolute path.
    if (!OsPathArg(call, 1, path, code)) return code;
    const std::string remark = call.Argc() > 2 ? std::string(call.Arg(2)) : "{none}";
    // Adding under an existing name replaces that share in one step, so the old one stays until
    // the new one is in place.
    if (!RunUserShare(
            call,
            {"add", std::string(call.Arg(0)), FullPath(call.Arg(1)), remark, "Everyone:R", "guest_ok=n"},
            "CreateShare failed.", code))
        return code;
    return call.Succeed();
}

int ShareDeleteHandler(Call& call) {
    int code;
    if (!RunUserShare(call, {"delete", std::string(call.Arg(0))}, "DeleteShare failed.", code)) return code;
    return call.Succeed();
}

// The first two numbers are the least and the most arguments. Handlers read arguments below the
// minimum without asking Argc, so lowering one needs a new check in its handler. Several names
// share a handler and behave identically.
const BuiltinEntry kSearchBuiltins[] = {
    {"file.find", FindHandler, 3, 6, 0},
    {"files.find", FindHandler, 3, 6, 0},
    {"files.enum", EnumFilesHandler, 2, 4, 0},
    {"files.list", ListHandler, 2, 4, 0},
    {"directory.copy", DirectoryCopyHandler, 2, 4, 0},
    {"xcopy", DirectoryCopyHandler, 2, 4, 0},
    {"directory.make", MakeDirectoryHandler, 1, 1, 0},
    {"mkdir", MakeDirectoryHandler, 1, 1, 0},
    {"directory.remove", RemoveDirectoryHandler, 1, 1, 0},
    {"rmdir", RemoveDirectoryHandler, 1, 1, 0},
    {"directory.set", SetDirectoryHandler, 1, 1, 0},
    {"chdir", SetDirectoryHandler, 1, 1, 0},
    {"directory.get", GetDirectoryHandler, 0, 0, 0},
    {"directory.exists", DirectoryExistsHandler, 1, 1, 0},
    {"drive.type", DriveTypeHandler, 1, 1, 0},
    {"drive.exists", DriveExistsHandler, 1, 1, 0},
    {"drive.totalspace", TotalSpaceHandler, 2, 2, 0},
    {"drive.freespace", FreeSpaceHandler, 2, 2, 0},
    {"drive.map", MapHandler, 2, 4, 0},
    {"drive.unmap", UnmapHandler, 1, 1, 0},
    {"share.create", ShareCreateHandler, 2, 3, 0},
    {"share.delete", ShareDeleteHandler, 1, 1, 0},
};

const ModuleDef kSearchModule{ModuleSlot::Files, kSearchBuiltins};
PELK_MODULE(kSearchModule);

}  // namespace

}  // namespace pelk
