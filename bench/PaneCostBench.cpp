// What the editor pane's memory costs per byte and per line of the text it holds: one text of
// SIZE_MB is loaded into a shown pane, painted, and the process's resident memory before the
// load is taken from its peak and from its resident memory after. Run once per kind, each in a
// process of its own (peaks do not go down):
//   culvane-pane-cost-bench KIND SIZE_MB   (QT_QPA_PLATFORM=offscreen works)
// KIND: "empty" (CR LF only), "short" (lines of 40 bytes), "long" (lines of 8 KiB), or a number:
// lines of that many bytes, CR LF included. A line's cost is the memory beyond the text's bytes
// (which "long" shows to cost about one byte each) per line.
#include "widgets/Memo.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status, in bytes.
long long StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n + 1) * 1024;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: culvane-pane-cost-bench empty|short|long SIZE_MB\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::size_t bytes = std::size_t(std::atol(argv[2])) << 20;
    const std::size_t lineBytes = kind == "empty"   ? 2
                                  : kind == "short" ? 40
                                  : kind == "long"  ? 8192
                                                    : std::max(2, std::atoi(kind.c_str()));
    std::string line(lineBytes - 2, 'a');
    line += "\r\n";
    TMemo memo;
    memo.resize(800, 600);
    memo.show();
    QApplication::processEvents();
    const long long before = StatusBytes("VmRSS:");
    {
        auto loader = memo.NewLoader(bytes);
        std::string piece;
        while (piece.size() < (std::size_t(1) << 20))
            piece += line;
        std::size_t lines = 0;
        for (std::size_t done = 0; done < bytes; done += piece.size()) {
            loader->Add(piece);
            lines += piece.size() / lineBytes;
        }
        memo.ShowDocument(loader->Finish(), false);
        memo.repaint();
        QApplication::processEvents();
        const long long after = StatusBytes("VmRSS:");
        const long long peak = StatusBytes("VmHWM:");
        const double textBytes = double(bytes / piece.size() * piece.size());
        std::printf("%-6s %8.0f MB %12zu lines: resident +%lld MB, peak +%lld MB, "
                    "per line %.1f bytes beyond the text's bytes (resident)\n",
                    kind.c_str(), textBytes / 1e6, lines, (after - before) >> 20,
                    (peak - before) >> 20,
                    lines ? (double(after - before) - textBytes) / double(lines) : 0.0);
    }
    return 0;
}
