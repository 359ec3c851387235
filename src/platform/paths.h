#pragma once
// Paths at the OS boundary.
#include <string>
#include <string_view>

namespace pelk {

// The one conversion of a script's path text to an OS path: '\' becomes '/'.
std::string ToOsPath(std::string_view scriptPath);

// An absolute, normalised path ("." and ".." resolved by text, links not followed).
std::string FullPath(std::string_view path);

// The directory part of a path ("/" when there is none) and the file-name part.
std::string DirectoryPart(std::string_view path);
std::string FileNamePart(std::string_view path);

// The running executable's own full path.
std::string ExecutablePath();

// The user's configuration directory: $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigDirectory();

// Creates a directory and its missing parents with the given mode; true when it exists afterwards.
bool MakeDirectories(const std::string& path, unsigned mode);

bool ChangeDirectory(const std::string& path);

}  // namespace pelk
