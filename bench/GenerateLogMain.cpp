// culvane-gen-log MB [SEED]: writes about MB megabytes (2^20 bytes) of short, log-like CR LF lines
// to standard output, the same for the same seed. About half of the lines hold "timeout" or
// "refused" in some letter case, the words the side-by-side benchmark deletes.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {
template <typename Rng> unsigned Below(Rng& rng, unsigned n) {
    return static_cast<unsigned>(rng() % n);
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: culvane-gen-log MB [SEED]\n");
        return 2;
    }
    const std::size_t bytes = std::strtoull(argv[1], nullptr, 10) << 20;
    std::minstd_rand rng(
        static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 42));
    static const char* const levels[] = {"INFO ", "DEBUG", "WARN ", "ERROR"};
    static const char* const okText[] = {"ok", "sent", "queued", "done", "cached", "skipped"};
    static const char* const hitText[] = {"timeout", "TIMEOUT", "Timeout",
                                          "refused", "REFUSED", "Refused"};
    std::string out;
    out.reserve((std::size_t(1) << 20) + 128);
    std::size_t written = 0;
    char line[128];
    while (written < bytes) {
        const auto t = static_cast<unsigned>(rng());
        const bool hit = rng() % 2 == 0;
        const int n = std::snprintf(
            line, sizeof line, "%02u:%02u:%02u.%03u %s w%02u req=%06u %s %ums\r\n", t % 24,
            t / 24 % 60, t / 1440 % 60, Below(rng, 1000), levels[rng() % 4], Below(rng, 64),
            Below(rng, 1000000), hit ? hitText[rng() % 6] : okText[rng() % 6], Below(rng, 500));
        // Whole lines only: the file ends with CR LF, a little past MB megabytes.
        out.append(line, static_cast<std::size_t>(n));
        written += static_cast<std::size_t>(n);
        if (out.size() >= (std::size_t(1) << 20)) {
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
            out.clear();
        }
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
    return 0;
}
