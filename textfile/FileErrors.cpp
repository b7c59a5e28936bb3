// The text files' failures as the user sees them.
#include "textfile/FileErrors.h"

#include "base/Exceptions.h"
#include "textfile/TextFile.h" // AbsolutePath

namespace culvane {

namespace {

// Turns a path and a system error number into the exceptions for failed opens, creates and
// replacements, with Quoted building the shared message around the absolute path.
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

void ThrowReplaceFailure(const std::string& path, const ReplaceFailure& failure) {
    // A failed write carries neither path nor reason; every other step is reported as a failed
    // create.
    if (failure.step == ReplaceFailure::Write) throw EWriteError();
    ThrowCreate(path, failure.error);
}

} // namespace culvane
