// Deterministic test text for the benchmarks: lines of words, some with leading blanks, some
// holding the search words "alpha" and "omega" in either letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace culvane::bench {

// About `bytes` bytes of ASCII text with LF line ends. matchPercent of the lines hold a
// search word (half "alpha", half "OMEGA" in upper case).
inline std::string GenerateText(std::size_t bytes, int matchPercent, std::uint32_t seed = 42) {
    static const char* const words[] = {
        "lorem",      "ipsum", "dolor",  "sit",    "amet",    "consectetur",
        "adipiscing", "elit",  "sed",    "do",     "eiusmod", "tempor",
        "incididunt", "ut",    "labore", "et",     "dolore",  "magna",
        "aliqua",     "enim",  "minim",  "veniam", "quis",    "nostrud"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(bytes + 256);
    while (s.size() < bytes) {
        if (rng() % 4 == 0) s.append(rng() % 6 + 1, ' ');
        const int n = static_cast<int>(rng() % 10) + 3;
        const bool match = static_cast<int>(rng() % 100) < matchPercent;
        const int at = match ? static_cast<int>(rng() % n) : -1;
        for (int k = 0; k < n; ++k) {
            if (k) s += ' ';
            if (k == at)
                s += (rng() % 2) ? "alpha" : "OMEGA";
            else
                s += words[rng() % std::size(words)];
        }
        s += '\n';
    }
    return s;
}

} // namespace culvane::bench
