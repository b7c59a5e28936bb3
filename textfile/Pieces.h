// The ordered parallel map over pieces: pieces made on several threads and used on the
// calling thread in their order, with no more made ahead than there are outputs to hold them.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace culvane {

// Runs make(i, out) for the pieces i = 0 .. n-1 on up to threads threads, and use(i, out) on the
// calling thread in the order of i. Piece i is made into outputs[i % outputs.size()], so no
// more pieces than outputs are made ahead of their use, and the outputs' buffers serve again.
// What make or use raises ends the run and is passed on (the first of them); every thread has
// ended when this returns or raises.
template <typename Out, typename Make, typename Use>
void MapInOrder(unsigned threads, std::size_t n, std::vector<Out>& outputs, const Make& make,
                const Use& use) {
    threads = std::max(threads, 1u);
    struct Slot {
        Out& out;
        bool ready = false;
    };
    std::vector<Slot> slots;
    for (Out& out : outputs)
        slots.push_back({out, false});
    std::mutex m;
    std::condition_variable cv;
    std::size_t taken = 0; // pieces handed to a thread
    std::size_t used = 0;  // pieces given to use
    bool stop = false;
    std::exception_ptr error;
    const auto fail = [&](std::exception_ptr e) {
        std::lock_guard lock(m);
        if (!error) error = e;
        stop = true;
    };
    const auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(m);
                // Piece i takes slot i % size, free once piece i - size has been used.
                cv.wait(lock, [&] { return stop || taken == n || taken - used < slots.size(); });
                if (stop || taken == n) return;
                i = taken++;
            }
            Slot& slot = slots[i % slots.size()];
            try {
                make(i, slot.out);
            } catch (...) {
                fail(std::current_exception());
                cv.notify_all();
                return;
            }
            {
                std::lock_guard lock(m);
                slot.ready = true;
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const auto finish = [&] {
        {
            std::lock_guard lock(m);
            stop = true;
        }
        cv.notify_all();
        for (std::thread& t : workers)
            t.join();
    };
    workers.reserve(threads);
    try {
        for (unsigned k = 0; k < std::min<std::size_t>(threads, n); ++k)
            workers.emplace_back(work);
    } catch (...) {
        // No thread to spare: the threads started do the work, or else the calling thread.
        if (workers.empty()) {
            for (std::size_t i = 0; i < n; ++i) {
                make(i, slots[i % slots.size()].out);
                use(i, slots[i % slots.size()].out);
            }
            return;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        Slot& slot = slots[i % slots.size()];
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return slot.ready || error; });
            if (error) break;
        }
        try {
            use(i, slot.out);
        } catch (...) {
            fail(std::current_exception());
            break;
        }
        {
            std::lock_guard lock(m);
            slot.ready = false;
            ++used;
        }
        cv.notify_all();
    }
    finish();
    if (error) std::rethrow_exception(error);
}

} // namespace culvane
