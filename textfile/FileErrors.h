// How the failures of the text files' reads, writes, opens and creates reach the user, made in
// one place for the load, the save and the stream. Inside textfile/ a failure is raised where it
// is found, as one of these; the results of the base helpers become them here.
//   "Cannot open file "<absolute path>". <reason>", "Cannot create file "<absolute path>".
//   <reason>", "Stream read error", "Stream write error".
#pragma once

#include "base/FileUtil.h" // ReplaceFailure

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace culvane {

// Raises EFOpenError for path with the system's text for err.
[[noreturn]] void ThrowOpen(const std::string& path, int err);
// Raises EFCreateError for path with the system's text for err.
[[noreturn]] void ThrowCreate(const std::string& path, int err);
// Raises the failure of an atomic replacement of the file the user named path: EWriteError for
// a write, EFCreateError with the system's reason for a create or a rename.
[[noreturn]] void ThrowReplaceFailure(const std::string& path, const ReplaceFailure& failure);

// Writes all of bytes to fd; raises EWriteError when a write fails or takes no byte.
void WriteOrThrow(int fd, std::string_view bytes);
// Reads size bytes at offset of fd; raises EReadError when a read fails or the file ends
// before them (it shrank while it was read).
void ReadAtOrThrow(int fd, void* data, std::size_t size, std::uint64_t offset);

} // namespace culvane
