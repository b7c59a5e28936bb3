// culvane-index-bench FILE [THREADS] [RUNS]: times building the line index of a file shown by
// position (textfile/view/FileLines.h), from its start until every line is known, and prints the
// throughput of each run. The file is read once first, so the runs read from the page cache.
#include "textfile/source/TextSource.h"
#include "textfile/view/FileLines.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: culvane-index-bench FILE [THREADS] [RUNS]\n");
        return 2;
    }
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    using namespace culvane;
    const auto open = [&] { return FileDescriptor(::open(argv[1], O_RDONLY | O_CLOEXEC)); };
    FileDescriptor warm = open();
    struct stat st {};
    if (warm.Get() < 0 || ::fstat(warm.Get(), &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::vector<char> buffer(std::size_t(1) << 20);
    while (::read(warm.Get(), buffer.data(), buffer.size()) > 0) {
    }
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        TextSource text = TextSource::OfFile(open(), size);
        text.TellEncodingAtStart();
        FileLines lines(std::move(text), size, threads);
        lines.WaitIndexed();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f s  %.2f GB/s  %llu lines%s\n", s, double(size) / s / 1e9,
                    static_cast<unsigned long long>(lines.LinesKnown()),
                    lines.Changed() ? "  (changed)" : "");
    }
    return 0;
}
