#include "Base/App/AnalysisFolders.h"

#include <gtest/gtest.h>

#include "Base/Utils/StringTables.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;

TEST(AnalysisFoldersTest, TheStripesFolderIsMadeInTheRoot)
{
    TestSupport::TempDir root;
    std::vector<String> shown;
    ASSERT_TRUE(resolveAnalysisFolders(FileName(Hcy::GP::pathFromNative(root.str()) + u"/"),
                                       [&](const String& text) { shown.push_back(text); }));
    EXPECT_TRUE(std::filesystem::is_directory(root / "Stripes"));
    EXPECT_TRUE(shown.empty());
    releaseAnalysisFolders();
}

TEST(AnalysisFoldersTest, AStripesFolderThatCannotBeMadeStopsStartUpWithItsMessage)
{
    StringTable::loadDefaultTables(nullptr);
    TestSupport::TempDir root;
    root.write("Stripes", "a file where the folder belongs");
    std::vector<String> shown;
    EXPECT_FALSE(resolveAnalysisFolders(FileName(Hcy::GP::pathFromNative(root.str()) + u"/"),
                                        [&](const String& text) { shown.push_back(text); }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], String(u"Could not initialize Sorvane. Error resolving the stripe directory."));
    // Without a message sink it still answers.
    EXPECT_FALSE(resolveAnalysisFolders(FileName(), nullptr));
    releaseAnalysisFolders();
}

} // namespace
