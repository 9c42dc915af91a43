/*
 * Checks that the application owns its resource manager, whether given or made by itself, and that
 * init() and exit() open and give back its pictures and fonts.
 */
#include "libs/tkl/App.h"

#include <gtest/gtest.h>

#include "libs/gp/Resources.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/PictureManager.h"
#include "tests/libs/tkl/ToolkitResources.h"

namespace {

class CountingResources : public Hcy::TKL::ResourceManager {
public:
    // The count lives in the test, because the manager is already deleted when the count is read.
    explicit CountingResources(int& releases) : m_releases(releases) {}
    void release() override
    {
        ++m_releases;
        ResourceManager::release();
    }

private:
    int& m_releases;
};

} // namespace

TEST(TklApp, OwnsTheResourceManagerGivenOrItsOwn)
{
    int releases = 0;
    {
        auto given = std::make_unique<CountingResources>(releases);
        // Taken before the move empties the pointer; it serves only to compare addresses.
        Hcy::TKL::ResourceManager* raw = given.get();
        Hcy::TKL::App app(std::move(given));
        EXPECT_EQ(app.getResourceManager(), raw);
    }
    EXPECT_EQ(releases, 1) << "released and deleted with the application";
    Hcy::TKL::App own;
    EXPECT_NE(own.getResourceManager(), nullptr);
}

TEST(TklApp, InitOpensThePictureAndFontIndexesOfTheProgramsResources)
{
    ToolkitResources::TestModule module;
    // The module has to point at the program's resources before init() opens the indexes in them.
    module.setInstance(&Hcy::GP::programResources());
    Hcy::TKL::App app;
    ASSERT_TRUE(app.init());
    EXPECT_TRUE(app.getResourceManager()->isInitialised());
    EXPECT_NE(app.getResourceManager()->getPictureManager(), nullptr);
    EXPECT_NE(app.getResourceManager()->getFontManager(), nullptr);
    app.exit(true);
    EXPECT_FALSE(app.getResourceManager()->isInitialised()) << "the exit gives the pictures and fonts back";
    EXPECT_EQ(app.getResourceManager()->getFontManager(), nullptr);
}
