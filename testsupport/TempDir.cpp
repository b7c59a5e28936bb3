// The temporary test folder.
#include "testsupport/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace culvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    char tmpl[] = "/tmp/culvane-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot create a temporary folder");
    path_ = tmpl;
    if (const char* h = std::getenv("HOME")) hadHome_ = true, oldHome_ = h;
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) hadConfig_ = true, oldConfig_ = c;
    if (const char* s = std::getenv("XDG_STATE_HOME")) hadState_ = true, oldState_ = s;
    ::setenv("HOME", (path_ + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    // Beside the folder, not in it: the records of every save would count among its entries.
    ::setenv("XDG_STATE_HOME", (path_ + ".state").c_str(), 1);
}

TempDir::~TempDir() {
    hadHome_ ? ::setenv("HOME", oldHome_.c_str(), 1) : ::unsetenv("HOME");
    hadConfig_ ? ::setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    hadState_ ? ::setenv("XDG_STATE_HOME", oldState_.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    // Tests take rights away; give them back so that everything can be removed.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
    fs::remove_all(path_ + ".state", ec);
}

std::size_t TempDir::Entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
}

} // namespace culvane::testing
