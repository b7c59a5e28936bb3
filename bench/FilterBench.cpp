// Throughput of the filter pass, of loading and of saving, with a plain copy of the same text
// as the baseline measured in the same run. Text size: CULVANE_BENCH_MB (default 256).
#include "base/Utf.h"
#include "bench/GenerateText.h"
#include "filter/FilterPass.h"
#include "textfile/memory/TextFile.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

using namespace culvane;

// Reads the environment on each call. Unset gives 256, and text that atoi cannot parse gives 0,
// which makes an empty text.
std::size_t Megabytes() {
    const char* mb = std::getenv("CULVANE_BENCH_MB");
    return static_cast<std::size_t>(mb ? std::atoi(mb) : 256);
}

// The text as the window holds it after a load: UTF-16 with CR LF line ends.
const std::u16string& Text(int matchPercent) {
    // Keeps one decoded text per percentage until the process ends, so generation is paid once.
    // Returned references stay valid because inserting into a std::map does not move its other
    // entries.
    static std::map<int, std::u16string> cache;
    auto it = cache.find(matchPercent);
    if (it == cache.end())
        it = cache
                 .emplace(matchPercent,
                          DecodeUtf8(bench::GenerateText(Megabytes() << 20, matchPercent),
                                     DecodeOptions{true}))
                 .first;
    return it->second;
}

// Baseline: copying the whole text once, which every pass that changes it must at least do.
void BM_CopyText(benchmark::State& state) {
    const std::u16string& text = Text(50);
    for (auto _ : state) {
        std::u16string copy(text);
        benchmark::DoNotOptimize(copy.data());
    }
    // Counts the generated ASCII bytes, not the UTF-16 bytes copied: at 256 that is 268435456 per
    // iteration. The other benchmarks count the same way, so their rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (Megabytes() << 20)));
}

// Times only FilterPass. Each iteration fills a new buffer with the clock stopped, so a pass
// starts from the full text and not from what the last one left.
void RunPass(benchmark::State& state, const SearchOptions& o) {
    const int percent = static_cast<int>(state.range(0));
    const std::u16string& text = Text(percent);
    for (auto _ : state) {
        state.PauseTiming();
        LineBuffer b;
        b.SetText(text);
        state.ResumeTiming();
        benchmark::DoNotOptimize(FilterPass(b, o));
        state.PauseTiming();
        // b is destroyed at the closing brace, after the clock restarts, so its text is dropped
        // here while the clock is stopped.
        b.Clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (Megabytes() << 20)));
}

// The generated text holds the second word only as "OMEGA", so hits on it depend on letter case
// being ignored.
SearchOptions Words() {
    SearchOptions o;
    o.FirstWord = u"alpha";
    o.SecondWord = u"omega";
    o.IgnoreSpaces = false;
    return o;
}

void BM_Delete(benchmark::State& state) {
    RunPass(state, Words());
}
void BM_Replace(benchmark::State& state) {
    SearchOptions o = Words();
    o.Replacement = u"-";
    RunPass(state, o);
}
void BM_Reverse(benchmark::State& state) {
    SearchOptions o = Words();
    o.ReverseDelete = true;
    RunPass(state, o);
}

std::string FileOf(TextEncoding enc) {
    const std::string path = "/tmp/culvane-bench-" + std::to_string(static_cast<int>(enc)) + ".txt";
    // The file is written only when it cannot be opened, and stays for later runs.
    std::ifstream probe(path);
    if (!probe) {
        LineBuffer b;
        b.SetEncoding(enc);
        b.SetText(Text(50));
        SaveToFile(b, path);
    }
    return path;
}

void BM_Load(benchmark::State& state) {
    const auto enc = static_cast<TextEncoding>(state.range(0));
    // Called before the loop so that creating the file is not timed.
    const std::string path = FileOf(enc);
    for (auto _ : state) {
        LineBuffer b;
        LoadFromFile(b, path);
        benchmark::DoNotOptimize(b.GetTextStr().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (Megabytes() << 20)));
}

void BM_Save(benchmark::State& state) {
    const auto enc = static_cast<TextEncoding>(state.range(0));
    LineBuffer b;
    b.SetEncoding(enc);
    // Filled once, outside the timing; the loop then saves the same buffer to the same path.
    b.SetText(Text(50));
    const std::string path = "/tmp/culvane-bench-save.txt";
    for (auto _ : state)
        SaveToFile(b, path);
    ::unlink(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (Megabytes() << 20)));
}

} // namespace

BENCHMARK(BM_CopyText)->Unit(benchmark::kMillisecond)->Iterations(3);
// The arguments are match percentages: with 0 no line holds a search word, with 100 each line
// does.
BENCHMARK(BM_Delete)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Replace)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Reverse)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
// The argument is the encoding's enum number, which BM_Load casts back from state.range(0).
BENCHMARK(BM_Load)
    ->Arg(static_cast<int>(TextEncoding::Default))
    ->Arg(static_cast<int>(TextEncoding::Unicode))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Save)
    ->Arg(static_cast<int>(TextEncoding::Default))
    ->Arg(static_cast<int>(TextEncoding::Unicode))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
