// A temporary folder for one test, removed with everything in it afterwards; the per-user
// folder (XDG_CONFIG_HOME and HOME) points into it while the test runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace culvane::testing {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/culvane-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
        ::setenv("HOME", (path_ + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    }
    ~TempDir() {
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::string& file, const std::string& content) {
        std::ofstream(file, std::ios::binary) << content;
    }

private:
    std::string path_;
};

} // namespace culvane::testing
