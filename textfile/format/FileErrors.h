// How the failures to open, create or replace a file reach the user, made in one place for the
// load, the save and the stream: "Cannot open file "<absolute path>". <reason>" and "Cannot
// create file "<absolute path>". <reason>". Inside textfile/ a failure is raised where it is
// found; reads and writes raise "Stream read error" and "Stream write error" through the
// throwing helpers of base/FileUtil (WriteOrThrow, ReadAtOrThrow).
#pragma once

#include "base/FileUtil.h" // ReplaceFailure

#include <string>

namespace culvane {

// The full absolute form of path used in messages: relative paths resolved against the
// current folder, "." and ".." steps resolved as text.
std::string AbsolutePath(const std::string& path);

// Raises EFOpenError for path with the system's text for err.
[[noreturn]] void ThrowOpen(const std::string& path, int err);
// Raises EFCreateError for path with the system's text for err.
[[noreturn]] void ThrowCreate(const std::string& path, int err);
// Raises the failure of an atomic replacement of the file the user named path: EWriteError for
// a write, EFCreateError with the system's reason for a create or a rename.
[[noreturn]] void ThrowReplaceFailure(const std::string& path, const ReplaceFailure& failure);

} // namespace culvane
