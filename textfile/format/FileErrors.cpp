// The text files' failures as the user sees them.
#include "textfile/format/FileErrors.h"

#include "base/Exceptions.h"

#include <filesystem>

namespace culvane {

// The error_code overload keeps a failed lookup of the current folder from throwing while a
// message is being built; path then comes back as given. In /data, "a/../b.txt" gives
// "/data/b.txt".
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return abs.lexically_normal().string();
}

namespace {

// Takes err as a value because AbsolutePath makes system calls that may change errno.
std::string Quoted(const char* what, const std::string& path, int err) {
    return std::string(what) + " \"" + AbsolutePath(path) + "\". " + SystemErrorText(err);
}

} // namespace

void ThrowOpen(const std::string& path, int err) {
    throw EFOpenError(Quoted("Cannot open file", path, err));
}

void ThrowCreate(const std::string& path, int err) {
    throw EFCreateError(Quoted("Cannot create file", path, err));
}

// Every step but Write ends in ThrowCreate, so no path returns.
void ThrowReplaceFailure(const std::string& path, const ReplaceFailure& failure) {
    if (failure.step == ReplaceFailure::Write) throw EWriteError();
    ThrowCreate(path, failure.error);
}

} // namespace culvane
