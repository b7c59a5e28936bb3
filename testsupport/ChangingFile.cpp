// The read seam that changes a file's size under way.
#include "testsupport/ChangingFile.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace culvane::testing {

namespace {
// Set by ChangeSizeAtFirstRead and used up by the next ChangingRead; a delta of 0 means no change
// is pending.
std::string g_path;
long g_delta = 0;
} // namespace

void ChangeSizeAtFirstRead(const std::string& path, long delta) {
    g_path = path;
    g_delta = delta;
}

long ChangingRead(int fd, void* data, unsigned long size) {
    // The new length is the present size plus the negative delta: 10 bytes with -3 leaves 7.
    if (g_delta < 0 &&
        ::truncate(g_path.c_str(),
                   static_cast<off_t>(std::filesystem::file_size(g_path)) + g_delta) != 0)
        return -1;
    if (g_delta > 0)
        std::ofstream(g_path, std::ios::app) << std::string(static_cast<std::size_t>(g_delta), 'g');
    // Cleared so that later reads leave the size alone.
    g_delta = 0;
    return ::read(fd, data, size);
}

} // namespace culvane::testing
