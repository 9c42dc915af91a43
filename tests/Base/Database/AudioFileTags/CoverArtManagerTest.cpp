/*
 * Checks the cover cache from a picture or a tag's bytes through to the files and the pictures
 * handed out. A store resizes the picture to three sizes, takes the id from the smallest-index one
 * and writes a file per size; a load answers from memory, from the file or with the placeholder.
 * The manager is one instance for the whole process: create puts a new one with empty memory in
 * its place, which the tests use to tell disk from memory, and shutdown must end it before the
 * next test. The last tests make and end the instance themselves, to check its life and its
 * failures.
 */
#include "Base/Database/AudioFileTags/CoverArtManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "Base/Database/AudioFileTags/ImageResizeEngine.h"
#include "Base/Database/TrackFileServices.h"
#include "CoverFixtures.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"

namespace {

using namespace CoverFixtures;
using Hcy::GP::FileName;
using Hcy::GP::String;
namespace fs = std::filesystem;

std::string narrow(const String& text) { return Hcy::GP::toUtf8(text); }

FileName folderName(const fs::path& path) { return FileName(Hcy::GP::pathFromNative(path.string()) + u"/"); }

// The id the cache must give a picture: the digest of the signature of its
// size-0 picture.
String expectedId(const Picture& picture)
{
    // Worked out through the resize engine and not through the cache, so that the two can be
    // compared. The box 186 x 125 and the options 0 must stay those of size 0: another resize
    // gives other samples and so another id.
    const Lanczos3ImageProcessingFilter filter;
    std::unique_ptr<Picture> full = ImageResizeEngine(filter).resize(picture, 186, 125, 0);
    uint8_t signature[512];
    coverSampleSignature(*full, signature, 512);
    return encodeCoverId(blockDigest(signature, sizeof signature));
}

class CoverArtManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CoverArtManager::create(folderName(data.path()))); }
    // Also ends an instance that a test made in place of the one from SetUp.
    void TearDown() override { CoverArtManager::shutdown(); }

    // Asked for anew at each call, because several tests call create again and a reference kept
    // from before would not lead to the new manager.
    CoverArtManager& cache() { return *CoverArtManager::instance(); }
    fs::path fileOf(const String& id, int sizeIndex) const
    {
        // The id's three digits name the folder, the backslash at index 3 is left out, and the
        // letters with a three-digit size index name the file: size 1 of 042\AB... is
        // Coverart/042/AB...001.
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%03i", sizeIndex);
        return data / "Coverart" / narrow(id.substr(0, 3)) / (narrow(id.substr(4)) + suffix);
    }
    String stored(const Picture& picture)
    {
        // A function that returns a value cannot use ASSERT, so a failed store is reported and the
        // test goes on with whatever id it left.
        String id;
        EXPECT_TRUE(cache().storePicture(picture, id));
        return id;
    }

    // Outlives the manager: TearDown runs before the fixture's members are destroyed, so the
    // folder is still there during shutdown.
    TestSupport::TempDir data;
};

TEST(CoverIdTest, TheSignatureSamplesPixelsEvenlyAndAveragesTheirSignedBytes)
{
    Picture p;
    ASSERT_TRUE(p.resize(4, 1, true));
    p.row(0)[0] = 0xFF000000; // 0 + 0 + 0 - 1 = -1, / 4 -> 0 (towards zero)
    p.row(0)[1] = 0x80808080; // -512 / 4 = -128 -> 0x80
    p.row(0)[2] = 0x7F7F7F7F; // 508 / 4 = 127
    p.row(0)[3] = 0xFFFFFFFB; // -1 - 1 - 1 - 5 = -8 / 4 = -2 -> 0xFE
    uint8_t out[512];
    coverSampleSignature(p, out, 512);
    // n = 4: sample i reads pixel trunc(4 / 512 * i) = i / 128.
    const uint8_t expected[4] = {0x00, 0x80, 0x7F, 0xFE};
    for (int i = 0; i < 512; ++i) ASSERT_EQ(out[i], expected[i / 128]) << i;
    p.row(0)[3] = 0xFFFFFFFD; // -6 / 4 = -1 (a floor would give -2)
    coverSampleSignature(p, out, 512);
    // Sample 511 falls on pixel 511 / 128 = 3, the one just changed.
    EXPECT_EQ(out[511], 0xFF);
}

TEST(CoverIdTest, TheIdIsTheSubFolderABackslashAndTheDigestLetters)
{
    // Each of the four 32-bit words takes seven letters, six of 5 bits and one of 2, which makes
    // 28. The value 0 is written A, 1 is B, 3 is D and 31 is 5. In the next check the word 32 has
    // 0 in its low 5 bits and 1 in the following 5, so it reads ABAAAAA.
    EXPECT_EQ(encodeCoverId({0, 0, 0, 0}), String(u"000\\AAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    // Low 5 bits first, the seventh letter of a word its top 2 bits.
    EXPECT_EQ(encodeCoverId({0xFFFFFFFFu, 1, 32, 0xC0000000u}),
              String(u"127\\555555DBAAAAAAABAAAAAAAAAAAD"));
    // The sub-folder is the first word modulo 128: 42 + 384 = 426, and 426 % 128 = 42, padded to
    // three digits.
    EXPECT_EQ(encodeCoverId({42 + 128 * 3, 0, 0, 0}).substr(0, 4), String(u"042\\"));
    EXPECT_TRUE(isCoverArtId(encodeCoverId({0x12345678, 9, 8, 7})));
    // Refused in turn: nothing at all, a folder without letters, a folder above 127, a slash for
    // the backslash, a digit past 5 (the last of the alphabet), steps to a parent folder, and one
    // letter too many.
    for (const char16_t* text : {u"", u"042", u"128\\AAAAAAAAAAAAAAAAAAAAAAAAAAAA", u"042/AAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                                 u"042\\AAAAAAAAAAAAAAAAAAAAAAAAAAA6", u"042\\..\\..\\AAAAAAAAAAAAAAAAAAAAAAA",
                                 u"042\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})
        EXPECT_FALSE(isCoverArtId(text)) << narrow(text);
}

TEST(CoverIdTest, TheSizesOfTheThreeIndexes)
{
    struct Case {
        int32_t index, width, height;
    };
    // The indexes -1 and 3 lie just outside the range at either end and give an empty size.
    for (const Case c : {Case{0, 186, 125}, Case{1, 75, 75}, Case{2, 56, 56}, Case{-1, 0, 0}, Case{3, 0, 0}}) {
        EXPECT_EQ(CoverArtManager::coverSize(c.index), (Hcy::UIA::Size{c.width, c.height})) << c.index;
    }
}

TEST_F(CoverArtManagerTest, AStoredPictureLeavesThreeFilesOfItsThreeSizes)
{
    auto picture = scene(400, 300, 21);
    const String id = stored(*picture);
    EXPECT_EQ(id, expectedId(*picture));
    ASSERT_TRUE(isCoverArtId(id));

    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    struct Size {
        int index, width, height;
        uint32_t options;
    };
    // The height limits size 0: 400 x 300 brought to 125 rows is 400 * 125 / 300 = 166.7 wide, cut
    // to 166. The other two always fill their whole canvas, whatever the picture's shape. The
    // options must be those the cache uses for each size, or the bytes differ.
    for (const Size s : {Size{0, 166, 125, 0}, Size{1, 75, 75, 6}, Size{2, 56, 56, 2}}) {
        const Bytes file = readFile(fileOf(id, s.index));
        std::unique_ptr<Picture> expected = engine.resize(*picture, s.width, s.height, s.options);
        ASSERT_EQ(expected->width(), s.width);
        EXPECT_EQ(file, cacheFileOf(8, uint32_t(s.width), uint32_t(s.height), pixelsOf(*expected))) << s.index;
    }
    // The list size holds the picture in its top 56 rows, the small one in
    // rows 7 to 48.
    CoverPicture list = cache().loadPicture(id, 1, false);
    ASSERT_TRUE(list);
    // At 75 wide the picture is 75 * 300 / 400 = 56.25 rows high, cut to 56. Row 55 is therefore
    // its last, and row 56 the first of the canvas fill 0x01000000.
    EXPECT_NE(list->pixel(0, 55), 0x01000000u);
    EXPECT_EQ(list->pixel(0, 56), 0x01000000u);
    CoverPicture small = cache().loadPicture(id, 2, false);
    ASSERT_TRUE(small);
    // At 56 wide the picture is 56 * 300 / 400 = 42 rows high. That leaves 14 free rows, 7 above
    // and 7 below, so rows 6 and 49 are the fill right next to it.
    EXPECT_EQ(small->pixel(10, 6), 0x01000000u);
    EXPECT_NE(small->pixel(10, 7), 0x01000000u);
    EXPECT_NE(small->pixel(10, 48), 0x01000000u);
    EXPECT_EQ(small->pixel(10, 49), 0x01000000u);
}

TEST_F(CoverArtManagerTest, TheSameJpegStoredTwiceGivesTheSameIdAndRewritesItsFiles)
{
    const Bytes jpeg = jpegOf(*scene(640, 640, 3));
    String first, second;
    ASSERT_TRUE(cache().storeEmbeddedCover(jpeg.data(), jpeg.size(), first));
    // The files as the first store wrote them. The second store must write them again although the
    // id is already known; if it stopped there, the damaged file would stay damaged.
    std::vector<Bytes> files;
    for (int i = 0; i < 3; ++i) files.push_back(readFile(fileOf(first, i)));
    // A damaged file is made whole again by the second store.
    writeFile(fileOf(first, 2), Bytes{1, 2, 3});
    ASSERT_TRUE(cache().storeEmbeddedCover(jpeg.data(), jpeg.size(), second));
    EXPECT_EQ(second, first);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(readFile(fileOf(first, i)), files[size_t(i)]) << i;
    // The cover is the decoded picture's: no second rule for tag bytes.
    EXPECT_EQ(first, expectedId(*decoded(jpeg)));
}

TEST_F(CoverArtManagerTest, TagBytesAreTakenOnlyAsPngOrJfifOrExifJpeg)
{
    auto picture = scene(120, 90, 6);
    const Bytes png = pngOf(*picture);
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
    };
    const Bytes jfif = jpegOf(*picture, JpegHeader::Jfif);
    const Bytes exif = jpegOf(*picture, JpegHeader::Exif);
    const Bytes bare = jpegOf(*picture, JpegHeader::None);
    // The fourth byte is what tells the three JPEGs apart. Checked here, so that a change in the
    // fixtures cannot turn the rows below into a test of something else.
    ASSERT_EQ(Bytes(jfif.begin(), jfif.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
    ASSERT_EQ(Bytes(exif.begin(), exif.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
    ASSERT_EQ(Bytes(bare.begin(), bare.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xDB}));
    for (const Case& c : {
             // The two short PNGs fail at different points: eight bytes are too few to be looked
             // at, while nine pass the check of the signature and fail in the PNG reader.
             Case{"PNG", png, true},
             Case{"JFIF", jfif, true},
             Case{"Exif", exif, true},
             Case{"JPEG without JFIF or Exif", bare, false},
             Case{"the PNG signature alone", Bytes(png.begin(), png.begin() + 8), false},
             Case{"a PNG cut after its signature", Bytes(png.begin(), png.begin() + 9), false},
             Case{"text", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, false},
         }) {
        String id;
        EXPECT_EQ(cache().storeEmbeddedCover(c.bytes.data(), c.bytes.size(), id), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(id, expectedId(*decoded(c.bytes))) << c.name;
        }
    }
    String id;
    // The length claims 100 bytes, so the null pointer has to be noticed by itself, before
    // anything is read.
    EXPECT_FALSE(cache().storeEmbeddedCover(nullptr, 100, id));
    // Decoded where the bytes lie: nothing but the id folders in the cache.
    for (const auto& entry : fs::directory_iterator(data / "Coverart"))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
}

TEST_F(CoverArtManagerTest, DamagedImageBytesAreRefusedWithoutHarm)
{
    auto picture = scene(200, 160, 12);
    const Bytes jpeg = jpegOf(*picture);
    const Bytes png = pngOf(*picture);
    // Files announcing 20000 x 20000 pixels: each side allowed, the whole
    // more than a picture may hold. Refused before anything is allocated.
    const Bytes hugePng = withPngSize(pngOf(*uniform(1, 1, 0xFF000000)), 20000, 20000);
    const Bytes hugeJpeg = withJpegSize(jpeg, 20000, 20000);
    // At four bytes a pixel, 20000 x 20000 would take 1.6 billion bytes. The id must stay empty,
    // since callers could take a filled one for a stored cover.
    for (const Bytes* bytes : {&hugePng, &hugeJpeg}) {
        String id;
        EXPECT_FALSE(cache().storeEmbeddedCover(bytes->data(), bytes->size(), id));
        EXPECT_TRUE(id.empty());
    }
    // Cut, scrambled or ending early: false, or what could be decoded is
    // stored like any picture, never a crash or an exit from libjpeg.
    Bytes corruptPng = png;
    // Starts behind the signature and the IHDR chunk, which end at byte 33, so the picture's size
    // still reads well and the reader meets the damage only later.
    for (size_t i = 40; i < corruptPng.size(); i += 7) corruptPng[i] ^= 0x5A;
    Bytes corruptJpeg = jpeg;
    // The first 30 bytes stay as they are: the data still looks like a JPEG at its start, and the
    // damage gets as far as libjpeg.
    for (size_t i = 30; i < 200; ++i) corruptJpeg[i] = 0xFF;
    for (const Bytes& bytes : {Bytes(png.begin(), png.begin() + long(png.size() / 2)),
                               Bytes(jpeg.begin(), jpeg.begin() + 20), Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)),
                               corruptPng, corruptJpeg}) {
        String id;
        // Either answer is allowed, but it has to agree with the id: a stored picture is known
        // under it, and a refused one leaves it empty.
        if (cache().storeEmbeddedCover(bytes.data(), bytes.size(), id)) {
            EXPECT_TRUE(cache().hasCover(id));
        } else {
            EXPECT_TRUE(id.empty());
        }
    }
    // A PNG cut in its pixels does not decode.
    String id;
    const Bytes halfPng(png.begin(), png.begin() + long(png.size() / 2));
    EXPECT_FALSE(cache().storeEmbeddedCover(halfPng.data(), halfPng.size(), id));
}

TEST_F(CoverArtManagerTest, ImageFilesAreLoadedAsTheirTypeAndStored)
{
    auto picture = scene(300, 300, 14);
    const Bytes jpeg = jpegOf(*picture), png = pngOf(*picture);
    const fs::path jpegFile = data.write("cover.jpg", std::string(jpeg.begin(), jpeg.end()));
    const fs::path pngFile = data.write("cover.png", std::string(png.begin(), png.end()));
    auto name = [](const fs::path& p) { return FileName(Hcy::GP::pathFromNative(p.string())); };
    String fromJpeg, fromPng, none;
    ASSERT_TRUE(cache().storeCoverFile(name(jpegFile), CoverArtManager::ImageType::Jpeg, fromJpeg));
    ASSERT_TRUE(cache().storeCoverFile(name(pngFile), CoverArtManager::ImageType::Png, fromPng));
    // JPEG loses detail, so the id is that of the decoded file, not of the scene. PNG keeps each
    // pixel, and the scene itself will do.
    EXPECT_EQ(fromJpeg, expectedId(*decoded(jpeg)));
    EXPECT_EQ(fromPng, expectedId(*picture));
    // The type the caller names picks the reader: the file just stored as PNG fails as a JPEG.
    EXPECT_FALSE(cache().storeCoverFile(name(pngFile), CoverArtManager::ImageType::Jpeg, none));
    EXPECT_FALSE(cache().storeCoverFile(name(data / "missing.png"), CoverArtManager::ImageType::Png, none));
}

TEST_F(CoverArtManagerTest, ACoverIsKnownFromMemoryOrFromItsSizeZeroFile)
{
    const String id = stored(*scene(90, 90, 2));
    EXPECT_TRUE(cache().hasCover(id));
    EXPECT_FALSE(cache().hasCover(u""));
    EXPECT_FALSE(cache().hasCover(encodeCoverId({1, 2, 3, 4})));

    // A new manager on the same folder knows it from its file only.
    ASSERT_TRUE(CoverArtManager::create(folderName(data.path())));
    // With nothing in memory, the yes that follows can only come from the disk.
    EXPECT_EQ(cache().memoryCacheCount(), 0u);
    EXPECT_TRUE(cache().hasCover(id));
    EXPECT_TRUE(coverArtHasPicture(id)); // registered as the collection's lookup
    Bytes file = readFile(fileOf(id, 0));
    // Byte 0 is the file's version. Here 7 is already too old for hasCover, although loadPicture
    // still reads such a file (see the version 7 row in CacheFilesThatDoNotAddUpReadAsMissing).
    // The earlier yes is not remembered either: the file is looked at again.
    file[0] = 7;
    writeFile(fileOf(id, 0), file);
    EXPECT_FALSE(cache().hasCover(id));

    // Without a disk cache only memory counts.
    ASSERT_TRUE(CoverArtManager::create(FileName()));
    EXPECT_FALSE(cache().hasDiskCache());
    EXPECT_FALSE(cache().hasCover(id));
    // Storing still succeeds without a folder; the list size kept in memory is enough for
    // hasCover.
    const String kept = stored(*scene(50, 70, 3));
    EXPECT_TRUE(cache().hasCover(kept));
    EXPECT_FALSE(fs::exists(fileOf(kept, 0)));
}

TEST_F(CoverArtManagerTest, LoadingFallsBackToThePlaceholderAndOnlyTheListSizeStaysInMemory)
{
    EXPECT_FALSE(cache().loadPicture(u"", 1, false)); // no placeholder yet
    auto placeholder = std::shared_ptr<Picture>(uniform(75, 75, 0xFF123456));
    cache().setPlaceholder(1, placeholder);
    CoverPicture empty = cache().loadPicture(u"", 1, true);
    ASSERT_TRUE(empty);
    EXPECT_NE(empty.get(), placeholder.get()); // a copy
    EXPECT_EQ(pixelsOf(*empty), pixelsOf(*placeholder));
    // An id of the right shape without files is treated like an empty one.
    EXPECT_EQ(pixelsOf(*cache().loadPicture(encodeCoverId({5, 6, 7, 8}), 1, false)), pixelsOf(*placeholder));
    // Index 3 is no size, so there is no placeholder to fall back on either.
    EXPECT_FALSE(cache().loadPicture(u"", 3, false));

    const String id = stored(*scene(300, 200, 4));
    // Drops what the store left in memory, so that the counts below show which loads put a picture
    // there.
    ASSERT_TRUE(CoverArtManager::create(folderName(data.path())));
    CoverPicture large = cache().loadPicture(id, 0, true);
    CoverPicture small = cache().loadPicture(id, 2, true);
    ASSERT_TRUE(large && small);
    // Here the width limits: at 125 rows the picture would be 300 * 125 / 200 = 187.5 wide, more
    // than 186, so it becomes 186 x 200 * 186 / 300 = 124.
    EXPECT_EQ(large->width(), 186);
    EXPECT_EQ(large->height(), 124);
    EXPECT_EQ(cache().memoryCacheCount(), 0u);
    CoverPicture list = cache().loadPicture(id, 1, true);
    ASSERT_TRUE(list);
    EXPECT_EQ(cache().memoryCacheCount(), 1u);
    // The browser shares the cached object; other callers get their own.
    EXPECT_EQ(cache().loadPicture(id, 1, true).get(), list.get());
    CoverPicture copy = cache().loadPicture(id, 1, false);
    EXPECT_NE(copy.get(), list.get());
    EXPECT_EQ(pixelsOf(*copy), pixelsOf(*list));
    // The file is not read again while memory holds it.
    fs::remove(fileOf(id, 1));
    EXPECT_EQ(cache().loadPicture(id, 1, true).get(), list.get());
    // Memory takes size 1 only; a sound picture of another size is turned away.
    EXPECT_FALSE(cache().cacheInMemory(id, 2, small));
}

TEST_F(CoverArtManagerTest, CacheFilesThatDoNotAddUpReadAsMissing)
{
    auto placeholder = std::shared_ptr<Picture>(uniform(75, 75, 0xFF00FF00));
    cache().setPlaceholder(1, placeholder);
    const String id = encodeCoverId({0x11, 0x22, 0x33, 0x44});
    const std::vector<uint32_t> pixels(size_t(75) * 75, 0xFF808080u);
    const Bytes good = cacheFileOf(8, 75, 75, pixels);
    struct Case {
        const char* name;
        Bytes file;
        bool read;
    };
    Bytes cut = good;
    cut.pop_back();
    Bytes longer = good;
    longer.push_back(0);
    for (const Case& c : {
             // Both announced sizes, 65536 x 65536 and 0x80000000 x 2, come to 2^32 pixels, which
             // is 0 in 32 bits: a length check done in 32 bits would find these files without
             // pixels complete. The version 200 would be -56 as a signed byte and fall below the
             // lowest accepted one. The 75 x 76 file has the right length for its header, so only
             // the box can rule it out.
             Case{"whole", good, true},
             Case{"version 7", cacheFileOf(7, 75, 75, pixels), true},
             Case{"version 6", cacheFileOf(6, 75, 75, pixels), false},
             Case{"version above 127 as a byte", cacheFileOf(200, 75, 75, pixels), true},
             Case{"one byte short", cut, false},
             Case{"one byte too many", longer, false},
             Case{"taller than the size's box", cacheFileOf(8, 75, 76, std::vector<uint32_t>(size_t(75) * 76)), false},
             Case{"announcing 65536 x 65536", cacheFileOf(8, 65536, 65536, {}), false},
             Case{"announcing sizes that wrap", cacheFileOf(8, 0x80000000u, 2, {}), false},
             Case{"no pixels", cacheFileOf(8, 0, 0, {}), false},
             Case{"header only", Bytes{8, 75, 0}, false},
             Case{"empty", Bytes{}, false},
         }) {
        writeFile(fileOf(id, 1), c.file);
        // Loading with false keeps the picture out of memory. Otherwise the first row would answer
        // for all later ones, which share its id, and their files would not be read.
        CoverPicture p = cache().loadPicture(id, 1, false);
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(pixelsOf(*p), c.read ? pixels : pixelsOf(*placeholder)) << c.name;
    }
    // Only ids of the id's shape name files: nothing outside the cache is read.
    writeFile(data / "secret000", good);
    EXPECT_EQ(pixelsOf(*cache().loadPicture(u"042\\..\\..\\secret", 1, false)), pixelsOf(*placeholder));
    // Size 0 has the suffix 000, so followed as a path this id would lead from Coverart/042 two
    // folders up to the file just written.
    EXPECT_FALSE(cache().hasCover(u"042\\..\\..\\secret"));
}

TEST_F(CoverArtManagerTest, SizedPicturesAreResizedOntoACanvas)
{
    const String id = stored(*scene(400, 300, 7));
    CoverPicture large = cache().loadPicture(id, 0, false);
    // The stored picture already measures 166 x 125, so its pixels come back unchanged.
    CoverPicture same = cache().loadPictureSized(id, 0, 166, 125);
    ASSERT_TRUE(same);
    EXPECT_EQ(pixelsOf(*same), pixelsOf(*large));
    CoverPicture box = cache().loadPictureSized(id, 0, 100, 100);
    ASSERT_TRUE(box);
    const Lanczos3ImageProcessingFilter filter;
    // The source is the stored size-0 picture, not the 400 x 300 original, so the expected pixels
    // come from a second resize of it.
    EXPECT_EQ(pixelsOf(*box), pixelsOf(*ImageResizeEngine(filter).resize(*large, 100, 100, ImageResizeEngine::Canvas)));
    EXPECT_FALSE(cache().loadPictureSized(encodeCoverId({9, 9, 9, 9}), 0, 100, 100)); // nothing, no placeholder
}

TEST_F(CoverArtManagerTest, TheMemoryCacheKeepsTheNewest5000Ids)
{
    ASSERT_TRUE(CoverArtManager::create(FileName())); // memory only: hasCover tells what it holds
    auto dot = std::shared_ptr<Picture>(uniform(1, 1, 0xFF000000));
    auto idOf = [](uint32_t n) { return encodeCoverId({n, n * 3, n * 5, n * 7}); };
    // From 0 to 5000 there are 5001 ids, one more than the limit, so exactly the first has to go.
    for (uint32_t n = 0; n <= 5000; ++n) ASSERT_TRUE(cache().cacheInMemory(idOf(n), 1, dot));
    EXPECT_EQ(cache().memoryCacheCount(), 5000u);
    EXPECT_FALSE(cache().hasCover(idOf(0)));
    EXPECT_TRUE(cache().hasCover(idOf(1)));
    EXPECT_TRUE(cache().hasCover(idOf(5000)));
    // An id inserted again keeps one entry and its place: it is the next to go.
    auto other = std::shared_ptr<Picture>(uniform(1, 1, 0xFFFFFFFF));
    ASSERT_TRUE(cache().cacheInMemory(idOf(1), 1, other));
    EXPECT_EQ(cache().memoryCacheCount(), 5000u);
    EXPECT_EQ(cache().loadPicture(idOf(1), 1, true).get(), other.get());
    ASSERT_TRUE(cache().cacheInMemory(idOf(5001), 1, dot));
    // Id 1 goes although it was replaced and loaded just before: the order is that of the first
    // insertion, not of the last use.
    EXPECT_FALSE(cache().hasCover(idOf(1)));
    EXPECT_TRUE(cache().hasCover(idOf(2)));
}

TEST_F(CoverArtManagerTest, APictureHandedOutOutlivesItsEvictionAndReplacement)
{
    // Without a disk cache, so that hasCover below can say no once memory has let the id go.
    ASSERT_TRUE(CoverArtManager::create(FileName()));
    const String id = stored(*scene(200, 200, 30));
    CoverPicture drawn = cache().loadPicture(id, 1, true);
    ASSERT_TRUE(drawn);
    const std::vector<uint32_t> pixels = pixelsOf(*drawn);
    // Loaded with true, drawn is the cache's own object. The weak pointer follows it without
    // keeping it alive.
    std::weak_ptr<const Picture> watch = drawn;
    // Replaced for its id, then evicted with every other id.
    ASSERT_TRUE(cache().cacheInMemory(id, 1, std::shared_ptr<Picture>(uniform(75, 75, 0xFF000000))));
    auto dot = std::shared_ptr<Picture>(uniform(1, 1, 0xFF000000));
    // With the stored id these are 5001 entries, and the stored one is the oldest.
    for (uint32_t n = 0; n < 5000; ++n) cache().cacheInMemory(encodeCoverId({n, 1, 2, 3}), 1, dot);
    EXPECT_FALSE(cache().hasCover(id));
    // Only drawn holds the picture now. Its pixels are unchanged because a replacement puts in
    // another object and does not write over the old one.
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(pixelsOf(*drawn), pixels);
    drawn.reset();
    // The cache kept no further reference, so the last holder's release frees it.
    EXPECT_TRUE(watch.expired());
}

TEST(CoverArtManagerLifeTest, CreateMakesTheLastFolderLevelOnlyAndShutdownFreesEveryPicture)
{
    TestSupport::TempDir root;
    ASSERT_TRUE(CoverArtManager::create(folderName(root.path())));
    EXPECT_TRUE(fs::is_directory(root / "Coverart"));
    EXPECT_EQ(narrow(CoverArtManager::instance()->cacheFolder().fullPath()), (root / "Coverart").string() + "/");
    String id;
    ASSERT_TRUE(CoverArtManager::instance()->storePicture(*scene(64, 64), id));
    // The shared pointer that loadPicture returns ends with this statement, which leaves the cache
    // as the only owner. Whether shutdown frees its pictures can then be read from the weak
    // pointer.
    std::weak_ptr<const Picture> cached = CoverArtManager::instance()->loadPicture(id, 1, true);
    ASSERT_FALSE(cached.expired());
    CoverArtManager::shutdown();
    EXPECT_TRUE(cached.expired());
    EXPECT_EQ(CoverArtManager::instance(), nullptr);
    EXPECT_FALSE(coverArtHasPicture(id)); // no longer registered
    String none;
    EXPECT_FALSE(storeEmbeddedCover(nullptr, 0, none));

    // A data folder that is not there: only the last level is made.
    EXPECT_FALSE(CoverArtManager::create(folderName(root / "missing")));
    EXPECT_FALSE(fs::exists(root / "missing"));
    // The failed create still leaves an instance, but a disabled one that stores, loads and knows
    // nothing. An empty folder name is different: create then succeeds and the manager works from
    // memory alone.
    ASSERT_NE(CoverArtManager::instance(), nullptr);
    EXPECT_FALSE(CoverArtManager::instance()->isEnabled());
    EXPECT_FALSE(CoverArtManager::instance()->storePicture(*scene(8, 8), none));
    EXPECT_FALSE(CoverArtManager::instance()->loadPicture(u"", 0, false));
    EXPECT_FALSE(CoverArtManager::instance()->hasCover(encodeCoverId({1, 1, 1, 1})));
    CoverArtManager::shutdown();
}

TEST(CoverArtManagerLifeTest, FoldersThatCannotBeMadeRefuseTheStore)
{
    TestSupport::TempDir root;
    ASSERT_TRUE(CoverArtManager::create(folderName(root.path())));
    auto picture = scene(64, 48, 9);
    // Worked out beforehand, because the sub-folder has to be blocked before the first store.
    const String id = expectedId(*picture);
    // The id's sub-folder is taken by a file.
    root.write("Coverart/" + narrow(id.substr(0, 3)), "not a folder");
    String got;
    EXPECT_FALSE(CoverArtManager::instance()->storePicture(*picture, got));
    // A read-only sub-folder: the files cannot be written.
    fs::remove(root / "Coverart" / narrow(id.substr(0, 3)));
    fs::create_directory(root / "Coverart" / narrow(id.substr(0, 3)));
    // The folder can be entered and listed, but no file can be made in it.
    fs::permissions(root / "Coverart" / narrow(id.substr(0, 3)), fs::perms::owner_read | fs::perms::owner_exec);
    // Permission bits do not hold back root, for whom the store would succeed.
    if (::geteuid() != 0) {
        EXPECT_FALSE(CoverArtManager::instance()->storePicture(*picture, got));
    }
    CoverArtManager::shutdown();
}

} // namespace
