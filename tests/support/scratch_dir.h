#pragma once
// A fresh directory per test, removed afterwards, and the user's configuration directory pointed into
// it so that nothing a test writes reaches the real one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pelk::test {

class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/pelk-test-XXXXXX";
        path_ = mkdtemp(pattern.data());
        const char* old = getenv("XDG_CONFIG_HOME");
        if (old) oldConfig_ = old, hadConfig_ = true;
        setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    }
    ~ScratchDir() {
        if (hadConfig_)
            setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The written file's path.
    std::string Write(const std::string& name, const std::string& data, bool executable = false) const {
        std::ofstream(File(name), std::ios::binary) << data;
        if (executable) std::filesystem::permissions(File(name), std::filesystem::perms::owner_all);
        return File(name);
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string path_;
    std::string oldConfig_;
    bool hadConfig_ = false;
};

// A fixture with a scratch directory, for tests of code that works on files.
class ScratchTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return scratch_.File(name); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        return scratch_.Write(name, bytes);
    }
    std::string Read(const std::string& name) const { return scratch_.Read(name); }

    ScratchDir scratch_;
    const std::string& dir_ = scratch_.path();
};

}  // namespace pelk::test
