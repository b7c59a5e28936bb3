// culvane-gen-text MB PERCENT [SEED]: writes the benchmark text to standard output.
#include "bench/GenerateText.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: culvane-gen-text MB MATCH_PERCENT [SEED]\n");
        return 2;
    }
    const std::size_t mb = std::strtoull(argv[1], nullptr, 10);
    const int percent = std::atoi(argv[2]);
    const auto seed =
        static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 42);
    // In pieces of 64 MB so the generator itself stays small.
    for (std::size_t done = 0; done < mb; done += 64) {
        const std::size_t piece = std::min<std::size_t>(64, mb - done);
        const std::string s = culvane::bench::GenerateText(piece << 20, percent,
                                                           seed + static_cast<std::uint32_t>(done));
        if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) return 1;
    }
    return 0;
}
