// Damaged and crafted cover pictures from a tag's bytes through to the
// cover-art cache's files, the way a tag read stores them: the picture
// readers, the resize to the three cover sizes and the cache files, so that
// a fault between reader and resize shows (extreme aspect ratios, palette
// and alpha pictures, sizes the readers take but nobody would draw). A tag's
// picture is stored exactly when it decodes, and what is stored is the
// decoded picture resized; never a crash, a read out of bounds or an
// allocation above 1 GiB (scripts/test runs this file under AddressSanitizer
// and UndefinedBehaviorSanitizer).

#include "Base/Database/AudioFileTags/CoverArtManager.h"

#include "Base/Database/AudioFileTags/ImageResizeEngine.h"
#include "libs/gp/FileName.h"
#include "libs/uia/Picture.h"
#include "tests/libs/uia/PictureMutation.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace PictureMutation;
using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::UIA::Picture;

bool takenFromTags(const Text& b)
{
    static constexpr char kPng[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
    if (b.size() <= 8) return false;
    if (std::memcmp(b.data(), kPng, 8) == 0) return true;
    return uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8 && uint8_t(b[2]) == 0xFF
        && (uint8_t(b[3]) == 0xE0 || uint8_t(b[3]) == 0xE1);
}

class CoverArtManagerMutationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CoverArtManager::create(FileName(Hcy::GP::pathFromNative(data.path().string()) + u"/")));
    }
    void TearDown() override { CoverArtManager::shutdown(); }

    // Stores the bytes as a tag's picture: stored exactly when the tag path
    // takes them and they decode, and then the three files hold the decoded
    // picture resized. Whether it was stored.
    bool storeChecked(const Text& b, Format format)
    {
        MutationSeries::dumpForHunt(b);
        CoverArtManager& cache = *CoverArtManager::instance();
        String id;
        const bool stored =
            cache.storeEmbeddedCover(reinterpret_cast<const uint8_t*>(b.data()), b.size(), id);

        Picture decoded;
        BytesStream s(Bytes(b.begin(), b.end()));
        const bool read =
            format == Format::Png ? decoded.readPNG(s.stream(), false) : decoded.readJPEG(s.stream(), false);
        EXPECT_EQ(stored, takenFromTags(b) && read);
        if (!stored) return false;

        const Lanczos3ImageProcessingFilter filter;
        const ImageResizeEngine engine(filter);
        static constexpr uint32_t kOptions[3] = {0, ImageResizeEngine::Canvas | ImageResizeEngine::FitWidth,
                                                 ImageResizeEngine::Canvas};
        for (int32_t index = 0; index < CoverArtManager::kSizeCount; ++index) {
            SCOPED_TRACE("size " + std::to_string(index));
            const CoverPicture file = cache.loadStoredPicture(id, index);
            const Hcy::UIA::Size box = CoverArtManager::coverSize(index);
            const std::unique_ptr<Picture> expected = engine.resize(decoded, box.width, box.height, kOptions[index]);
            if (!file || !expected) {
                ADD_FAILURE() << "no picture";
                return true;
            }
            EXPECT_LE(file->width(), box.width);
            EXPECT_LE(file->height(), box.height);
            const size_t bytes = size_t(file->width()) * size_t(file->height()) * 4;
            if (file->width() != expected->width() || file->height() != expected->height()
                || std::memcmp(file->pixels(), expected->pixels(), bytes) != 0)
                ADD_FAILURE() << "the stored picture is not the decoded one resized";
        }
        return true;
    }

    TestSupport::TempDir data{TestSupport::TempDir::inMemory};
};

TEST_F(CoverArtManagerMutationTest, DamagedTagPicturesAreStoredAsTheyDecodeOrNotAtAll)
{
    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<PictureFixture> files = pngFixtures();
    for (PictureFixture& f : jpegFixtures())
        if (takenFromTags(f.bytes)) files.push_back(std::move(f));
    std::mt19937 rng(seed);
    MutationSeries::runSeries(
        files, rng, MutationSeries::count(300), 10, 10,
        [](const PictureFixture& f, Text& b, std::mt19937& r) {
            if (f.format == Format::Png) {
                mutatePng(b, r);
                if (r() % 2) sealPng(b);
            } else {
                mutateJpeg(b, r);
            }
        },
        [&](Text& b, int32_t) {
            // The format the bytes' start says, as the tag path decides.
            return storeChecked(b, b.size() > 1 && uint8_t(b[0]) == 0x89 ? Format::Png : Format::Jpeg);
        });
}

// Pictures the readers take whose shapes the resize must survive: one pixel
// across and tens of thousands long (the list size fitted to the width
// scales such a picture to millions of rows, of which it keeps 75), palette
// and alpha pictures, and a palette picture claiming 16 bits, which PNG
// does not have.
TEST_F(CoverArtManagerMutationTest, ExtremeShapesAndKindsOfPicturesAreStoredWhole)
{
    const PictureFixture palette16 = [] {
        PictureFixture f = pngFixture("palette", 8, 8, PNG_COLOR_TYPE_PALETTE, 8, false, 16);
        f.bytes[24] = 16;
        sealPng(f.bytes);
        return f;
    }();
    const struct {
        PictureFixture file;
        bool stored;
    } cases[] = {
        {pngFixture("grey 1 x 30000", 1, 30000, PNG_COLOR_TYPE_GRAY, 8), true},
        {pngFixture("RGBA 30000 x 1", 30000, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8), true},
        {pngFixture("palette 1 x 32768, 2 bits", 1, 32768, PNG_COLOR_TYPE_PALETTE, 2, false, 3, 2), true},
        {pngFixture("grey and alpha 2 x 20000, interlaced", 2, 20000, PNG_COLOR_TYPE_GRAY_ALPHA, 8, true), true},
        {pngFixture("RGBA 16 bits 5 x 3", 5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 16), true},
        {jpegFixture("JPEG 1 x 30000", jpegLayout(1, 30000, 1, JCS_GRAYSCALE, JCS_GRAYSCALE)), true},
        {jpegFixture("JPEG 30000 x 2", jpegLayout(30000, 2, 3, JCS_RGB, JCS_YCbCr)), true},
        {palette16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.name);
        EXPECT_EQ(storeChecked(c.file.bytes, c.file.format), c.stored);
        if (testing::Test::HasFatalFailure()) return;
    }
}

} // namespace
