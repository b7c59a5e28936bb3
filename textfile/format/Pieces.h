// The ordered parallel map over pieces: pieces made on several threads and used on the
// calling thread in their order, with no more made ahead than there are outputs to hold them.
// The pieces are counted up front, or had one after another from a source that says when it
// has no more (a stream read to its end).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace culvane {

// Runs next(i, out, stop) for i = 0, 1, 2 ... until it returns false, one call at a time and in
// the order of i, each on whichever of up to threads threads is free; make(i, out) then on
// that thread while another has the next piece; and use(i, out) on the calling thread in the
// order of i. Piece i goes into outputs[i % outputs.size()] (there is at least one), so no more
// pieces than outputs are had ahead of their use, and the outputs' buffers serve again; a
// piece that next makes whole needs nothing of make. What next, make or use raises ends the
// run and is passed on (the first of them); stop is then requested, for a next that takes long
// to give up early by returning false. Every thread has ended when this returns or raises.
template <typename Out, typename Next, typename Make, typename Use>
void MapInOrder(unsigned threads, std::vector<Out>& outputs, const Next& next, const Make& make,
                const Use& use) {
    threads = std::max(threads, 1u);
    const std::size_t size = outputs.size();
    std::vector<char> ready(size, 0); // outputs[k] holds a piece made and not yet used
    std::mutex m;
    std::condition_variable cv;
    std::size_t taken = 0; // pieces next has given
    std::size_t used = 0;  // pieces given to use
    bool reading = false;  // a thread is in next
    bool ended = false;    // next has no more: taken is the number of pieces
    bool stop = false;
    std::exception_ptr error;
    std::stop_source stopping;
    const auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard lock(m);
            if (!error) error = e;
            stop = true;
        }
        stopping.request_stop();
        cv.notify_all();
    };
    const auto work = [&] {
        try {
            for (;;) {
                std::size_t i;
                {
                    std::unique_lock lock(m);
                    // Piece i takes output i % size, free once piece i - size has been used.
                    cv.wait(lock,
                            [&] { return stop || ended || (!reading && taken - used < size); });
                    if (stop || ended) return;
                    reading = true;
                    i = taken;
                }
                Out& out = outputs[i % size];
                const bool more = next(i, out, stopping.get_token());
                {
                    std::lock_guard lock(m);
                    reading = false;
                    if (more)
                        ++taken;
                    else
                        ended = true;
                }
                cv.notify_all();
                if (!more) return;
                make(i, out);
                {
                    std::lock_guard lock(m);
                    ready[i % size] = 1;
                }
                cv.notify_all();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };
    std::vector<std::thread> workers;
    const auto finish = [&] {
        {
            std::lock_guard lock(m);
            stop = true;
        }
        stopping.request_stop();
        cv.notify_all();
        for (std::thread& t : workers)
            t.join();
    };
    workers.reserve(threads);
    try {
        for (unsigned k = 0; k < threads; ++k)
            workers.emplace_back(work);
    } catch (...) {
        // No thread to spare: the threads started do the work, or else the calling thread.
        if (workers.empty()) {
            for (std::size_t i = 0; next(i, outputs[i % size], stopping.get_token()); ++i) {
                make(i, outputs[i % size]);
                use(i, outputs[i % size]);
            }
            return;
        }
    }
    for (std::size_t i = 0;; ++i) {
        const std::size_t k = i % size;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return ready[k] || error || (ended && i == taken); });
            if (error || !ready[k]) break; // a failure, or every piece used
        }
        try {
            use(i, outputs[k]);
        } catch (...) {
            fail(std::current_exception());
            break;
        }
        {
            std::lock_guard lock(m);
            ready[k] = 0;
            ++used;
        }
        cv.notify_all();
    }
    finish();
    if (error) std::rethrow_exception(error);
}

// The same over the pieces i = 0 .. n-1, each made by make(i, out) alone.
template <typename Out, typename Make, typename Use>
void MapInOrder(unsigned threads, std::size_t n, std::vector<Out>& outputs, const Make& make,
                const Use& use) {
    if (n == 0) return;
    MapInOrder(
        static_cast<unsigned>(std::min<std::size_t>(threads, n)), outputs,
        [n](std::size_t i, Out&, const std::stop_token&) { return i < n; }, make, use);
}

} // namespace culvane
