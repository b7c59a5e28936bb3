// The progress line: redrawn in place with a carriage return, at most five times a second.
#include "cli/ProgressLine.h"

#include "base/FileUtil.h"

#include <algorithm>
#include <cstdio>

namespace culvane {

// Draws the bytes done and the average rate since construction as one line on fd_. Update drops
// calls until after_ has passed, then those within 200 ms of the last drawing, while Finish draws
// regardless of that interval and erases the line. Finish and Clear do nothing unless shown_ says
// a line is on the screen.
ProgressLine::ProgressLine(int fd, bool enabled, std::optional<std::uint64_t> total,
                           std::chrono::milliseconds after)
    : fd_(fd), enabled_(enabled), total_(total), after_(after),
      start_(std::chrono::steady_clock::now()) {}

std::string ProgressLine::Text(std::uint64_t done, std::optional<std::uint64_t> total,
                               double seconds) {
    char buf[96];
    const double mb = static_cast<double>(done) / 1e6;
    const double rate = seconds > 0 ? mb / seconds : 0.0;
    // A known total of zero goes to the else branch, so the division never sees it.
    if (total && *total > 0) {
        const auto percent =
            static_cast<unsigned>(std::min<std::uint64_t>(100, done * 100 / *total));
        std::snprintf(buf, sizeof buf, "%3u%%  %.1f MB  %.1f MB/s", percent, mb, rate);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB  %.1f MB/s", mb, rate);
    }
    return buf;
}

void ProgressLine::Show(std::uint64_t done) {
    const auto now = std::chrono::steady_clock::now();
    const std::string figures =
        Text(done, total_, std::chrono::duration<double>(now - start_).count());
    // The width never shrinks: after a text of 24 characters, one of 20 is followed by 4 blanks
    // that cover the old tail.
    width_ = std::max(width_, figures.size());
    std::string text(width_ + 1, ' '); // redrawn over the last one, which may have been longer
    text[0] = '\r';
    figures.copy(text.data() + 1, figures.size());
    // A terminal that takes no more output only loses the progress line.
    [[maybe_unused]] const bool written = WriteFully(fd_, text.data(), text.size());
    shown_ = true;
    last_ = now;
}

void ProgressLine::Update(std::uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < after_) return;
    // Until the first Show, last_ holds no drawing time, hence the test of shown_.
    if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    Show(done);
}

void ProgressLine::Finish(std::uint64_t done) {
    if (!enabled_ || !shown_) return;
    Show(done);
    Clear();
}

void ProgressLine::Clear() {
    if (!shown_) return;
    // Blanks between two carriage returns erase the line and leave the cursor at its start.
    std::string clear(width_ + 2, ' ');
    clear.front() = clear.back() = '\r';
    [[maybe_unused]] const bool written = WriteFully(fd_, clear.data(), clear.size());
    shown_ = false;
}

} // namespace culvane
