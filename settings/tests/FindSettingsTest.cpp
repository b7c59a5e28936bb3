// The find bar's section: absent until written, written beside the other sections without
// touching them, read back as written.
#include "settings/FindSettings.h"

#include "settings/UnitINI.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

namespace culvane {
namespace {

using culvane::testing::ReadBytes;
using culvane::testing::TempDir;
using culvane::testing::WriteBytes;

TEST(FindSettingsTest, NoneUntilWrittenThenReadBackBesideTheOtherSections) {
    TempDir dir;
    const std::string file = SettingsFileName();
    const std::string before = "[User]\r\nPath=/tmp/a.log\r\n";
    WriteBytes(file, before);
    EXPECT_FALSE(LoadFindSettings());
    EXPECT_EQ(ReadBytes(file), before); // reading writes nothing

    SaveFindSettings({"caf\xC3\xA9 = [x]", true});
    const std::optional<FindSettings> read = LoadFindSettings();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "caf\xC3\xA9 = [x]");
    EXPECT_TRUE(read->matchCase);
    EXPECT_EQ(ReadBytes(file).substr(0, before.size()), before);

    SaveFindSettings({"", false}); // an empty text is remembered as such
    ASSERT_TRUE(LoadFindSettings());
    EXPECT_EQ(LoadFindSettings()->text, "");
    EXPECT_FALSE(LoadFindSettings()->matchCase);
}

} // namespace
} // namespace culvane
