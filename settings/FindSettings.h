// What the find bar remembers: the last text sought and whether case was matched, in a section
// of its own in the settings file. It is written only once the bar was used, so a settings file
// of someone who never finds stays byte for byte as it was.
#pragma once

#include <optional>
#include <string>

namespace culvane {

struct FindSettings {
    std::string text; // UTF-8
    bool matchCase = false;
};

// The remembered find settings; nothing when the file holds none.
std::optional<FindSettings> LoadFindSettings();
// Raises EIniFileException "Unable to write to <file>" as SaveSettings does.
void SaveFindSettings(const FindSettings& settings);

} // namespace culvane
