// Folder routines on a POSIX system.
#include "package/QuibrelIO.h"

#include "base/Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace culvane {

// Finds the per-user settings folder and creates it on demand. GetAppIniFile goes through
// GetAppDataFolder and GetUserAppFolder to the environment, then has MakeFolder create what
// FolderExists does not find. ForceFolders works recursively, parents first. Nothing is remembered
// between calls, so a changed environment variable moves the next result.
std::string AddTrailingDelimiter(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

bool FolderExists(const std::string& path) {
    if (path.empty()) return false;
    if (path.back() == ' ') return false;
    struct stat st {};
    // lstat sees the link itself, so a link whose target is gone passes here and is turned down by
    // the stat below.
    if (::lstat(path.c_str(), &st) != 0)
        return !(errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == EINVAL);
    if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode);
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceFolders(const std::string& path) {
    if (path.empty()) return false;
    std::string d = path;
    if (d.back() == '/') d.pop_back();
    if (d.empty()) return true; // the root
    if (FolderExists(d)) return true;
    const auto slash = d.find_last_of('/');
    const std::string parent = slash == std::string::npos ? std::string() : d.substr(0, slash + 1);
    if (parent == d) return true;
    // For "/a/b" the parent is "/a/", and its slash is dropped again one level down.
    return ForceFolders(parent) && ::mkdir(d.c_str(), 0777) == 0;
}

int MakeFolder(const std::string& path) {
    // The unit's assertion names a fixed line: callers and their logs see this exact message.
    if (path.empty()) throw EAssertionFailed("Assertion failure", "QuibrelIO", 908);
    if (FolderExists(path)) return 0;
    if (ForceFolders(path)) return 1;
    return -1;
}

namespace {

// The application-data folder, without a trailing delimiter ("" when it cannot be had).
std::string ApplicationDataFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.config";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] != '\0')
        return std::string(pw->pw_dir) + "/.config";
    return std::string();
}

} // namespace

std::string GetUserAppFolder(const std::string& name) {
    // Without a data folder the base stays empty, and "app" gives the relative path "app/".
    return AddTrailingDelimiter(AddTrailingDelimiter(ApplicationDataFolder()) + name);
}

std::string GetAppDataFolder(const std::string& name) {
    const std::string folder = GetUserAppFolder(name);
    // The result is ignored: the path is returned even when the folder could not be made.
    if (!FolderExists(folder)) MakeFolder(folder);
    return folder;
}

std::string GetAppIniFile(const std::string& name) {
    return GetAppDataFolder(name) + name + ".ini";
}

} // namespace culvane
