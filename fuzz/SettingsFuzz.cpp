// Fuzz target for the settings file: one write into an arbitrary existing file, then checks
// that what was written reads back, that the write changed at most its own line, and that a
// refused write left the file byte for byte with no stray files beside it.
//
// Input: one byte of flags (1: write through a symbolic link, 2: the file is read-only), then
// section, key, value and the file's content, separated by 0x1F (the content takes the rest).
#include "base/Exceptions.h"
#include "package/QuibrelTPU.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using culvane::EIniFileException;
using culvane::TQuibrelIniFile;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    std::abort();
}

// One folder for the whole run, on a memory file system when there is one (the service syncs
// every write); emptied before every input and removed at exit.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        path = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        path += "/culvane-fuzz-XXXXXX";
        Check(::mkdtemp(path.data()) != nullptr, "no temporary folder");
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const std::string& Folder() {
    static const ScratchFolder folder;
    return folder.path;
}

std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Entries() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder()))
        names.insert(e.path().filename());
    return names;
}

// Takes the text up to the next separator (or the rest) off the front of data.
std::string Field(std::string_view& data) {
    const auto sep = data.find('\x1F');
    const std::string field(data.substr(0, sep));
    data.remove_prefix(sep == std::string_view::npos ? data.size() : sep + 1);
    return field;
}

// Whether after differs from before only within one line: the bytes between their common
// beginning and common end hold no line break of before.
bool ChangesOneLineAtMost(const std::string& before, const std::string& after) {
    const std::size_t most = std::min(before.size(), after.size());
    std::size_t head = 0;
    while (head < most && before[head] == after[head])
        ++head;
    std::size_t tail = 0;
    while (tail < most - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const std::string_view removed =
        std::string_view(before).substr(head, before.size() - head - tail);
    return removed.find('\n') == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string section = Field(rest), key = Field(rest), value = Field(rest);
    const std::string content(rest);

    for (const auto& e : fs::directory_iterator(Folder()))
        fs::remove_all(e.path());
    const std::string real = Folder() + "/settings.ini";
    const std::string link = Folder() + "/link.ini";
    const bool viaLink = (flags & 1) != 0;
    std::ofstream(real, std::ios::binary) << content;
    if (viaLink) fs::create_symlink("settings.ini", link);
    if (flags & 2) ::chmod(real.c_str(), 0444);
    const std::string file = viaLink ? link : real;
    const auto entries = Entries();

    TQuibrelIniFile ini(file);
    bool written = true;
    try {
        ini.WriteString(section, key, value);
    } catch (const EIniFileException& e) {
        Check(e.what() == "Unable to write to " + file, "refusal with another message");
        written = false;
    }
    Check(Entries() == entries, "files beside the settings file came or went");
    Check(!viaLink || fs::is_symlink(link), "the link was replaced");
    const std::string after = Read(real);
    if (!written) {
        Check(after == content, "a refused write changed the file");
        return 0;
    }
    Check((flags & 2) == 0, "a read-only file was written");
    Check(ChangesOneLineAtMost(content, after), "a write changed more than its own line");

    // Within the 2047-unit limit a value reads back whole; beyond it, as a byte prefix.
    const std::string back = ini.ReadString(section, key, "\x01missing");
    Check(value.starts_with(back), "a written value read back as another text");
    Check(back == value || (value.size() > 2047 && back.size() >= 2046),
          "a written value did not read back whole");
    Check(ini.ValueExists(section, key), "a written key does not exist");

    // Writing the same value again changes nothing.
    ini.WriteString(section, key, value);
    Check(Read(real) == after, "a second identical write changed the file");
    return 0;
}
