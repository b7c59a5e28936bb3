// Running a piece of a test in a forked child, e.g. as another user: the child's answer comes
// back as text through a pipe, so the parent's assertions see it.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace culvane::testing {

// The user and group that tests run as "another user" (root's tests only).
inline constexpr uid_t kNobody = 65534;

// Runs body in a forked child and gives the text it returned ("no child" when none could run).
std::string InChild(const std::function<std::string()>& body);

// The same, with the child switched to user and group nobody first ("not nobody" when it could
// not switch, which only root can).
std::string InChildAsNobody(const std::function<std::string()>& body);

} // namespace culvane::testing
