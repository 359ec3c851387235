#pragma once
// Paths at the OS boundary.
#include <string>
#include <string_view>

namespace pelk {

// The one conversion of a script's path text to an OS path: '\' becomes '/'. Drive-letter paths
// ("C:...") and UNC paths (two leading separators) name places this system does not have; they are
// refused (0 on success, else the OS error code: ENODEV for a drive, EREMOTE for a UNC path) so that
// no file lands in an odd place such as "./C:/x".
int ToOsPath(std::string_view scriptPath, std::string& osPath);
// The same for callers that report a failed open themselves: a refused path gives the empty text,
// which no open accepts.
std::string ToOsPath(std::string_view scriptPath);

// Whether the text starts with a drive letter and its colon.
bool HasDriveLetter(std::string_view scriptPath);

// The file-name part of a script path: what follows its last separator of either kind or a drive's
// colon, so that "c:\dir\a.plk", "c:a.plk" and "dir/a.plk" all name "a.plk".
std::string_view ScriptFileName(std::string_view scriptPath);

// An absolute, normalised OS path ("." and ".." resolved by text, links not followed) of a script
// path; empty when ToOsPath refuses it.
std::string FullPath(std::string_view path);

// The directory part of a path ("/" when there is none) and the file-name part.
std::string DirectoryPart(std::string_view path);
std::string FileNamePart(std::string_view path);

// The running executable's own full path.
std::string ExecutablePath();

// The user's configuration directory: $XDG_CONFIG_HOME, else ~/.config; empty when the user has no
// home directory.
std::string ConfigDirectory();

// Creates a directory and its missing parents with the given mode; true when it exists afterwards.
bool MakeDirectories(const std::string& path, unsigned mode);

bool ChangeDirectory(const std::string& path);

}  // namespace pelk
