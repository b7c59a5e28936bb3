// The find bar's section of the settings file.
#include "settings/FindSettings.h"

#include "package/QuibrelTPU.h"
#include "settings/UnitINI.h"

namespace culvane {

namespace {
constexpr const char* kFind = "Find";
constexpr const char* kText = "Text";
constexpr const char* kMatchCase = "MatchCase";
} // namespace

std::optional<FindSettings> LoadFindSettings() {
    TQuibrelIniFile ini(SettingsFileName());
    // The text key alone decides: stored but empty text still counts as remembered, and a missing
    // MatchCase reads as false.
    if (!ini.ValueExists(kFind, kText)) return std::nullopt;
    return FindSettings{ini.ReadString(kFind, kText, ""), ini.ReadBool(kFind, kMatchCase, false)};
}

void SaveFindSettings(const FindSettings& settings) {
    TQuibrelIniFile ini(SettingsFileName());
    // Two separate writes: if the second raises, the new text is already stored beside the old
    // case setting.
    ini.WriteString(kFind, kText, settings.text);
    ini.WriteBool(kFind, kMatchCase, settings.matchCase);
}

} // namespace culvane
