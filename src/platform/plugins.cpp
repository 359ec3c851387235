#include "platform/plugins.h"

#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace pelk {

std::string PluginPath(const std::string& name) {
    std::string here = DirectoryPart(ExecutablePath()) + "/" + name;
    std::vector<std::string> candidates = {here};
#ifdef PELK_PLUGIN_DIR
    candidates.push_back(std::string(PELK_PLUGIN_DIR) + "/" + name);
#endif
#ifdef PELK_INSTALL_PLUGIN_DIR
    candidates.push_back(std::string(PELK_INSTALL_PLUGIN_DIR) + "/" + name);
#endif
    for (const std::string& path : candidates)
        if (MayRead(path)) return path;
    return here;
}

}  // namespace pelk
