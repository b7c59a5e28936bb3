// Following a file as it grows (culvane-cli --follow): the file is filtered as it stands, then
// what is appended, a line once its line end is there, until the run is told to stop; a file
// rotated at its path (renamed away and created anew, or truncated in place) is followed anew
// from its start. Every range of whole lines goes through the streaming filter as a run of its
// own, read by position in pieces of the filter's size, so memory stays that of one run however
// fast the file grows, and what the ranges write, joined, is what one run over the file writes.
#pragma once

#include "base/FileDescriptor.h"
#include "filter/SearchOptions.h"
#include "textfile/stream/TextStream.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace culvane {

struct FollowRun {
    std::string path; // as given: the name watched, and the one the notes give
    SearchOptions search;
    // As for a run over the whole file (count only, encoding, line ends); no split.
    StreamOptions stream;
    StreamWrite write; // where the results go, each range's as soon as it is filtered
    int stopFd = -1;   // becomes readable when the run is to end
    // A pipe the run's results or its count go to: once its reader has gone (| head) the run
    // ends by SIGPIPE, as a write to it would end it, without waiting for a line to write.
    int outputFd = -1;
};

// Follows the regular, uncompressed file open at fd, from its start, until run.stopFd becomes
// readable; then filters what is left (a last line without its line end among it) and gives
// the count of matching lines over everything filtered. Rotations are told on notes, one line
// each. Raises what the streaming filter raises (a write that fails among it), and EStreamError
// when a new file at the path has a signature that contradicts the followed encoding.
std::int64_t FollowFile(const FollowRun& run, FileDescriptor fd, std::ostream& notes);

} // namespace culvane
