/*
 * Checks the object that owns a picture manager and a font manager and opens both from their index
 * resources. Traced subclasses replace the two through the create methods and write to one shared
 * trace as they close, which makes the order of closing visible. That order matters because fonts
 * hold uses of pictures: they must give them back while the picture manager still has its entries.
 * The remaining tests cover failed starts, the lookup of ids in the indexes and raw resource
 * streams.
 */
#include "libs/tkl/ResourceManager.h"

#include "libs/tkl/Font.h"
#include "libs/tkl/PictureManager.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Hcy::TKL;
using namespace ToolkitResources;

namespace {

using Trace = std::vector<std::string>;

// Managers that note when they close, and how many users the glyph strip
// still had then.
class TracedPictureManager : public PictureManager {
public:
    explicit TracedPictureManager(Trace& trace) : m_trace(trace) {}
    void close() override
    {
        // Looked up before the base close() runs, as that empties the entries. A strip without an
        // entry is noted as 0 too, so the 0 after a failed start says nothing about fonts.
        const auto* strip = findEntry(100);
        m_trace.push_back("pictures closed, strip used " + std::to_string(strip ? strip->useCount() : 0));
        PictureManager::close();
    }

private:
    Trace& m_trace;
};

class TracedFontManager : public FontManager {
public:
    TracedFontManager(PictureManager* pictures, Trace& trace) : FontManager(pictures), m_trace(trace) {}
    void close() override
    {
        m_trace.push_back("fonts closed");
        FontManager::close();
    }

private:
    Trace& m_trace;
};

// The managers made here keep a reference to trace. As a member of the derived class it is
// destroyed before the ResourceManager base, so tests that end with managers open call release()
// first.
class TracedResourceManager : public ResourceManager {
public:
    std::unique_ptr<PictureManager> createPictureManager() override
    {
        ++picturesMade;
        return std::make_unique<TracedPictureManager>(trace);
    }
    std::unique_ptr<FontManager> createFontManager(ResourceManager& resources) override
    {
        ++fontsMade;
        // Asks for the picture manager at this moment, so it must already be in place when the
        // font manager is made.
        return std::make_unique<TracedFontManager>(resources.getPictureManager(), trace);
    }
    Trace trace;
    int picturesMade = 0;
    int fontsMade = 0;
};

class ResourceManagerTest : public ModuleFixture {
protected:
    // Index 1 lists pictures 100 and 101 and font 4; index 5000 lists picture 200 and font 40, so
    // the entries show which index was read. Font 4 takes its glyphs from picture 100, which links
    // the two managers.
    void SetUp() override
    {
        PictureRecord record;
        resources.add("PM", 1, pmIndex({{100, record}, {101, record}}));
        resources.add("FM", 1, fmIndex({4}));
        resources.add("PM", 5000, pmIndex({{200, record}}));
        resources.add("FM", 5000, fmIndex({40}));
        resources.add("FRM", 7, Writer().u32(0xA1B2C3D4).bytes);
        std::vector<uint32_t> strip(size_t(2560) * 4, 0xFF808080);
        resources.add("PICTURE", 100, PictureFiles::writePngRgba(2560, 4, strip));
        FontRecord font;
        font.glyphs = 100;
        resources.add("FNT", 4, fntRecord(font));
        install();
    }
};

} // namespace

TEST_F(ResourceManagerTest, InitOpensBothIndexesOnceAndReleaseClosesFontsBeforePictures)
{
    TracedResourceManager manager;
    EXPECT_FALSE(manager.isInitialised());
    EXPECT_EQ(manager.getPictureManager(), nullptr);
    ASSERT_TRUE(manager.init(1, 1));
    PictureManager* pictures = manager.getPictureManager();
    FontManager* fonts = manager.getFontManager();
    ASSERT_TRUE(pictures && fonts);
    EXPECT_TRUE(pictures->isOpen());
    EXPECT_TRUE(fonts->isOpen());
    EXPECT_EQ(fonts->pictureManager(), pictures) << "fonts take their pictures from the same resources";

    EXPECT_TRUE(manager.init(1, 1));
    // True although nothing is read: picture 200, listed in index 5000 alone, stays unknown below.
    EXPECT_TRUE(manager.init(5000, 5000)) << "initialised: nothing is opened again";
    EXPECT_EQ(manager.picturesMade, 1);
    EXPECT_EQ(manager.getPictureManager(), pictures);
    EXPECT_FALSE(pictures->hasEntry(200));

    // A font holding its glyph strip gives it back before the pictures close.
    Font* font = fonts->acquire(4);
    ASSERT_NE(font, nullptr);
    // Having a renderer means that the font has acquired picture 100, hence the one use counted
    // next.
    ASSERT_NE(font->mainRenderer(), nullptr);
    EXPECT_EQ(pictures->findEntry(100)->useCount(), 1u);
    manager.release();
    // Had the pictures closed first, their line would come first and say "used 1".
    EXPECT_EQ(manager.trace, (Trace{"fonts closed", "pictures closed, strip used 0"}));
    EXPECT_FALSE(manager.isInitialised());
    EXPECT_EQ(manager.getPictureManager(), nullptr);
    EXPECT_EQ(manager.getFontManager(), nullptr);

    manager.release();
    EXPECT_EQ(manager.trace.size(), 2u) << "releasing twice does nothing";
    EXPECT_TRUE(manager.init(5000, 5000)) << "init again after a release";
    EXPECT_TRUE(manager.getPictureManager()->hasEntry(200));
    manager.release();
}

TEST_F(ResourceManagerTest, AMissingIndexFailsInitWhichALaterInitMayStillDo)
{
    TracedResourceManager manager;
    EXPECT_FALSE(manager.init(99, 1));
    EXPECT_FALSE(manager.isInitialised());
    EXPECT_EQ(manager.getPictureManager(), nullptr);
    EXPECT_EQ(manager.fontsMade, 0) << "no font manager after the picture index failed";
    // The picture manager was made, failed to open and was closed again before init gave up.
    EXPECT_EQ(manager.trace, (Trace{"pictures closed, strip used 0"}));

    // Here the pictures open and the fonts fail. Init keeps both or neither, so the opened picture
    // manager is dropped as well.
    EXPECT_FALSE(manager.init(1, 99));
    EXPECT_EQ(manager.getFontManager(), nullptr);
    EXPECT_EQ(manager.getPictureManager(), nullptr);

    EXPECT_TRUE(manager.init(1, 1));
    EXPECT_TRUE(manager.isInitialised());
    manager.release();
}

TEST_F(ResourceManagerTest, HasResourcesNeedsEveryNonZeroIdInItsIndex)
{
    ResourceManager manager;
    EXPECT_FALSE(manager.hasResources(100, 4)) << "not initialised";
    ASSERT_TRUE(manager.init(1, 1));
    // A zero id asks for nothing and is passed over, but two zeros give false. One unknown id,
    // such as 555 or 44, is enough to fail the pair.
    const struct {
        uint32_t picture, font;
        bool expected;
    } cases[] = {{0, 0, false}, {100, 0, true}, {0, 4, true}, {100, 4, true},
                 {555, 4, false}, {100, 44, false}, {555, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(manager.hasResources(c.picture, c.font), c.expected) << c.picture << ", " << c.font;
    manager.release();
}

TEST_F(ResourceManagerTest, ResourceStreamsAreLittleEndianAndNullWhenMissing)
{
    ResourceManager manager;
    // Works without init(), as streams don't go through the two managers. The caller owns the
    // stream it gets.
    std::unique_ptr<Hcy::GP::ResourceStream> form = manager.getResourceStream(7, "FRM");
    ASSERT_NE(form, nullptr);
    // The top bit of 0xA1B2C3D4 is set, so readInt32 gives a negative number; the cast brings back
    // the unsigned value for the comparison.
    EXPECT_EQ(uint32_t(form->readInt32()), 0xA1B2C3D4u);
    EXPECT_EQ(manager.getResourceStream(8, "FRM"), nullptr);
    // Id 7 exists under "FRM" only: type and id together name a resource.
    EXPECT_EQ(manager.getResourceStream(7, "FNT"), nullptr);
}
