#include "Base/App/AnalysisFolders.h"

#include <gtest/gtest.h>

#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Utils/StringTables.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;

TEST(AnalysisFoldersTest, TheCoverArtStripesAndTransientsFoldersAreMadeInTheRoot)
{
    TestSupport::TempDir root;
    std::vector<String> shown;
    ASSERT_TRUE(resolveAnalysisFolders(FileName(Hcy::GP::pathFromNative(root.str()) + u"/"),
                                       [&](const String& text) { shown.push_back(text); }));
    EXPECT_TRUE(std::filesystem::is_directory(root / "Coverart"));
    ASSERT_NE(CoverArtManager::instance(), nullptr);
    EXPECT_TRUE(CoverArtManager::instance()->isEnabled());
    EXPECT_TRUE(std::filesystem::is_directory(root / "Stripes"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "Transients"));
    EXPECT_TRUE(shown.empty());
    releaseAnalysisFolders();
    EXPECT_EQ(CoverArtManager::instance(), nullptr);
}

TEST(AnalysisFoldersTest, AFolderThatCannotBeMadeStopsStartUpWithItsMessage)
{
    StringTable::loadDefaultTables(nullptr);
    struct Case {
        const char* blocked;
        const char16_t* message;
    };
    for (const Case c : {Case{"Coverart", u"Could not initialize Sorvane. Error resolving the coverart directory."},
                         Case{"Stripes", u"Could not initialize Sorvane. Error resolving the stripe directory."},
                         Case{"Transients", u"Could not initialize Sorvane. Error resolving the transient directory."}}) {
        TestSupport::TempDir root;
        root.write(c.blocked, "a file where the folder belongs");
        std::vector<String> shown;
        EXPECT_FALSE(resolveAnalysisFolders(FileName(Hcy::GP::pathFromNative(root.str()) + u"/"),
                                            [&](const String& text) { shown.push_back(text); }));
        ASSERT_EQ(shown.size(), 1u) << c.blocked;
        EXPECT_EQ(shown[0], String(c.message));
    }
    // Without a message sink it still answers.
    EXPECT_FALSE(resolveAnalysisFolders(FileName(), nullptr));
    releaseAnalysisFolders();
}

} // namespace
