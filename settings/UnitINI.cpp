// Loading and saving the eleven settings keys in their fixed order.
#include "settings/UnitINI.h"

#include "package/QuibrelIO.h"
#include "package/QuibrelTPU.h"

namespace culvane {

namespace {
constexpr const char* kWindow = "WindowState";
constexpr const char* kUser = "User";
// Read, never written: a user who sets it keeps it, other settings files stay as they were.
constexpr const char* kFileView = "FileView";
constexpr const char* kThresholdMiB = "ThresholdMiB";

// One search text box with the key it is stored under and the text shown when that key is absent.
struct TextKey {
    SettingsWindow::Box box;
    const char* key;
    const char* fallback;
};
// Loading and saving both walk this table, so a row added here is read and written alike, and the
// row order is the order of the keys in a new file. A key that is present but empty gives an empty
// box, not the fallback.
constexpr TextKey kSearchKeys[] = {
    {SettingsWindow::Box::Search1, "SearchStr1", "First word"},
    {SettingsWindow::Box::Search2, "SearchStr2", "Second word"},
    {SettingsWindow::Box::Search3, "SearchStr3", "OR   third word"},
    {SettingsWindow::Box::Replace, "ReplaceStr", "replacement text here"},
};

} // namespace

// The name is appended without a separator, so the folder must come back ending in one.
std::string SettingsFileName() {
    return GetAppDataFolder(kApplicationName) + "settings.ini";
}

void LoadSettings(SettingsWindow& window) {
    TQuibrelIniFile ini(SettingsFileName());
    window.SetLeft(ini.ReadInteger(kWindow, "left", 50));
    window.SetTop(ini.ReadInteger(kWindow, "top", 50));
    window.SetWidth(ini.ReadInteger(kWindow, "width", 750));
    window.SetHeight(ini.ReadInteger(kWindow, "height", 550));
    // The default goes through the same unit as the key: 256 MiB in bytes, shifted right by 20,
    // gives 256.
    const std::int32_t mib =
        ini.ReadInteger(kFileView, kThresholdMiB, std::int32_t(kDefaultFileViewThreshold >> 20));
    // Widening before the shift keeps large values whole: 4096 becomes 4294967296 bytes, which 32
    // bits cannot hold. A negative value gives the default, while 0 passes through as 0.
    window.SetFileViewThreshold(mib < 0 ? kDefaultFileViewThreshold : std::uint64_t(mib) << 20);
    // May load the named file; a failure there ends the loading of settings here.
    window.SetBoxText(SettingsWindow::Box::Path,
                      ini.ReadString(kUser, "Path", "Full path to the file you want to load..."));
    for (const auto& k : kSearchKeys)
        window.SetBoxText(k.box, ini.ReadString(kUser, k.key, k.fallback));
    window.SetChecked(SettingsWindow::Check::IgnoreSpaces,
                      ini.ReadBool(kUser, "IgnoreSpaces", true));
    // The key must be spelled here exactly as in SaveSettings, or a saved choice would read back
    // as the default.
    window.SetChecked(SettingsWindow::Check::CaseSensitive,
                      ini.ReadBool(kUser, "CaseSensitiv", false));
}

void SaveSettings(SettingsWindow& window) {
    TQuibrelIniFile ini(SettingsFileName());
    // The bounds are taken once, so the four numbers written belong to the same state of the
    // window.
    const SettingsWindow::Bounds b = window.SavedBounds();
    ini.WriteInteger(kWindow, "left", b.left);
    ini.WriteInteger(kWindow, "top", b.top);
    ini.WriteInteger(kWindow, "width", b.width);
    ini.WriteInteger(kWindow, "height", b.height);
    ini.WriteString(kUser, "Path", window.BoxText(SettingsWindow::Box::Path));
    for (const auto& k : kSearchKeys)
        ini.WriteString(kUser, k.key, window.BoxText(k.box));
    ini.WriteBool(kUser, "IgnoreSpaces", window.Checked(SettingsWindow::Check::IgnoreSpaces));
    ini.WriteBool(kUser, "CaseSensitiv", window.Checked(SettingsWindow::Check::CaseSensitive));
}

} // namespace culvane
