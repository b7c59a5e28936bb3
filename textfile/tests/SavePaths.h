// The save paths that a stop at any moment must not break, for the tests that stop saves (by
// SIGKILL, or after any system call): each is set up afresh in a folder, run in a child
// process, and checked once the next start's recovery has run.
#pragma once

#include "base/SaveRecords.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FileBytes.h"
#include "textfile/memory/TextFile.h"
#include "textfile/save/Save.h"
#include "textfile/view/ShownFile.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace culvane::testing {

// The folder where the stopped saves run, with TMPDIR (the staged copies) and XDG_STATE_HOME
// (the journal) inside it, for as long as it lives: on tmpfs (/dev/shm) where there is one, as
// a stop keeps what the kernel was given whatever the disk, and a disk's fsyncs would only
// slow the test down.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string tmpl = std::filesystem::is_directory("/dev/shm")
                               ? "/dev/shm/culvane-stop-XXXXXX"
                               : "/tmp/culvane-stop-XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
        for (const char* name : {"TMPDIR", "XDG_STATE_HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("TMPDIR", (path_ + "/case/staging").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path_ + "/state").c_str(), 1);
    }
    ~ScratchFolder() {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder a save path is set up in.
    std::string Case() const { return path_ + "/case"; }

private:
    std::string path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A text of about size bytes in lines; salt tells the old text from the new. Made once for
// each size and salt.
inline const std::string& LinesOfText(std::size_t size, char salt) {
    static std::map<std::pair<std::size_t, char>, std::string> made;
    std::string& text = made[{size, salt}];
    for (std::size_t i = 0; text.size() < size; ++i)
        text += std::string(1, salt) + " line " + std::to_string(i * 7919 % 100003) +
                (i % 5 == 0 ? " zz" : "") + "\r\n";
    return text;
}

// The bytes of the file at path (empty when there is none), read in large pieces.
inline std::string FileContent(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

enum class SaveTargetKind {
    Plain,          // a plain file of the user's: replaced atomically
    NewThroughLink, // the missing target of a link: a new file
    HardLinked,     // a second link: written in place
    OtherOwner,     // another owner's file (root only): written in place
};

enum class SaveSource {
    Stream,     // the streaming save (culvane-cli's, the window's for an untouched view)
    PaneBuffer, // a whole text in memory
    ViewResult, // the staged result of a START in the view: linked into place or copied
};

struct SavePath {
    const char* name;
    SaveTargetKind kind;
    SaveSource source;
};

inline const std::vector<SavePath>& SavePaths() {
    static const std::vector<SavePath> paths{
        {"atomic", SaveTargetKind::Plain, SaveSource::Stream},
        {"new file through a link", SaveTargetKind::NewThroughLink, SaveSource::Stream},
        {"view link", SaveTargetKind::Plain, SaveSource::ViewResult},
        {"in place over a hard link", SaveTargetKind::HardLinked, SaveSource::Stream},
        {"in place from the pane", SaveTargetKind::HardLinked, SaveSource::PaneBuffer},
        {"view result in place", SaveTargetKind::HardLinked, SaveSource::ViewResult},
        {"in place over another owner's file", SaveTargetKind::OtherOwner, SaveSource::Stream},
    };
    return paths;
}

// One save path set up in dir: target.txt with its old text (none for a new file), in.txt the
// view's input, and the kind's other names.
class SaveFixture {
public:
    SaveFixture(const SavePath& path, const std::string& dir, std::size_t size)
        : path_(path), dir_(dir), old_(LinesOfText(size, 'o')), input_(LinesOfText(size, 'n')) {
        namespace fs = std::filesystem;
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/work");
        fs::create_directories(dir_ + "/staging");
        WriteBytes(Work("in.txt"), input_);
        saveTo_ = Work("target.txt");
        switch (path_.kind) {
        case SaveTargetKind::Plain:
            WriteBytes(Work("target.txt"), old_);
            break;
        case SaveTargetKind::NewThroughLink:
            old_.clear();
            fs::create_symlink("target.txt", Work("link"));
            saveTo_ = Work("link");
            break;
        case SaveTargetKind::HardLinked:
            WriteBytes(Work("target.txt"), old_);
            fs::create_hard_link(Work("target.txt"), Work("second"));
            break;
        case SaveTargetKind::OtherOwner:
            WriteBytes(Work("target.txt"), old_);
            [[maybe_unused]] const int r = ::chown(Work("target.txt").c_str(), kNobody, kNobody);
            break;
        }
        names_ = Names();
    }

    std::string Work(const std::string& name) const { return dir_ + "/work/" + name; }
    const std::string& SaveTo() const { return saveTo_; }
    const std::string& Input() const { return input_; }

    // The save, its preparation done: the input as it is (a stream, the pane's text), or what a
    // START that deletes the lines with "zz" makes of it (the view).
    std::function<void()> Prepare() const {
        const std::string to = saveTo_;
        const std::string in = Work("in.txt");
        switch (path_.source) {
        case SaveSource::Stream:
            return [to, text = input_] {
                SaveStreamToFile(to, [&](const StreamWrite& write) {
                    for (std::size_t at = 0; at < text.size(); at += 256 << 10)
                        write(std::string_view(text).substr(at, 256 << 10));
                });
            };
        case SaveSource::PaneBuffer:
            return [to, in] {
                LineBuffer buffer;
                LoadFromFile(buffer, in);
                SaveToFile(buffer, to);
            };
        case SaveSource::ViewResult: {
            auto shown = std::make_shared<ShownFile>(OpenShownFile(in, 1));
            SearchOptions o;
            o.FirstWord = u"zz";
            const PaneStep none = [](std::uint64_t, std::uint64_t) {};
            auto pass = std::make_shared<ShownPass>(
                FilterShownFile(*shown, o, ShownResultPlaces(Work("target.txt")), none));
            return [to, pass, none] { SaveShownFile(to, *pass->result, none); };
        }
        }
        return {};
    }

    // What is wrong after a stopped save and the next start's recovery, given the bytes a
    // whole save writes; empty when the target holds its old bytes or its new ones, its other
    // link the same, and nothing else is left or changed.
    std::string Check(const std::string& newBytes) const {
        namespace fs = std::filesystem;
        const bool exists = fs::exists(Work("target.txt"));
        const std::string now = FileContent(Work("target.txt"));
        if (!(exists ? now == newBytes || (now == old_ && !old_.empty()) : old_.empty()))
            return "the target holds " + std::to_string(now.size()) + " other bytes";
        if (path_.kind == SaveTargetKind::HardLinked && FileContent(Work("second")) != now)
            return "the second link differs";
        if (FileContent(Work("in.txt")) != input_) return "the input changed";
        // The target's presence was checked above.
        const auto withTarget = [](std::vector<std::string> names) {
            names.push_back("work/target.txt");
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            return names;
        };
        const std::vector<std::string> names = withTarget(Names());
        if (names != withTarget(names_)) {
            std::string all;
            for (const std::string& n : names)
                all += n + " ";
            return "left: " + all;
        }
        return "";
    }

private:
    // Every name under dir, the state folder's records included (it lies outside).
    std::vector<std::string> Names() const {
        namespace fs = std::filesystem;
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            // The thread sanitizer's runtime keeps a file of its own in the temporary folder
            // while a process lives; a kill leaves it there. It is none of the save's.
            if (e.path().filename().string().starts_with("tsan.rodata.")) continue;
            names.push_back(e.path().lexically_relative(dir_).string());
        }
        const std::string state = SaveRecordFolder();
        if (fs::exists(state))
            for (const auto& e : fs::directory_iterator(state))
                names.push_back("state: " + e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    SavePath path_;
    std::string dir_;
    std::string old_, input_;
    std::string saveTo_;
    std::vector<std::string> names_;
};

} // namespace culvane::testing
