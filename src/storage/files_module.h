#pragma once
// What the three files of the file module share: its state, its keywords and the helpers that
// several of its builtins (and the archive and transfer modules) use.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "runtime/registry.h"
#include "storage/file_layer.h"

namespace pelk {

class Call;
class RunContext;

enum FilesKeyword : int {
    kKwAlways = 0,
    kKwIfDifferent,
    kKwIfDestOlder,
    kKwCreate,
    kKwAccess,
    kKwModify,
    kKwFile,
    kKwDirectory,
    kKwRecurse,
    kKwBytes,
    kKwKBytes,
    kKwMBytes,
    kKwGBytes,
};
extern const KeywordTable kFilesKeywords;

// A snapshot of paths being handed to a script function one at a time.
struct PathCursor {
    std::vector<std::string> paths;
    size_t next = 0;
};

struct FilesState : ModuleState {
    int overlayMode = kKwAlways;
    // The live objects behind "ptr(%X)" handles; a handle that is not here is refused.
    std::map<uintptr_t, std::unique_ptr<IOFile>> files;
    std::map<uintptr_t, std::unique_ptr<PathCursor>> cursors;
    // The handles named last, by their text: a loop's reads and writes name the same few files, which
    // are then found without parsing or searching while no file has been closed since.
    struct KnownHandle {
        std::string text;
        IOFile* file = nullptr;
        uint64_t closes = 0;
    };
    KnownHandle known[2];
    size_t nextKnown = 0;
    uint64_t closes = 0;  // files closed so far
    // The open file a handle's text names when it is one of the known handles; null otherwise.
    IOFile* KnownFile(std::string_view text) const {
        for (const KnownHandle& handle : known)
            if (handle.file && handle.closes == closes && handle.text == text) return handle.file;
        return nullptr;
    }
};
FilesState& Files(RunContext& run);

// The open file named by argument i, or null after the invalid-pointer syntax error (in `code`).
IOFile* FileArg(Call& call, int i, int& code);

// Converts argument i with ToOsPath; false after reporting the refusal as an OS error.
bool OsPathArg(Call& call, int i, std::string& osPath, int& code);

// A script path split at its last separator ('/', '\' or ':'): the directory part (the root keeps its
// separator) and the name.
void SplitScriptPath(std::string_view path, std::string_view& directory, std::string_view& name);

// The entries that a script pattern ('*' and '?' in its last part) matches in its directory; a name
// without wildcards matches only itself, exactly as written. 0, or the errno of the failed search
// (ENOENT when the directory is missing). osDirectory receives the directory searched ("." for none).
int FindMatches(std::string_view pattern, std::string& osDirectory, std::vector<DirEntry>& matches);
// directory + '/' + name, without doubling a separator.
std::string JoinOsPath(const std::string& directory, std::string_view name);

bool IsFile(const std::string& osPath);
bool IsDirectory(const std::string& osPath);

// The copy engine of file.copy and directory.copy under the overlay mode, by the replace rule: false
// after the failure was reported (code: the handler's return value). Paths are the script's texts
// (for messages) and their OS forms.
bool CopyFile2(Call& call, std::string_view source, std::string_view destination, const std::string& osSource,
               const std::string& osDestination, int& code);

// Creates every missing level of an OS directory path.
bool CreateFilePath(const std::string& osDirectory);

// A file time as the date-and-time text, in local time or UTC as time.gmtmode says.
std::string FormatFileTime(RunContext& run, uint64_t fileTime);
std::string AttributeLetters(uint32_t attributes);

}  // namespace pelk
