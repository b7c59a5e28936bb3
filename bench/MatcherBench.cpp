// culvane-matcher-bench FILE WORD [WORD]: deletes, on one thread and in memory, the CR LF lines
// of FILE that hold either word (ASCII letters folded), once with the filter engine and once
// with a matcher built for sets of literals (Hyperscan's caseless literal mode) driving the
// same deletion, and prints each one's time. The file is read into memory first, so only the
// matching and the deleting are timed.
#include "filter/FilterPass.h"

#include <hs/hs.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string.h> // memrchr
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Deletes the matching lines of a text in place, as the engine's delete mode does.
struct LineCounter {
    char* base;
    std::size_t size;
    std::size_t lineEnd = 0; // end of the last line deleted (after its CR LF)
    std::size_t run = 0;     // start of the text not yet moved
    std::size_t w = 0;       // end of the text kept so far
    long long count = 0;
    void Finish() {
        std::memmove(base + w, base + run, size - run);
        w += size - run;
    }
};

// Called for every match; the line holding it is deleted once.
int OnMatch(unsigned int, unsigned long long, unsigned long long to, unsigned int, void* context) {
    auto* c = static_cast<LineCounter*>(context);
    if (to <= c->lineEnd) return 0; // this line is gone already
    const void* before = memrchr(c->base + c->lineEnd, '\n', to - c->lineEnd);
    const std::size_t start =
        before ? static_cast<std::size_t>(static_cast<const char*>(before) - c->base) + 1
               : c->lineEnd;
    const void* lf = std::memchr(c->base + to, '\n', c->size - to);
    c->lineEnd =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - c->base) + 1 : c->size;
    std::memmove(c->base + c->w, c->base + c->run, start - c->run);
    c->w += start - c->run;
    c->run = c->lineEnd;
    ++c->count;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: culvane-matcher-bench FILE WORD...\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> words(argv + 2, argv + argc);

    // The engine's own search, counting only (the words in the OR of the first two).
    culvane::SearchOptions o;
    o.FirstWord = std::u16string(words[0].begin(), words[0].end());
    if (words.size() > 1) o.SecondWord = std::u16string(words[1].begin(), words[1].end());
    const auto search = culvane::PrepareByteSearch(o, false);
    for (int run = 0; run < 3; ++run) {
        std::string copy = text; // the engine edits in place
        const auto start = std::chrono::steady_clock::now();
        const auto result = culvane::FilterText(copy, *search);
        std::printf("engine     %.3f s  %lld lines\n", Seconds(start),
                    static_cast<long long>(result.count));
    }

    // Caseless literals; ASCII-only folding in this mode is the same rule as the engine's.
    std::vector<const char*> exprs;
    std::vector<unsigned> flags, ids;
    std::vector<std::size_t> lens;
    for (std::size_t k = 0; k < words.size() && k < 2; ++k) {
        exprs.push_back(words[k].c_str());
        lens.push_back(words[k].size());
        flags.push_back(HS_FLAG_CASELESS);
        ids.push_back(static_cast<unsigned>(k));
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(exprs.data(), flags.data(), ids.data(), lens.data(),
                             static_cast<unsigned>(exprs.size()), HS_MODE_BLOCK, nullptr, &db,
                             &error) != HS_SUCCESS) {
        std::fprintf(stderr, "compile: %s\n", error->message);
        return 1;
    }
    hs_scratch_t* scratch = nullptr;
    hs_alloc_scratch(db, &scratch);
    for (int run = 0; run < 3; ++run) {
        std::string copy = text; // deleted in place like the engine's
        LineCounter c{copy.data(), copy.size()};
        const auto start = std::chrono::steady_clock::now();
        // Block mode takes at most 4 GiB a call: scan in pieces that end after a line.
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = std::min(text.size(), at + (std::size_t(1) << 30));
            if (end < text.size()) {
                const void* lf = std::memchr(text.data() + end, '\n', text.size() - end);
                end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1
                         : text.size();
            }
            LineCounter piece{copy.data() + at, end - at};
            hs_scan(db, copy.data() + at, static_cast<unsigned>(end - at), 0, scratch, OnMatch,
                    &piece);
            piece.Finish();
            c.count += piece.count;
            at = end;
        }
        std::printf("hyperscan  %.3f s  %lld lines\n", Seconds(start), c.count);
    }
    hs_free_scratch(scratch);
    hs_free_database(db);
    return 0;
}
