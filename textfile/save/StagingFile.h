// An unnamed temporary file that holds an output until it is complete, for a file that is
// written in place only once its whole new text exists. It goes where there is room: a place
// that fills up part way hands what it holds on to the next one.
#pragma once

#include "base/Exceptions.h"
#include "base/FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace culvane {

// The places for temporary files: TMPDIR when the user names one, then /tmp.
std::vector<std::string> TemporaryPlaces();

// The failure of a temporary file that none of places had room for: names the places and,
// when known (not 0), the size it needs at least.
EWriteError NoRoomIn(const std::vector<std::string>& places, std::uint64_t needed);

class StagingFile {
public:
    // The places tried for an output that will be written over target, in order: TMPDIR when
    // the user names one; target's own folder (so the room the output needs is found where it
    // will go); /tmp.
    static std::vector<std::string> PlacesFor(const std::string& target);

    // Opens the file in the first of places that takes one (readable by its owner only; it
    // disappears when closed, whatever ends the run). A linkable one may be given a name in
    // its folder once complete (LinkIntoPlace), where the file system allows. Raises
    // EWriteError when no place takes a file.
    explicit StagingFile(std::vector<std::string> places, bool linkable = false);
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    // Appends bytes. A place that takes no more (full, over a quota) hands what the file holds
    // to the next place that takes a file, and the bytes go there. Raises EWriteError when no
    // place is left, naming the places and the size the file needs when none had room.
    void Write(std::string_view bytes);
    // The bytes written so far.
    std::uint64_t Size() const { return size_; }
    // The file's descriptor, at its start, to read what was written.
    int Rewound();
    // Hands the file on, complete: it is then the caller's to keep or close.
    FileDescriptor Take();
    // Moves what the file holds to the next place on another file system than device, when it
    // is on that one now: the room it takes there is then free for the file it is written
    // over. False, with nothing changed, when it is elsewhere already or no place takes it.
    bool MoveOffDevice(dev_t device);
    // The file's descriptor, where it is now, and the folder it is in.
    int Descriptor() const { return fd_.Get(); }
    const std::string& Folder() const { return places_[next_ - 1]; }

private:
    // Moves what the file holds to the next place that takes it all and that suits; false,
    // with the file where it was, when none does.
    bool MoveOn(const std::function<bool(int fd)>& suits);

    std::vector<std::string> places_;
    bool linkable_ = false;
    std::size_t next_ = 0; // the next place to try
    FileDescriptor fd_;
    std::uint64_t size_ = 0;
};

} // namespace culvane
