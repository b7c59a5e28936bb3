// Counting the descriptors of this process.
#include "testsupport/Descriptors.h"

#include <filesystem>
#include <map>
#include <system_error>

namespace culvane::testing {

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::string DescriptorNames() {
    std::map<int, std::string> names; // in descriptor order
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, a link that cannot be read becomes "?" in the list instead of an
        // exception that would lose the other names.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        // The number is the key, not its text, so 9 is listed before 10.
        names[std::stoi(entry.path().filename().string())] = error ? "?" : target.string();
    }
    std::string text;
    for (const auto& [fd, name] : names)
        text += std::to_string(fd) + " -> " + name + "\n";
    return text;
}

} // namespace culvane::testing
