// Filtering a text of any size as a stream: read, line ends normalised as a load does, filtered
// and written piece by piece, with the pieces filtered on every processor and written in order.
// Memory stays bounded by the number of pieces in flight whatever the size of the text or of
// its lines. Reverse mode keeps the matching lines until the end where they already lie: a
// regular file's as their places in it, read again by position when they are written last to
// first; a pipe's or a compressed file's as their bytes. What it keeps takes memory up to
// StreamOptions::keptMemoryBytes, and past that waits in unnamed temporary files (in TMPDIR,
// else /tmp), which then need that much free space: a few bytes per run of kept lines for a
// regular file, the kept lines' size for other input. A line
// longer than StreamOptions::longLineBytes is not held: it is matched as it is read and its
// bytes are read again when it is written, from the input when that is a regular file, else
// from an unnamed temporary file (in TMPDIR, moving on to /tmp when that fills up, as a staged
// output does) that takes the line meanwhile.
//
// The result is byte for byte what a load, the filter pass and a save of the whole text give.
// Default and UTF-8 texts are filtered as their own bytes; UTF-16 texts in the pane's lossless
// units form; when a search word holds a byte that is not well-formed UTF-8 the pieces are
// filtered as UTF-16 instead (see PrepareByteSearch).
#pragma once

#include "base/FileDescriptor.h"
#include "base/FileUtil.h" // ReadUpTo
#include "filter/LineBuffer.h"
#include "filter/SearchOptions.h"
#include "textfile/format/LineEndOutput.h"
#include "textfile/save/Save.h"         // StreamWrite, SaveStreamToFile
#include "textfile/source/TextSource.h" // StreamInput, OpenStreamInput: how its input is opened

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace culvane {

// One of count splits of a regular file cut by bytes, as a split reader of a cluster engine
// cuts it: the split holds the lines that begin in [index·size/count, (index+1)·size/count)
// (for UTF-16 both ends rounded down to whole units). A line begins at byte 0 and just after a
// line end (CR LF, a lone CR, a lone LF), so a split that does not begin at 0 skips up to and
// including the first line end it meets, and every split reads on past its end to finish its
// last line. The splits' byte ranges so meet without gap or overlap: joined in order, their
// outputs are the whole file's.
struct StreamSplit {
    std::uint64_t index = 0;
    std::uint64_t count = 1;
};

// Bytes [begin, end) of a regular file: whole lines that a follower of a growing file has found
// complete, the last ending at end (or the file's end, where its last line ends). A begin within
// the signature reads from just past it.
struct StreamRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The pieces' memory, kept from one run to the next by a caller that makes many small runs one
// after another (a follower of a growing file, a run every few milliseconds): each run then
// takes the buffers the runs before it gave back instead of mapping and clearing fresh ones.
// For one run at a time.
class StreamBuffers;
std::shared_ptr<StreamBuffers> MakeStreamBuffers();

struct StreamOptions {
    bool countOnly = false; // filter and count, give no output
    // Bytes read per piece (pieces end at a line end, so a longer line makes a longer piece).
    std::size_t pieceBytes = std::size_t(2) << 20;
    unsigned workers = 0; // threads that read and filter pieces; 0: one per processor
    // A line longer than this is matched as it streams instead of being held in one piece.
    std::size_t longLineBytes = std::size_t(8) << 20;
    // Called by the writing thread after every piece with the input bytes done so far (in
    // reverse mode also after every megabyte or so of the kept lines written at the end); what
    // it raises ends the run and is passed on, as for the write.
    std::function<void(std::uint64_t bytesDone)> progress;
    // Called by the writing thread after every piece, in order, with where the piece's input
    // bytes begin (the signature counted; in a split, from where the split begins), their number
    // and its matching lines: where in the
    // text the matches lie, at the pieces' grain (a long line is one piece). What it raises ends
    // the run and is passed on, as for progress.
    std::function<void(std::uint64_t begin, std::uint64_t bytes, std::int64_t count)> counted;
    // How a text without a signature is read and written (ForceEncoding); nothing: by the
    // load's rule. The output starts with a signature only where the input did, so the pieces
    // of a file cut apart give, joined, what the whole file gives.
    std::optional<TextEncoding> encoding;
    // For a text whose encoding was told when it was first read (a view's text, the result of
    // a pass among them): the bytes of its signature, encoding then being its encoding. Its
    // first bytes are not looked at again, so a text that begins with the bytes of a signature
    // (an 8-bit text's first line deleted) stays the text it is.
    std::optional<std::size_t> knownSignatureBytes;
    LineEnds lineEnds = LineEnds::CrLf; // of the output (LineEndOutput)
    // Filter only this split of the input, a regular file whose size is given: its bytes are
    // read by position (the descriptor's offset is neither used nor moved), the encoding told
    // from the file's own start. Only split 0 writes the file's signature.
    std::optional<StreamSplit> split;
    // Filter only this range of the input, a regular file whose size is given, read by position
    // as a split is; the encoding told from the file's own start (a follower gives it with
    // knownSignatureBytes, so that each range does not tell it again). Only a range that
    // begins at 0 writes the file's signature, so the ranges of a file filtered one after
    // another give, joined, what the whole file gives. Not with split.
    std::optional<StreamRange> range;
    // Where the pieces' buffers come from and go back to (MakeStreamBuffers); nothing: the
    // run's own, given back at its end.
    std::shared_ptr<StreamBuffers> buffers;
    // Reverse mode: the most memory the kept lines' places and bytes take before they go to
    // an unnamed temporary file.
    std::size_t keptMemoryBytes = std::size_t(64) << 20;
};

struct StreamResult {
    std::int64_t count = 0; // matching lines
    TextEncoding encoding = TextEncoding::Default;
    // How the reading went, for tests and benchmarks: the most input bytes held in one piece
    // at once, and the bytes looked at in search of the places where pieces may end (each
    // byte about once, whatever the lines' lengths).
    std::size_t largestPiece = 0;
    std::uint64_t cutSearchBytes = 0;
    // Reverse mode: the most memory its kept lines took at once (within keptMemoryBytes), and
    // the bytes they put in temporary files.
    std::size_t largestKeptHeld = 0;
    std::uint64_t keptSpilledBytes = 0;
};

// Reads fd to its end and filters it; write gets the output, the input's signature first.
// size is the size of a regular file at its open (nothing for pipes and terminals): a file that
// turns out shorter was changed while read. Raises EReadError "Stream read error" when a read
// fails or the file shrank, and EStreamError (ForceEncoding) when the input's signature
// contradicts streamOptions.encoding, before anything is written; an exception from write ends
// the run and is passed on. A split of an input whose size is not given raises
// EInvalidOperation, as does a range past that size or with a split. Reverse mode raises
// EStreamError "Stream write error: ..." naming the temporary places and the room it needs when
// none takes what it keeps. Every thread has ended when this returns or raises.
StreamResult FilterStream(int fd, std::optional<std::uint64_t> size, const SearchOptions& options,
                          const StreamWrite& write, const StreamOptions& streamOptions = {});

} // namespace culvane
