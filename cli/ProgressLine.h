// The one-line progress that culvane-cli shows on a terminal during a long run: percent of the
// input when its size is known, bytes done and the rate. It stays silent unless it is enabled
// (standard error is a terminal and --quiet is off) and the run has lasted `after` already.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace culvane {

class ProgressLine {
public:
    ProgressLine(int fd, bool enabled, std::optional<std::uint64_t> total,
                 std::chrono::milliseconds after);
    // Called after every piece with the input bytes done.
    void Update(std::uint64_t done);
    // Shows the final figures once more (when the line was shown at all), then clears it so the
    // status line stands alone.
    void Finish(std::uint64_t done);
    // A run that fails clears the line too, so its message starts on a clean line.
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The line's text, e.g. " 45%  450.0 MB  312.4 MB/s".
    static std::string Text(std::uint64_t done, std::optional<std::uint64_t> total, double seconds);

private:
    void Show(std::uint64_t done);
    void Clear();

    int fd_;
    bool enabled_;
    std::optional<std::uint64_t> total_;
    std::chrono::milliseconds after_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    bool shown_ = false;
    std::size_t width_ = 0; // longest text shown, for clearing
};

} // namespace culvane
