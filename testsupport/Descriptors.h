// The descriptors a test process holds, for tests that a failure leaves none open.
#pragma once

#include <cstddef>

namespace culvane::testing {

// The number of descriptors this process has open now, counted in /proc/self/fd (the count
// includes the one it reads that folder through, so two counts compare).
std::size_t OpenDescriptors();

} // namespace culvane::testing
