// The failures to open or create a file as the user sees them, made in one place for the load,
// the save and the stream: "Cannot open file "<absolute path>". <reason>" and
// "Cannot create file "<absolute path>". <reason>".
#pragma once

#include <string>

namespace culvane {

// Raises EFOpenError for path with the system's text for err.
[[noreturn]] void ThrowOpen(const std::string& path, int err);
// Raises EFCreateError for path with the system's text for err.
[[noreturn]] void ThrowCreate(const std::string& path, int err);

} // namespace culvane
