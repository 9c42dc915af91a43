/*
 * Checks the start-up step that makes the analysis folders below a data root and the release that
 * undoes it. Success brings up the shared cover art manager and the metadata codec without a
 * message; a folder that cannot be made stops the step with one message. Both objects outlive the
 * call, so a successful start must be paired with a release.
 */
#include "Base/App/AnalysisFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataCodec.h"
#include "Base/Utils/StringTables.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/FileName.h"
#include "tests/support/LogCapture.h"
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
    EXPECT_TRUE(MetadataCodec::isInitialised()) << "tag jobs may encode and decode blocks";
    // Release takes down the manager and the codec, so later tests start without them.
    releaseAnalysisFolders();
    EXPECT_EQ(CoverArtManager::instance(), nullptr);
    EXPECT_FALSE(MetadataCodec::isInitialised());
}

TEST(AnalysisFoldersTest, AFolderThatCannotBeMadeStopsStartUpWithItsMessage)
{
    // The expected texts come from the string tables, which must be loaded before a failure can be
    // worded.
    StringTable::loadDefaultTables(nullptr);
    struct Case {
        const char* blocked;
        const char16_t* message;
    };
    // Each round blocks one folder in a fresh root, so its message can be tied to that folder.
    for (const Case c : {Case{"Coverart", u"Could not initialize Sorvane. Error resolving the coverart directory."},
                         Case{"Stripes", u"Could not initialize Sorvane. Error resolving the stripe directory."},
                         Case{"Transients", u"Could not initialize Sorvane. Error resolving the transient directory."}}) {
        TestSupport::TempDir root;
        root.write(c.blocked, "a file where the folder belongs");
        std::vector<String> shown;
        EXPECT_FALSE(resolveAnalysisFolders(FileName(Hcy::GP::pathFromNative(root.str()) + u"/"),
                                            [&](const String& text) { shown.push_back(text); }));
        // Exactly one message: the step gives up at the first failure.
        ASSERT_EQ(shown.size(), 1u) << c.blocked;
        // The table's words, then the system's cause.
        EXPECT_EQ(Hcy::GP::toUtf8(shown[0]), Hcy::GP::toUtf8(String(c.message)) + "\n" + std::strerror(EEXIST));
    }
    // Without a message sink it still answers.
    EXPECT_FALSE(resolveAnalysisFolders(FileName(), nullptr));
    // None of the failed starts may leave the codec initialised.
    EXPECT_FALSE(MetadataCodec::isInitialised());
    // Exit after a start-up that gave up reports no misuse of the codec.
    TestSupport::LogCapture log;
    releaseAnalysisFolders();
    EXPECT_EQ(log.count("RTCheck failed"), 0u);
}

} // namespace
