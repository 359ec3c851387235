/*
 * Converts script paths to OS paths, splits them, and finds or creates the places the engine needs
 * on disk. FullPath starts with ToOsPath, so a path refused there comes out empty here too.
 * DirectoryPart and FileNamePart cut at '/' alone and so expect text that is already an OS path.
 * The working directory, the executable's link and the environment are asked for at each call,
 * with nothing cached.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/environment.h"
#include "platform/system_calls.h"

namespace pelk {

bool HasDriveLetter(std::string_view scriptPath) {
    return scriptPath.size() >= 2 && scriptPath[1] == ':' &&
           ((scriptPath[0] >= 'A' && scriptPath[0] <= 'Z') || (scriptPath[0] >= 'a' && scriptPath[0] <= 'z'));
}

std::string_view ScriptFileName(std::string_view scriptPath) {
    const size_t cut = scriptPath.find_last_of("\\/:");
    return cut == std::string_view::npos ? scriptPath : scriptPath.substr(cut + 1);
}

int ToOsPath(std::string_view scriptPath, std::string& osPath) {
    osPath.clear();
    // osPath is already cleared, so a refused path leaves it empty. The text-returning overload
    // relies on that.
    if (HasDriveLetter(scriptPath)) return ENODEV;
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    // Any mix of the two separators counts, so "\\host\x", "//host/x" and "/\host" are all
    // refused.
    if (scriptPath.size() >= 2 && separator(scriptPath[0]) && separator(scriptPath[1])) return EREMOTE;
    osPath.assign(scriptPath);
    for (char& c : osPath)
        if (c == '\\') c = '/';
    return 0;
}

std::string ToOsPath(std::string_view scriptPath) {
    std::string osPath;
    ToOsPath(scriptPath, osPath);
    return osPath;
}

std::string FullPath(std::string_view path) {
    std::string os;
    if (ToOsPath(path, os) != 0) return {};
    std::string absolute;
    if (!os.empty() && os[0] == '/') {
        absolute = os;
    } else {
        char cwd[PATH_MAX];
        absolute = Sys().Getcwd(cwd, sizeof cwd) ? cwd : "/";
        absolute += '/';
        absolute += os;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    // "/a/./b/../c" collects a, then b, drops b at "..", adds c and gives "/a/c". Doubled slashes
    // yield empty parts, which are skipped.
    while (i <= absolute.size()) {
        size_t j = absolute.find('/', i);
        if (j == std::string::npos) j = absolute.size();
        std::string part = absolute.substr(i, j - i);
        if (part == "..") {
            // Nothing lies above the root, so "/../x" gives "/x".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string result;
    for (const std::string& p : parts) result += "/" + p;
    return result.empty() ? "/" : result;
}

std::string DirectoryPart(std::string_view path) {
    size_t slash = path.find_last_of('/');
    // A slash at position 0 is the root itself, so "/etc" gives "/" rather than empty text.
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string FileNamePart(std::string_view path) {
    size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the text is built from the returned length.
    ssize_t n = Sys().Readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ConfigDirectory() {
    std::optional<std::string> xdg = GetEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is ignored, since it would mean a different place after each change of
    // directory.
    if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
    std::string home = GetEnvironmentVariable("HOME").value_or("");
    if (home.empty()) {
        passwd entry, *found = nullptr;
        char buffer[4096];
        if (getpwuid_r(Sys().Getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    // No home is no configuration directory: never the root or a shared directory instead.
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty() || home[0] != '/' || home == "/") return {};
    return home + "/.config";
}

bool MakeDirectories(const std::string& path, unsigned mode) {
    struct stat st;
    // An existing path ends the recursion, and it succeeds just when it is a directory.
    if (Sys().Stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = path.find_last_of('/');
    // For "/a/b/c" this makes "/a/b" first. Its result can be ignored, because the Mkdir below
    // fails when the parent is still missing.
    if (slash != std::string::npos && slash > 0) MakeDirectories(path.substr(0, slash), mode);
    // EEXIST counts as success because another process may have made the directory since the Stat
    // above.
    return Sys().Mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

bool ChangeDirectory(const std::string& path) {
    return Sys().Chdir(path.c_str()) == 0;
}

}  // namespace pelk
