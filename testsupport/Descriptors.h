// The descriptors a test process holds, for tests that a failure leaves none open.
#pragma once

#include <cstddef>
#include <string>

namespace culvane::testing {

// The number of descriptors this process has open now, counted in /proc/self/fd (the count
// includes the one it reads that folder through, so two counts compare).
std::size_t OpenDescriptors();

// What each open descriptor names ("7 -> /tmp/x/in.txt", "9 -> anon_inode:inotify"), one a line,
// for a failure message that says which descriptor was left open.
std::string DescriptorNames();

} // namespace culvane::testing
