// Pane-form load, pass and save, piece by piece.
#include "textfile/memory/PaneForm.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "filter/LineEnds.h"
#include "textfile/format/Encodings.h"
#include "textfile/format/Pieces.h"
#include "textfile/memory/TextFile.h"
#include "textfile/save/Save.h"
#include "textfile/source/Decompression.h"
#include "textfile/source/TextSource.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace culvane {

namespace {

// How much the pane form of the file at fd from offset from on grows or shrinks against its
// bytes (lone line ends made CR LF, UTF-16 made UTF-8), measured on samples from its middle and
// its end: the start alone can mislead (a first megabyte of blank lines). Nothing when the file
// is too small for samples or they cannot be read.
std::optional<double> SampledGrowth(int fd, std::uint64_t from, std::uint64_t total,
                                    const TextForm& form) {
    constexpr std::uint64_t kSample = std::uint64_t(1) << 20;
    if (total < from || total - from < 4 * kSample) return std::nullopt;
    std::string raw;
    FormScratch scratch;
    std::uint64_t rawBytes = 0, paneBytes = 0;
    std::uint64_t searched = 0;
    for (std::uint64_t at : {from + (total - from) / 2, total - kSample}) {
        at -= (at - from) % form.UnitBytes(); // code units start at whole units from the text
        raw.resize(kSample);
        const ssize_t n = ::pread(fd, raw.data(), raw.size(), static_cast<off_t>(at));
        if (n <= 0) continue;
        raw.resize(static_cast<std::size_t>(n));
        // From a line end in the sample's first half (where neither a CR LF nor a surrogate
        // pair is split) to the cut a load would make.
        const std::string_view all(raw);
        const std::size_t start =
            form.PieceEnd(all.substr(0, raw.size() / 2), PieceEnding::WholeCharacters, 0, searched);
        const std::size_t end = form.PieceEnd(raw, PieceEnding::WholeCharacters, 0, searched);
        if (start == 0 || end <= start) continue;
        const std::string_view part = all.substr(start, end - start);
        rawBytes += part.size();
        paneBytes += form.ToPane(part, scratch).size();
    }
    if (!rawBytes) return std::nullopt;
    return double(paneBytes) / double(rawBytes);
}

// The pane size announced for a compressed file: the file's size grown as its text has grown so
// far (text given by the decompressor against compressed bytes read, then pane bytes against
// text bytes), and no more than half the memory. It only sizes the pane's first room, which
// grows when the text turns out larger, so a first part unlike the rest costs some copying,
// never the load: the estimate stays low rather than ask for room the machine lacks.
std::uint64_t CompressedPaneEstimate(const StreamInput& in, std::uint64_t paneBytes,
                                     std::uint64_t textBytes) {
    const Decompression& d = *in.decompression;
    const double unpacked = d.SourceBytes() ? double(d.TextBytes()) / double(d.SourceBytes()) : 1;
    const double grown = textBytes ? double(paneBytes) / double(textBytes) : 1;
    const double estimate = double(InputBytesTotal(in).value_or(0)) * unpacked * grown;
    const double memory = double(::sysconf(_SC_PHYS_PAGES)) * double(::sysconf(_SC_PAGESIZE));
    return std::max(paneBytes, static_cast<std::uint64_t>(std::min(estimate, memory / 2)));
}

// Offsets where a pane text may be cut into pieces of about `piece` bytes, each after a line
// end, so that the pieces filter alone as in the whole text. Starts with 0, ends with the
// text's size.
std::vector<std::size_t> LineCuts(std::string_view text, std::size_t piece) {
    std::vector<std::size_t> cuts{0};
    do {
        cuts.push_back(
            NextPieceEnd(text, TextEncoding::UTF8, PieceEnding::WholeLines, cuts.back(), piece));
    } while (cuts.back() < text.size());
    return cuts;
}

// One filtered piece.
struct PieceOutput {
    std::string text;
    FilterResult result;
};

// The threads that filter a pane text.
unsigned PassThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// The pass over one piece of a pane text, by the byte engine when it can give the answer
// (bytes), else over the piece's UTF-16 units.
void FilterPiece(std::string_view part, bool unitsMode,
                 const std::optional<BytePreparedSearch>& bytes, const PreparedSearch& units,
                 PieceOutput& out) {
    if (bytes) {
        out.text.assign(part);
        out.result = FilterText(out.text, *bytes);
    } else {
        std::u16string wide = PaneText(part, unitsMode);
        out.result = FilterText(wide, units);
        out.text = PaneBytes(wide, unitsMode);
    }
}

} // namespace

bool PaneRoute::PastBudget(std::uint64_t budget, std::uint64_t paneBytes, std::uint64_t lines) {
    return budget > 0 && paneBytes + lines * kPaneLineCost >= budget;
}

void PaneRoute::Note(std::string_view bytes) {
    bytes_ += bytes.size();
    lines_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    NoteLongLine(bytes);
}

// It looks at about one line in every limit's bytes, not at every line: the current line is
// too long when the bytes that would take it past the limit hold no line end; otherwise every
// line up to their last line end fits, and the look goes on from there. (Every line end of the
// pane form is CR LF, so a CR at the end of the bytes looked at ends no line yet.)
void PaneRoute::NoteLongLine(std::string_view bytes) {
    constexpr std::uint64_t kLimit = kPaneLineLimit;
    while (!longLine_) {
        const auto need = static_cast<std::size_t>(kLimit + 1 - lineSoFar_);
        const std::size_t after = line_end::LastEnd<ByteUnits>(bytes.substr(0, need), 0);
        if (bytes.size() < need) {
            lineSoFar_ =
                after != std::string_view::npos ? bytes.size() - after : lineSoFar_ + bytes.size();
            return;
        }
        if (after == std::string_view::npos)
            longLine_ = true;
        else {
            lineSoFar_ = 0;
            bytes.remove_prefix(after);
        }
    }
}

bool PaneUnitsMode(std::optional<TextEncoding> encoding) {
    return encoding && FormOf(*encoding).PaneUnits();
}

namespace {

// The pane-form load of an open text (LoadPaneForm).
TextEncoding LoadInput(TextSource& source, const PaneSized& sized, const PaneSink& sink,
                       const PaneStep& step, std::size_t pieceBytes) {
    const StreamInput& in = source.Input();
    const std::uint64_t total = source.Size().value_or(0);
    const std::size_t piece = std::max<std::size_t>(pieceBytes, 4);
    TextEncoding enc = LineBuffer::DefaultEncoding;
    WithinCapacity([&] {
        enc = source.TellEncoding();
        const TextForm& form = FormOf(enc);
        const std::size_t skip = source.SignatureBytes();
        std::string raw; // the part of the file read and not yet converted
        FormScratch scratch;
        std::uint64_t searched = 0;
        bool announced = false;
        // Gives a converted piece, which stands for rawBytes of the file; first the text's size.
        const auto give = [&](std::string_view bytes, std::size_t rawBytes) {
            if (!announced && IsCompressedInput(in)) {
                announced = true;
                sized(CompressedPaneEstimate(in, bytes.size(), skip + rawBytes));
            }
            if (!announced) {
                announced = true;
                // The rest of the file is taken to grow or shrink as samples of it do, or else
                // as the first piece did, with a little to spare.
                const std::uint64_t seen = skip + rawBytes;
                const std::uint64_t rest = total > seen ? total - seen : 0;
                const std::optional<double> sampled =
                    rest ? SampledGrowth(source.Fd(), seen, total, form) : std::nullopt;
                const double ratio = sampled    ? *sampled
                                     : rawBytes ? double(bytes.size()) / double(rawBytes)
                                                : 1.0;
                const auto more = static_cast<std::uint64_t>(double(rest) * ratio);
                sized(bytes.size() + (rest ? more + more / 256 + (std::uint64_t(64) << 10) : 0));
            }
            if (!bytes.empty()) sink(bytes);
        };
        for (bool end = false, first = true; !end; first = false) {
            // Pieces are cut from the file's bytes: the first one's hold the signature.
            const std::size_t want = first ? piece - skip : piece;
            const std::size_t at = raw.size();
            raw.resize(at + want);
            const std::size_t got = source.Read(raw.data() + at, want);
            raw.resize(at + got);
            end = got < want;
            const std::size_t cut =
                end ? raw.size() : form.PieceEnd(raw, PieceEnding::WholeCharacters, 0, searched);
            give(form.ToPane(std::string_view(raw.data(), cut), scratch), cut);
            raw.erase(0, cut);
            // Compressed input counts the compressed bytes read.
            const std::uint64_t read = InputBytesDone(in, source.BytesTaken());
            step(read, std::max(InputBytesTotal(in).value_or(0), read));
        }
        source.Finish();
    });
    return enc;
}

} // namespace

TextEncoding LoadPaneForm(const std::string& path, const PaneSized& sized, const PaneSink& sink,
                          const PaneStep& step, std::size_t pieceBytes) {
    TextSource source = TextSource::Open(path, TextSource::Dash::File);
    return LoadInput(source, sized, sink, step, pieceBytes);
}

TextEncoding LoadPlainPaneForm(int fd, const PaneSized& sized, const PaneSink& sink,
                               const PaneStep& step, std::size_t pieceBytes) {
    TextSource source = TextSource::FromStart(fd);
    return LoadInput(source, sized, sink, step, pieceBytes);
}

PaneFilterResult FilterPaneForm(std::string_view pane, bool unitsMode, const SearchOptions& options,
                                const PaneSized& sized, const PaneSink& sink, const PaneStep& step,
                                std::size_t pieceBytes) {
    const std::optional<BytePreparedSearch> bytes = PrepareByteSearch(options, unitsMode);
    const PreparedSearch units = bytes ? PreparedSearch{} : PrepareSearch(options);
    PaneFilterResult result;
    WithinCapacity([&] {
        const std::vector<std::size_t> cuts = LineCuts(pane, pieceBytes);
        const std::size_t pieces = cuts.size() - 1;
        // Reverse mode keeps the matching lines last one first: its pieces are joined from the last
        // to the first.
        const auto part = [&](std::size_t i) {
            const std::size_t k = options.ReverseDelete ? pieces - 1 - i : i;
            return pane.substr(cuts[k], cuts[k + 1] - cuts[k]);
        };
        const auto filter = [&](std::size_t i, PieceOutput& out) {
            FilterPiece(part(i), unitsMode, bytes, units, out);
        };
        // Progress: the first run is the first quarter of the work.
        const std::uint64_t total = 4 * std::uint64_t(pane.size());
        std::uint64_t done = 0;
        // Pieces are made a few ahead of their use, in buffers that both runs use.
        std::vector<PieceOutput> outputs(std::min<std::size_t>(PassThreads() + 2, pieces));
        std::uint64_t size = 0;
        MapInOrder(PassThreads(), pieces, outputs, filter,
                   [&](std::size_t i, const PieceOutput& out) {
                       result.count += out.result.count;
                       // Reverse mode also turns the pieces' order, which no piece alone sees:
                       // its text is the old one only when the joined pieces read as that.
                       if (!result.changed)
                           result.changed = options.ReverseDelete
                                                ? pane.substr(size, out.text.size()) != out.text
                                                : out.result.changed;
                       size += out.text.size();
                       done += part(i).size();
                       step(done, total);
                   });
        result.changed = result.changed || size != pane.size();
        if (!result.changed) return;
        sized(size);
        MapInOrder(PassThreads(), pieces, outputs, filter,
                   [&](std::size_t i, const PieceOutput& out) {
                       sink(out.text);
                       done += 3 * std::uint64_t(part(i).size());
                       step(done, total);
                   });
    });
    return result;
}

std::int64_t CountPaneForm(std::string_view pane, bool unitsMode, const SearchOptions& options,
                           const PaneCounted& counted, std::size_t pieceBytes) {
    const std::optional<BytePreparedSearch> bytes = PrepareByteSearch(options, unitsMode);
    const PreparedSearch units = bytes ? PreparedSearch{} : PrepareSearch(options);
    std::int64_t count = 0;
    WithinCapacity([&] {
        const std::vector<std::size_t> cuts = LineCuts(pane, pieceBytes);
        const std::size_t pieces = cuts.size() - 1;
        const auto part = [&](std::size_t i) {
            return pane.substr(cuts[i], cuts[i + 1] - cuts[i]);
        };
        // The count does not depend on the pieces' order, so reverse mode takes them in the
        // text's order too, and each piece's place is where it lies.
        std::vector<PieceOutput> outputs(std::min<std::size_t>(PassThreads() + 2, pieces));
        MapInOrder(
            PassThreads(), pieces, outputs,
            [&](std::size_t i, PieceOutput& out) {
                FilterPiece(part(i), unitsMode, bytes, units, out);
            },
            [&](std::size_t i, const PieceOutput& out) {
                count += out.result.count;
                counted(cuts[i], cuts[i + 1] - cuts[i], out.result.count);
            });
    });
    return count;
}

void SavePaneForm(const std::string& path, std::string_view pane,
                  std::optional<TextEncoding> encoding, const PaneStep& step,
                  std::size_t pieceBytes) {
    const TextEncoding enc = encoding.value_or(LineBuffer::DefaultEncoding);
    const TextForm& form = FormOf(enc);
    SaveStreamToFile(
        path,
        [&](const StreamWrite& write) {
            if (LineBuffer::WriteBOM) write(Signature(enc));
            FormScratch scratch;
            for (std::size_t at = 0; at < pane.size();) {
                const std::size_t end = NextPieceEnd(pane, TextEncoding::UTF8,
                                                     PieceEnding::WholeCharacters, at, pieceBytes);
                write(form.FromPane(pane.substr(at, end - at), scratch));
                at = end;
                step(at, pane.size());
            }
        },
        [&] {
            // Once more when all is written and synced: a stop that came meanwhile still leaves the
            // old file as it was.
            step(pane.size(), pane.size());
        });
}

} // namespace culvane
