// The records of saves under way: small files in the user's state folder that say what a save
// is about to put where before it does so, so that whichever program starts next can clean up
// after, or finish, a save that a kill, a crash or a power cut stopped. A record is locked by
// the process that stores it for as long as that process keeps it, so the record of a save
// still running is never taken for an abandoned one.
#pragma once

#include "base/FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace culvane {

// Where the records live: $XDG_STATE_HOME/culvane, else $HOME/.local/state/culvane; empty when
// neither variable is set.
std::string SaveRecordFolder();

class SaveRecord {
public:
    SaveRecord() = default;
    // Lets the record go without removing it: what it says stays for the next start.
    ~SaveRecord();
    SaveRecord(const SaveRecord&) = delete;
    SaveRecord& operator=(const SaveRecord&) = delete;

    // Stores text as the record (a new one, or in place of what it said before), durable (the
    // file, then its folder, fsynced) when this returns: a new version is written and fsynced
    // under a name of its own and renamed over the old one, so a stop at any moment leaves one
    // whole version. False when the state folder takes no record; the save then goes on
    // without one.
    bool Store(const std::string& text);
    // Writes bytes at offset into the stored record, without waiting for the disk: a note that
    // a kill keeps and a power cut may lose.
    void Note(std::uint64_t offset, std::string_view bytes);
    // Removes the record. Not waited for on disk: a record that a power cut brings back only
    // names things that are gone, which the next start sees.
    void Remove();

private:
    std::string name_;
    FileDescriptor fd_;
};

// Calls handle with the text of each record that no running process holds (its save ended
// without removing it); a record handle says it is done with is removed. Versions left half
// stored are removed. Costs one failed look-up when there is no state folder yet.
void ForEachAbandonedRecord(const std::function<bool(const std::string& text)>& handle);

// A record's text as lines of "key value", the value escaped so that any path fits on one line.
std::string RecordLine(std::string_view key, std::string_view value);
// The value of the first line of text with that key; nothing when there is none.
bool RecordValue(const std::string& text, std::string_view key, std::string& value);

} // namespace culvane
