/*
 * Checks the two caches beneath the TrueType fonts. FontDataManager holds the bytes of a font
 * resource, and SizedFontDataManager builds one face per font id and pixel size on top of those
 * bytes. Each live face holds one use of its bytes, so the tests follow the use counts in both
 * managers as faces come and go. A face renders a glyph when it is first asked for and keeps it.
 */
#include "libs/tkl/FontData.h"

#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

using namespace Hcy::TKL::DETAIL;
using namespace ToolkitResources;

namespace {

// Id 3 is a working font, 6 has a ruined start, 7 is empty and 99 is not there at all, so each way
// of failing to get a face has its own id.
class FontDataTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        resources.add("TTFd", 3, dejaVuSans());
        Bytes corrupt = dejaVuSans();
        // Overwriting the first 64 bytes destroys the font file's header and the start of its
        // table directory, by which FreeType recognises the format.
        std::fill(corrupt.begin(), corrupt.begin() + 64, uint8_t(0x5A));
        resources.add("TTFd", 6, corrupt);
        resources.add("TTFd", 7, Bytes{});
        install();
    }

    static uint32_t key(uint32_t id, uint32_t size) { return SizedFontDataManager::makeKey(id, size); }
};

} // namespace

TEST_F(FontDataTest, TheKeyIsTheFontIdAndThePixelSizeInTheTopByte)
{
    EXPECT_EQ(key(4, 12), 0x0C000004u);
    // The size replaces the id's own top byte: 0x12 gives way to 19, which is 0x13. Ids that
    // differ in that byte alone would share a key.
    EXPECT_EQ(key(0x12345678, 19), 0x13345678u);
}

TEST_F(FontDataTest, TheBytesOfATTFdResourceAreCopiedWhole)
{
    FontDataManager manager;
    ASSERT_TRUE(manager.open(0));
    const FontData* data = manager.acquire(3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->bytes, dejaVuSans());
    const FontData* missing = manager.acquire(99);
    ASSERT_NE(missing, nullptr) << "a missing resource gives empty data";
    EXPECT_EQ(missing->size(), 0u);
    manager.close();
}

TEST_F(FontDataTest, OneFacePerFontAndSizeSharedUntilTheLastReleaseWhichGivesTheBytesBack)
{
    FontDataManager bytes;
    // The faces draw on the byte manager, so it is declared first and therefore destroyed last.
    SizedFontDataManager faces(&bytes);
    bytes.open(0);
    faces.open(0);

    SizedFontData* first = faces.acquire(key(3, 12));
    SizedFontData* second = faces.acquire(key(3, 12));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->pixelSize(), 12u);
    EXPECT_EQ(bytes.findEntry(3)->useCount(), 1u) << "one use of the bytes per face";

    SizedFontData* larger = faces.acquire(key(3, 14));
    ASSERT_NE(larger, nullptr);
    EXPECT_NE(larger, first);
    EXPECT_EQ(bytes.findEntry(3)->useCount(), 2u);

    // The answer tells whether the object is gone: the first release goes from two uses to one and
    // gives false, the second frees the face and gives true.
    EXPECT_FALSE(faces.release(key(3, 12)));
    EXPECT_NE(faces.findEntry(key(3, 12))->object(), nullptr);
    EXPECT_TRUE(faces.release(key(3, 12)));
    EXPECT_EQ(faces.findEntry(key(3, 12))->object(), nullptr);
    EXPECT_EQ(bytes.findEntry(3)->useCount(), 1u);

    // A release too many takes no other size's use of the bytes: the face
    // at 14 keeps rendering from them.
    EXPECT_TRUE(faces.release(key(3, 12)));
    // This size was never acquired, and releasing it still answers true without touching the
    // bytes.
    EXPECT_TRUE(faces.release(key(3, 99)));
    EXPECT_EQ(bytes.findEntry(3)->useCount(), 1u);
    ASSERT_NE(bytes.findEntry(3)->object(), nullptr);
    // Rendering a new glyph reads the font again, which shows that the bytes are still there.
    EXPECT_NE(larger->getGlyph('W'), nullptr);

    EXPECT_TRUE(faces.release(key(3, 14)));
    EXPECT_EQ(bytes.findEntry(3)->useCount(), 0u);
    EXPECT_EQ(bytes.findEntry(3)->object(), nullptr) << "the last face gave the bytes back";
}

TEST_F(FontDataTest, BytesThatAreNoFontGiveNoFaceAndTheirUseBack)
{
    FontDataManager bytes;
    SizedFontDataManager faces(&bytes);
    for (uint32_t id : {6u, 7u, 99u}) {
        EXPECT_EQ(faces.acquire(key(id, 12)), nullptr) << id;
        EXPECT_EQ(bytes.findEntry(id)->useCount(), 0u) << id;
        EXPECT_EQ(bytes.findEntry(id)->object(), nullptr) << id;
        // The failed face's own release gives nothing back a second time.
        EXPECT_TRUE(faces.release(key(id, 12))) << id;
    }
    // A size of 0 is no size FreeType draws at, but a face is made; the
    // renderer refuses it (GlyphRendererTest).
    SizedFontData* zero = faces.acquire(key(3, 0));
    if (zero) faces.release(key(3, 0));
    EXPECT_EQ(bytes.findEntry(3)->object(), nullptr);
}

TEST_F(FontDataTest, GlyphsAreRenderedOncePerFaceAndKeptWithTheirPlacement)
{
    FontDataManager bytes;
    SizedFontDataManager faces(&bytes);
    SizedFontData* face = faces.acquire(key(3, 12));
    ASSERT_NE(face, nullptr);
    const Glyph* w = face->getGlyph('W');
    ASSERT_NE(w, nullptr);
    // The same pointer must come back, and the render count of 1 shows that the second call drew
    // nothing.
    EXPECT_EQ(face->getGlyph('W'), w);
    EXPECT_EQ(face->renderCount(), 1u);
    // Advances are in 64ths of a pixel, so this asks for more than 8 pixels.
    EXPECT_GT(w->advance, 8 * 64);
    EXPECT_GT(w->rows, 0);
    EXPECT_GE(w->pitch, w->width);
    // A row may be padded, so the buffer is sized by pitch; step from row to row by pitch, not by
    // width.
    EXPECT_EQ(w->coverage.size(), size_t(w->rows) * size_t(w->pitch));
    // The top of a capital letter lies about 0.73 em above the baseline.
    EXPECT_EQ(w->top, 9);

    // The space has an advance and no bitmap.
    const Glyph* space = face->getGlyph(' ');
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->rows * space->width, 0);
    EXPECT_GT(space->advance, 0);

    // A character beyond 16 bits has its own cache.
    const Glyph* beyond = face->getGlyph(0x1F600);
    EXPECT_EQ(face->getGlyph(0x1F600), beyond);
    faces.release(key(3, 12));
}

TEST_F(FontDataTest, FreeTypeRunsFromTheFirstUserToTheLast)
{
    // The count is shared by the whole process, so starting at 0 also means that the tests run
    // before gave back their uses.
    EXPECT_EQ(FreeTypeUse::useCount(), 0u);
    {
        FontDataManager a;
        EXPECT_NE(a.library(), nullptr);
        EXPECT_EQ(FreeTypeUse::useCount(), 1u);
        {
            FontDataManager b;
            // Both managers share one FreeType library, and the end of the inner one must not shut
            // it down for the outer.
            EXPECT_EQ(b.library(), a.library());
            EXPECT_EQ(FreeTypeUse::useCount(), 2u);
        }
        EXPECT_EQ(FreeTypeUse::useCount(), 1u);
    }
    EXPECT_EQ(FreeTypeUse::useCount(), 0u);
}
