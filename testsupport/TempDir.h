// A temporary folder for one test, removed with everything in it afterwards. While it lives,
// the per-user folders (HOME, XDG_CONFIG_HOME, and XDG_STATE_HOME beside it) point into it, so no
// test touches the real home folder.
#pragma once

#include <string>

namespace culvane::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of name inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Number of entries directly inside the folder.
    std::size_t Entries() const;

private:
    std::string path_;
    std::string oldHome_, oldConfig_, oldState_;
    bool hadHome_ = false, hadConfig_ = false, hadState_ = false;
};

} // namespace culvane::testing
