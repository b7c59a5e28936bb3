// A text too large for the editor pane, shown from its file by position (FileLines), and the
// pass and the save over such a text. A pass runs the streaming filter from the shown file to
// a new unnamed file, staged where a save can give it a name (beside the save's target when
// there is room); a save writes exactly the bytes the pane's save writes for the same text:
// the result of a pass as it stands (given a name in place when it can be, else copied), an
// untouched file through the streaming save, its line ends made CR LF.
#pragma once

#include "filter/SearchOptions.h"
#include "textfile/memory/PaneForm.h" // PaneStep, PaneCounted
#include "textfile/view/FileLines.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace culvane {

// A cheap check that a file's bytes up to an end are still those shown: hashes of its first
// and its last block (FileLines::kBlockBytes) before that end. A rewrite elsewhere in between
// goes unseen; a full read of a file of gigabytes at each growth would cost too much.
struct ShownFingerprint {
    std::size_t first = 0;
    std::size_t last = 0;
    // The file's first bytes themselves (up to kHeadBytes), which tell a file cut shorter from
    // one cut and written anew from its start.
    std::string head;
    static constexpr std::size_t kHeadBytes = 64;
    bool operator==(const ShownFingerprint&) const = default;
};

// One text shown from a file: the user's file as loaded, or the unnamed result of a pass.
struct ShownFile {
    std::shared_ptr<FileLines> lines; // holds the file's descriptor
    std::uint64_t size = 0;           // bytes when opened (or grown to), the signature included
    std::size_t signatureBytes = 0;
    struct stat st {};            // when opened (or grown)
    std::string path;             // the user's file it shows; empty for the result of a pass
    ShownFingerprint fingerprint; // of the user's file's bytes up to size
    // For the result of a pass: the bytes of the user's file it comes from, through passes
    // over results before it.
    std::uint64_t fromBytes = 0;
    TextEncoding Encoding() const { return lines->Encoding(); }
    bool Staged() const { return path.empty(); }
};

// Opens the file at path to be shown (indexing begins at once on threads workers, 0: one per
// processor). Raises EFOpenError "Cannot open file "<absolute path>". <reason>" as a load does,
// and EReadError when its first bytes cannot be read.
ShownFile OpenShownFile(const std::string& path, unsigned threads = 0);

class StagingFile;

// A compressed file's text shown while it is decompressed (StageDecompressed): the staging
// thread opens its lines once the text staged so far is past the pane, and tells how far it is
// staged; the thread that shows the lines grows them that far (FileLines::Grow). What one
// thread tells the other goes through here.
class DecompressionShown {
public:
    // budget: the file-view threshold (PaneRoute) the text is routed by.
    explicit DecompressionShown(std::uint64_t budget) : route_(budget) {}
    DecompressionShown(const DecompressionShown&) = delete;
    DecompressionShown& operator=(const DecompressionShown&) = delete;

    // The text staged so far, its end open, once it is past the pane; null until then (and for
    // good when the text never is).
    std::shared_ptr<FileLines> Lines() const;
    // The bytes of the text staged so far: what its lines may grow to.
    std::uint64_t StagedBytes() const { return staged_.load(); }
    // The compressed bytes read so far, and their total (at least those read).
    std::uint64_t ReadBytes() const { return read_.load(); }
    std::uint64_t TotalBytes() const { return total_.load(); }

    // For the staging thread: bytes were just staged (staged holds them); threads is for the
    // lines' index.
    void Staged(const StagingFile& staged, std::string_view bytes, unsigned threads);
    void Read(std::uint64_t read, std::uint64_t total) {
        read_.store(read);
        total_.store(total);
    }
    // The signature's bytes of the text whose lines were opened; for the staging thread.
    std::size_t SignatureBytes() const { return signatureBytes_; }

private:
    // Whether what is staged is past the pane; tells the encoding once it is known.
    bool PastPane(const StagingFile& staged, std::string_view bytes);
    void Note(std::string_view fresh);

    // The staging thread's own.
    PaneRoute route_;
    std::optional<TextEncoding> encoding_; // told by the first bytes staged
    std::size_t signatureBytes_ = 0;
    std::uint64_t noted_ = 0; // the staged bytes the route was given
    std::string halfUnit_;    // a UTF-16 unit's first byte, given with the next bytes
    struct stat file_ {};     // the file the lines read (it changes when a place fills up)

    mutable std::mutex mutex_;
    std::shared_ptr<FileLines> lines_; // under mutex_
    std::atomic<std::uint64_t> staged_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> total_{0};
};

// The text of the compressed file at path, decompressed on the calling thread into an unnamed
// file staged in the first of places that takes it (moving on when one fills up, as a pass's
// result does), in the form a save writes, and shown from there: a staged text, as a pass's
// result is. Memory stays that of the streaming filter whatever the text holds. step is told
// the compressed bytes done and may raise to stop; nothing is left behind then. Raises what a
// load raises, EReadError for corrupt or truncated data, and NoRoomIn's EWriteError, naming the
// places and the room needed, when no place takes the text.
// With growing, the text is shown while it is staged once it is past the pane: what is returned
// then holds growing's lines, whose end is still open; the thread that shows them fixes it at
// the returned size (FileLines::EndAt).
ShownFile StageDecompressed(const std::string& path, const std::vector<std::string>& places,
                            const PaneStep& step, unsigned threads = 0,
                            DecompressionShown* growing = nullptr);

// How a shown file stands against what was shown. What is shown stays readable in every state
// but Changed and Truncated, through the descriptor it was opened by.
enum class ShownFileState {
    Unchanged,
    // The user's file has more bytes at its end, those shown unchanged as far as the
    // fingerprint tells (a pass's result never grows: more bytes there are Changed).
    Grown,
    Changed, // bytes shown were written (the fingerprint, or same size and a new time)
    Shrunk,  // it is shorter than what is shown, its first bytes those shown: cut shorter
    // It is shorter than what is shown and empty or begins otherwise: cut in place and written
    // anew, as a log is rotated by copying it and cutting it.
    Truncated,
    Replaced,         // its path names another plain file now (renamed away and made anew: rotated)
    ReplacedByFolder, // its path names a folder now
    ReplacedBySpecial, // its path names a FIFO, a device or a socket now
    Removed,           // its path names no file now
    Unreadable,        // its path names it still, but the user may no longer read it
};
ShownFileState StateOf(const ShownFile& shown);
// Whether a pass or a save may read the shown file in state: it is as shown, or only grew.
inline bool ReadableAsShown(ShownFileState state) {
    return state == ShownFileState::Unchanged || state == ShownFileState::Grown;
}
// The shown file as it stands now, when it is as shown or only grew: the same lines, its size,
// stat and fingerprint those of now (its lines are not grown: FileLines::Grow). Raises
// EReadError "Stream read error" when it stands any other way.
ShownFile AsItStands(const ShownFile& shown);

struct ShownPass {
    std::int64_t count = 0;
    // The new text, when the pass changed the text (a pass that matches no line, outside
    // reverse mode, leaves it as it is).
    std::optional<ShownFile> result;
    std::uint64_t inputBytes = 0; // of the shown file, filtered
};

// The filter pass over a shown text by the streaming filter, its result staged in the first of
// places that takes it (moving on when one fills up). A file that grew is filtered as far as it
// stands when the pass begins (AsItStands; ShownPass::inputBytes), whatever is appended
// meanwhile: the result is exactly the filter of those bytes. step is told the input bytes
// done and may raise to stop the pass; nothing is left behind then. Raises EReadError
// "Stream read error" when the shown file stands otherwise (StateOf: as a load raises for a
// file cut while read), before or after the pass, and EWriteError when no place takes the
// result.
ShownPass FilterShownFile(const ShownFile& shown, const SearchOptions& options,
                          const std::vector<std::string>& places, const PaneStep& step);

// The count of FilterShownFile alone, by the same streaming filter with no output: counted is
// told every piece of about pieceBytes as the pass gets through it (where it begins, the
// signature counted, its bytes and its matching lines), in order, and may raise to stop the
// count there. Raises EReadError "Stream read error" as FilterShownFile does.
std::int64_t CountShownFile(const ShownFile& shown, const SearchOptions& options,
                            const PaneCounted& counted, std::size_t pieceBytes);

// The places a pass's result is staged in for a save to target: target's folder, so that the
// save can give it a name there; then TMPDIR and /tmp.
std::vector<std::string> ShownResultPlaces(const std::string& target);

// Saves the shown text to path by the save's rules (SaveByTheRules), as the pane's save writes
// it: the signature of the text's encoding, then its lines with CR LF line ends. step is told
// the bytes done and may raise to stop the save, with the target untouched; an overwrite in
// place, once begun, is not stopped. A file that grew is saved as far as it is shown
// (shown.size). Raises what a save raises, and EReadError when the shown file stands in any
// other way than as shown or grown (ReadableAsShown).
void SaveShownFile(const std::string& path, const ShownFile& shown, const PaneStep& step);

} // namespace culvane
