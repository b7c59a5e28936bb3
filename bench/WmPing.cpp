// culvane-wm-ping WINDOW [INTERVAL_MS [LOG]]: pings a top-level window the way a window manager
// does (_NET_WM_PING) every INTERVAL_MS (default 50) until the window is gone or SIGTERM/SIGINT
// arrives, then prints the number of pings, how many were answered, and the longest time a
// ping waited for its answer (unanswered ones counted until the end), in milliseconds. With
// LOG, every answer is also appended to that file as it comes, as "SENT WAIT": the time the
// ping was sent in milliseconds since the epoch (as `date +%s%3N` tells) and its wait, so that
// a script can tell the longest wait of each of its steps while the pinging goes on.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}
int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
} // the window may go at any time

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double EpochMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Our pings carry numbers from here on as their time stamps, apart from the server times a
// window manager's own pings carry.
constexpr long kBase = 0x40000000;

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: culvane-wm-ping WINDOW [INTERVAL_MS [LOG]]\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const double interval = argc > 2 ? std::atof(argv[2]) : 50.0;
    std::FILE* log = argc > 3 ? std::fopen(argv[3], "a") : nullptr;
    if (argc > 3 && !log) {
        std::fprintf(stderr, "culvane-wm-ping: cannot write %s\n", argv[3]);
        return 1;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "culvane-wm-ping: no display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask); // answers go to the root
    XSelectInput(d, window, StructureNotifyMask); // to learn when the window goes
    XFlush(d);

    std::vector<double> sent;
    std::vector<double> sentEpoch;
    std::vector<double> latency; // < 0: not answered yet
    double next = NowMs();
    bool gone = false;
    while (!g_stop && !gone) {
        const double now = NowMs();
        if (now >= next) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = window;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(ping);
            e.xclient.data.l[1] = kBase + static_cast<long>(sent.size());
            e.xclient.data.l[2] = static_cast<long>(window);
            XSendEvent(d, window, False, NoEventMask, &e);
            XFlush(d);
            sent.push_back(now);
            sentEpoch.push_back(EpochMs());
            latency.push_back(-1);
            next += interval;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (XPending(d) == 0) poll(&p, 1, std::max(0, static_cast<int>(next - NowMs())));
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == DestroyNotify && e.xdestroywindow.window == window) gone = true;
            if (e.type != ClientMessage || e.xclient.message_type != protocols ||
                static_cast<Atom>(e.xclient.data.l[0]) != ping)
                continue;
            const long k = e.xclient.data.l[1] - kBase;
            if (k >= 0 && k < static_cast<long>(sent.size()) && latency[k] < 0) {
                latency[k] = NowMs() - sent[k];
                if (log) {
                    std::fprintf(log, "%.0f %.0f\n", sentEpoch[k], latency[k]);
                    std::fflush(log);
                }
            }
        }
    }
    const double end = NowMs();
    double longest = 0;
    std::size_t answered = 0;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        if (latency[k] >= 0) ++answered;
        longest = std::max(longest, latency[k] >= 0 ? latency[k] : end - sent[k]);
    }
    std::printf("pings %zu answered %zu longest_wait_ms %.0f\n", sent.size(), answered, longest);
    // The long waits, by when they began (ms after the first ping), for finding their cause.
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const double wait = latency[k] >= 0 ? latency[k] : end - sent[k];
        if (wait > 4 * interval)
            std::printf("wait %.0f ms from %.0f ms\n", wait, sent[k] - sent[0]);
    }
    if (log) std::fclose(log);
    XCloseDisplay(d);
    return 0;
}
