// Counting the descriptors of this process.
#include "testsupport/Descriptors.h"

#include <filesystem>

namespace culvane::testing {

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace culvane::testing
