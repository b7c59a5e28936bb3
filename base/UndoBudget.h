// How much the texts that undo can bring back may hold: one rule for the editor pane's documents
// (kept in memory) and the file view's staged results (kept on disk). Each START keeps the text
// from before it; without a bound, every START on a large text would keep another copy until
// the machine runs out. The texts kept may hold as much as the text shown, or a share of the
// room they are kept in, whichever is more. Past that the oldest go first, and the one the last
// START replaced always stays, so one undo after START always works. A text that takes no room
// (the user's file the view shows, read where it lies) is none of the budget's: its owner
// neither counts it nor lets it go, so undo always reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace culvane {

class UndoBudget {
public:
    // A fixed share, in bytes.
    static UndoBudget OfBytes(std::uint64_t bytes);
    // A quarter of this machine's physical memory (1 GiB where the system does not tell it),
    // taken once.
    static UndoBudget OfMemory();
    // share of the free room of the file system that holds the text shown, looked at anew each
    // time.
    static UndoBudget OfFreeDisk(double share = 0.25);

    // The bytes the kept texts may hold while a text of shownBytes is shown (a share of disk:
    // from the file open at shownFd).
    std::uint64_t Bytes(std::uint64_t shownBytes, int shownFd = -1) const;

    // How many of the kept texts, oldest first, go so that the rest fit in budget bytes; what
    // each holds is bytesOf(text). The newest always stays. Counting only, so letting the texts
    // go after a new one is shown cannot fail.
    template <class Kept, class BytesOf>
    static std::size_t OldestToLetGo(std::span<const Kept> kept, BytesOf bytesOf,
                                     std::uint64_t budget) {
        std::uint64_t held = 0;
        for (const Kept& text : kept)
            held += bytesOf(text);
        std::size_t drop = 0;
        while (held > budget && drop + 1 < kept.size())
            held -= bytesOf(kept[drop++]);
        return drop;
    }

private:
    std::uint64_t bytes_ = 0;     // a fixed share
    double freeDiskShare_ = -1.0; // a share of free disk instead, when not negative
};

} // namespace culvane
