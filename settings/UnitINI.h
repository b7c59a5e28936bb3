// The window and search settings remembered per user in settings.ini: LoadSettings puts them
// into the main window while it is created, SaveSettings writes them back when it is destroyed.
//
// The window is seen through SettingsWindow, so the routines need no toolkit. Setting the path
// box's text runs the window's path-change action inside LoadSettings (when the text differs),
// and a failure there ends LoadSettings: the boxes after it keep their design texts.
#pragma once

#include <cstdint>
#include <string>

namespace culvane {

// What the settings need from the main window.
class SettingsWindow {
public:
    enum class Box { Path, Search1, Search2, Search3, Replace };
    enum class Check { IgnoreSpaces, CaseSensitive };
    struct Bounds {
        int left, top, width, height;
    };

    virtual ~SettingsWindow() = default;
    // The outer bounds, frame included, applied one by one as read; the minimum size applies.
    virtual void SetLeft(int left) = 0;
    virtual void SetTop(int top) = 0;
    virtual void SetWidth(int width) = 0;
    virtual void SetHeight(int height) = 0;
    // The outer frame's bounds in the normal state, the ones the window returns to: also while
    // it is maximised, minimised or already hidden, so that the next run opens it as it was.
    virtual Bounds SavedBounds() const = 0;
    // Texts are UTF-8.
    virtual std::string BoxText(Box box) const = 0;
    virtual void SetBoxText(Box box, const std::string& text) = 0;
    virtual bool Checked(Check check) const = 0;
    virtual void SetChecked(Check check, bool checked) = 0;
    // Files of at least this many bytes are shown read-only from the file instead of being
    // loaded into the editor pane; 0: never. Set before the path box, whose change loads.
    virtual void SetFileViewThreshold(std::uint64_t bytes) { static_cast<void>(bytes); }
};

// The size from which a file is shown read-only, unless the settings say otherwise.
inline constexpr std::uint64_t kDefaultFileViewThreshold = std::uint64_t(256) << 20;

// The application name; the settings file is settings.ini in its per-user folder.
inline constexpr const char* kApplicationName = "Culvane";

// The settings file's full name (the per-user folder is created when missing).
std::string SettingsFileName();

void LoadSettings(SettingsWindow& window);
// Raises EIniFileException "Unable to write to <file>" when a value cannot be written; the
// keys written before it stay written.
void SaveSettings(SettingsWindow& window);

} // namespace culvane
