/*
 * Looks for a plugin file in a fixed order of directories and returns the first path that MayRead
 * accepts; it opens nothing itself.
 */
#include "platform/plugins.h"

#include <algorithm>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pelk {

std::string PluginPath(const std::string& name, std::string& error) {
    const std::string here = DirectoryPart(ExecutablePath());
    std::vector<std::string> directories = {here, here + "/../lib/pelk"};
    // A directory already listed is not added again, so it keeps its earlier rank and is named
    // once in the error.
    for (std::string& directory : ProgramRunPath())
        if (std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(std::move(directory));
    std::string searched;
    for (const std::string& directory : directories) {
        const std::string path = directory + "/" + name;
        if (MayRead(path)) return path;
        searched += (searched.empty() ? "" : ", ") + directory;
    }
    error = name + " is in none of " + searched;
    return std::string();
}

}  // namespace pelk
