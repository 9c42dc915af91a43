#include "Base/Database/AudioFileTags/ImageResizeEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "CoverFixtures.h"
#include "tests/support/AllocationCounter.h"

namespace {

using CoverFixtures::pixelsOf;
using Hcy::UIA::Picture;
using Plane = std::vector<uint8_t>;

const Lanczos3ImageProcessingFilter kLanczos;

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

Plane randomPlane(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 rng(seed);
    Plane plane(size_t(width) * size_t(height));
    // Hard steps between 0 and 255 beside noise: Lanczos rings past both
    // ends there, so the clamping is exercised.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = (rng() % 3 == 0) ? uint8_t((rng() & 1) * 255) : uint8_t(rng());
    return plane;
}

// One pass the plain way, a sum at a time from the first index to the last.
Plane referencePass(const Plane& source, int32_t sourceLength, int32_t destinationLength, int32_t count, bool rows)
{
    const ContributionTable t =
        computeContributions(kLanczos, destinationLength, sourceLength, double(destinationLength) / sourceLength);
    Plane out(size_t(destinationLength) * size_t(count));
    for (int32_t line = 0; line < count; ++line)
        for (int32_t i = 0; i < destinationLength; ++i) {
            double sum = 0.0;
            for (int32_t j = t.first[size_t(i)]; j <= t.last[size_t(i)]; ++j) {
                const uint8_t s = rows ? source[size_t(line) * size_t(sourceLength) + size_t(j)]
                                       : source[size_t(j) * size_t(count) + size_t(line)];
                sum += double(s) * t.weightsOf(i)[j - t.first[size_t(i)]];
            }
            const double v = std::trunc(sum + 0.5);
            const uint8_t b = uint8_t(std::clamp(v, 0.0, 255.0));
            if (rows) out[size_t(line) * size_t(destinationLength) + size_t(i)] = b;
            else out[size_t(i) * size_t(count) + size_t(line)] = b;
        }
    return out;
}

TEST(ImageResizeEngineTest, TheKernelIsSincTimesSincOverThreeInsideItsSupport)
{
    EXPECT_EQ(kLanczos.width(), 3.0);
    for (double x : {0.0, 0.25, -0.5, 1.0, 1.7, -2.2, 2.999})
        EXPECT_NEAR(kLanczos.weight(x), sinc(x) * sinc(x / 3.0), 1e-15) << x;
    EXPECT_EQ(kLanczos.weight(0.0), 1.0);
    for (double x : {3.0, -3.0, 3.5, -100.0}) EXPECT_EQ(kLanczos.weight(x), 0.0) << x;
}

TEST(ImageResizeEngineTest, ContributionWindowsFollowTheScale)
{
    // Enlarging 10 -> 20: support 3, window 7. Position 9 (centre 4.5) spans
    // 1..8, one index too many, and loses its first.
    const ContributionTable up = computeContributions(kLanczos, 20, 10, 2.0);
    EXPECT_EQ(up.windowSize, 7);
    EXPECT_EQ(up.first[9], 2);
    EXPECT_EQ(up.last[9], 8);
    EXPECT_EQ(up.first[0], 0); // cut at the source's edges
    EXPECT_EQ(up.last[19], 9);
    // The kernel is read at centre - j + (0.5 / scale - 0.5): for position 9
    // source 4 lies at 0.25 and source 5 at -0.75.
    EXPECT_NEAR(up.weightsOf(9)[4 - 2] / up.weightsOf(9)[5 - 2], kLanczos.weight(0.25) / kLanczos.weight(-0.75),
                1e-12);

    // Shrinking 12 -> 4: support 9, window 19, the kernel compressed by 1/3
    // and shifted by 0.5 * 3 - 0.5 = 1 source index.
    const ContributionTable down = computeContributions(kLanczos, 4, 12, 4.0 / 12.0);
    EXPECT_EQ(down.windowSize, 19);
    EXPECT_EQ(down.first[1], 0);
    EXPECT_EQ(down.last[1], 11);
    const double* w = down.weightsOf(1);
    EXPECT_EQ(std::max_element(w, w + 12) - w, 4);
    EXPECT_NEAR(w[3] / w[4], kLanczos.weight(1.0 / 3.0), 1e-12);

    for (const ContributionTable* t : {&up, &down})
        for (int32_t i = 0; i < t->size(); ++i) {
            double sum = 0;
            for (int32_t j = t->first[size_t(i)]; j <= t->last[size_t(i)]; ++j) sum += t->weightsOf(i)[j - t->first[size_t(i)]];
            EXPECT_NEAR(sum, 1.0, 1e-12) << i;
            EXPECT_LE(t->last[size_t(i)] - t->first[size_t(i)] + 1, t->windowSize);
        }
}

TEST(ImageResizeEngineTest, PassesGiveExactlyThePlainSums)
{
    const ImageResizeEngine engine(kLanczos);
    struct Case {
        int32_t source, destination, count;
    };
    // Strips of 16 lines: full, partial and single lines; shrinking,
    // enlarging, to and from a single pixel.
    for (const Case c : {Case{100, 37, 16}, Case{37, 100, 21}, Case{300, 56, 5}, Case{9, 9, 3}, Case{1, 13, 17},
                         Case{64, 1, 33}, Case{3000, 75, 2}}) {
        const Plane rowsIn = randomPlane(c.source, c.count, uint32_t(c.source * 7 + c.count));
        Plane rowsOut(size_t(c.destination) * size_t(c.count));
        ASSERT_TRUE(engine.scaleRows(rowsIn.data(), c.source, rowsOut.data(), c.destination, c.count));
        EXPECT_EQ(rowsOut, referencePass(rowsIn, c.source, c.destination, c.count, true))
            << c.source << " -> " << c.destination << " x " << c.count;

        const Plane columnsIn = randomPlane(c.count, c.source, uint32_t(c.source * 5 + c.count));
        Plane columnsOut(size_t(c.destination) * size_t(c.count));
        ASSERT_TRUE(engine.scaleColumns(columnsIn.data(), c.source, columnsOut.data(), c.destination, c.count));
        EXPECT_EQ(columnsOut, referencePass(columnsIn, c.source, c.destination, c.count, false))
            << c.source << " -> " << c.destination << " x " << c.count;
    }
}

TEST(ImageResizeEngineTest, ThePassLeavingTheSmallerIntermediateRunsFirst)
{
    const ImageResizeEngine engine(kLanczos);
    struct Case {
        int32_t sourceWidth, sourceHeight, width, height;
        bool columnsFirst; // H * w < W * h
    };
    for (const Case c : {Case{40, 30, 20, 10, true}, Case{30, 40, 10, 20, false}, Case{50, 50, 20, 20, false}}) {
        const Plane source = randomPlane(c.sourceWidth, c.sourceHeight, 11);
        Plane byColumns(size_t(c.sourceWidth) * size_t(c.height)), columnsThenRows(size_t(c.width) * size_t(c.height));
        engine.scaleColumns(source.data(), c.sourceHeight, byColumns.data(), c.height, c.sourceWidth);
        engine.scaleRows(byColumns.data(), c.sourceWidth, columnsThenRows.data(), c.width, c.height);
        Plane byRows(size_t(c.width) * size_t(c.sourceHeight)), rowsThenColumns(size_t(c.width) * size_t(c.height));
        engine.scaleRows(source.data(), c.sourceWidth, byRows.data(), c.width, c.sourceHeight);
        engine.scaleColumns(byRows.data(), c.sourceHeight, rowsThenColumns.data(), c.height, c.width);
        ASSERT_NE(columnsThenRows, rowsThenColumns) << "the orders must be told apart";

        std::unique_ptr<uint8_t[]> plane = engine.resizePlane(source.data(), c.width, c.height, c.sourceWidth, c.sourceHeight);
        ASSERT_TRUE(plane);
        EXPECT_EQ(Plane(plane.get(), plane.get() + size_t(c.width) * size_t(c.height)),
                  c.columnsFirst ? columnsThenRows : rowsThenColumns)
            << c.sourceWidth << " x " << c.sourceHeight;
    }
}

TEST(ImageResizeEngineTest, EqualSizesCopyThePlanesUnchanged)
{
    const ImageResizeEngine engine(kLanczos);
    const Plane source = randomPlane(100, 100, 3);
    std::unique_ptr<uint8_t[]> plane = engine.resizePlane(source.data(), 100, 100, 100, 100);
    ASSERT_TRUE(plane);
    EXPECT_EQ(Plane(plane.get(), plane.get() + source.size()), source);

    auto picture = CoverFixtures::scene(100, 100, 5);
    const std::vector<uint32_t> before = pixelsOf(*picture);
    for (uint32_t options : {0u, 2u, 6u}) {
        std::unique_ptr<Picture> same = engine.resize(*picture, 100, 100, options);
        ASSERT_TRUE(same);
        EXPECT_EQ(pixelsOf(*same), before) << options;
    }
    EXPECT_EQ(pixelsOf(*picture), before); // the source is never changed
}

// The result of resize made from planes resized on their own.
std::vector<uint32_t> composed(const Picture& source, int32_t width, int32_t height, int32_t rows)
{
    const ImageResizeEngine engine(kLanczos);
    std::vector<Plane> planes;
    for (int shift : {16, 8, 0}) {
        Plane plane;
        for (uint32_t p : pixelsOf(source)) plane.push_back(uint8_t(p >> shift));
        std::unique_ptr<uint8_t[]> scaled = engine.resizePlane(plane.data(), width, height, source.width(), source.height());
        planes.emplace_back(scaled.get(), scaled.get() + size_t(width) * size_t(height));
    }
    std::vector<uint32_t> out;
    for (size_t i = 0; i < size_t(width) * size_t(rows); ++i)
        out.push_back(0xFF000000u | (uint32_t(planes[0][i]) << 16) | (uint32_t(planes[1][i]) << 8) | planes[2][i]);
    return out;
}

std::vector<uint32_t> rowsOf(const Picture& p, int32_t first, int32_t count)
{
    return std::vector<uint32_t>(p.row(first), p.row(first) + size_t(p.width()) * size_t(count));
}

TEST(ImageResizeEngineTest, ATallPictureFittedToTheWidthIsCutAtTheBottom)
{
    const ImageResizeEngine engine(kLanczos);
    auto source = CoverFixtures::scene(300, 400, 8);
    std::unique_ptr<Picture> list = engine.resize(*source, 75, 75, ImageResizeEngine::Canvas | ImageResizeEngine::FitWidth);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->width(), 75);
    ASSERT_EQ(list->height(), 75);
    // Scaled to 75 x 100 from the top: the first 75 rows of that plane.
    EXPECT_EQ(pixelsOf(*list), composed(*source, 75, 100, 75));
    // Without the canvas the whole 75 x 100 picture.
    std::unique_ptr<Picture> whole = engine.resize(*source, 75, 75, ImageResizeEngine::FitWidth);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->height(), 100);
    EXPECT_EQ(pixelsOf(*whole), composed(*source, 75, 100, 100));
}

// A cover one pixel wide and 30000 tall fitted to the list size's width
// scales to 2,250,000 rows, of which the canvas keeps 75: the weights of the
// rows it drops were worked out all the same (about 250 MB of tables and a
// second of work for a picture of 30000 pixels). Only the kept rows are
// made now, the same bytes as the top of the whole scaled picture.
TEST(ImageResizeEngineTest, AThinPictureFittedToTheWidthWorksOnlyForTheRowsItKeeps)
{
    const ImageResizeEngine engine(kLanczos);
    auto source = CoverFixtures::scene(1, 30000, 9);
    std::unique_ptr<Picture> list;
    uint64_t bytes = 0;
    {
        TestSupport::AllocationCounter counter;
        list = engine.resize(*source, 75, 75, ImageResizeEngine::Canvas | ImageResizeEngine::FitWidth);
        bytes = counter.bytes();
    }
    ASSERT_TRUE(list);
    EXPECT_EQ(list->width(), 75);
    EXPECT_EQ(list->height(), 75);
    // The intermediate planes and the strips of 30000 source rows (about
    // 20 MB), and a table of 75 rows.
    EXPECT_LT(bytes, uint64_t(32) << 20);
    // Each row of a one-pixel-wide source is one colour across.
    for (int32_t y = 0; y < 75; ++y)
        for (int32_t x = 1; x < 75; ++x) ASSERT_EQ(list->pixel(x, y), list->pixel(0, y)) << x << ", " << y;
}

TEST(ImageResizeEngineTest, AWidePictureOnACanvasIsCentredVertically)
{
    const ImageResizeEngine engine(kLanczos);
    auto source = CoverFixtures::scene(400, 300, 9);
    std::unique_ptr<Picture> small = engine.resize(*source, 56, 56, ImageResizeEngine::Canvas);
    ASSERT_TRUE(small);
    ASSERT_EQ(small->width(), 56);
    ASSERT_EQ(small->height(), 56);
    EXPECT_EQ(rowsOf(*small, 7, 42), composed(*source, 56, 42, 42));
    const std::vector<uint32_t> empty(size_t(56) * 7, 0x01000000u);
    EXPECT_EQ(rowsOf(*small, 0, 7), empty);
    EXPECT_EQ(rowsOf(*small, 49, 7), empty);

    // Fitted to the width at the top: 75 x 56, where the columns pass runs
    // first (56 * 400 < 75 * 300).
    std::unique_ptr<Picture> list = engine.resize(*source, 75, 75, ImageResizeEngine::Canvas | ImageResizeEngine::FitWidth);
    ASSERT_TRUE(list);
    EXPECT_EQ(rowsOf(*list, 0, 56), composed(*source, 75, 56, 56));
    EXPECT_EQ(rowsOf(*list, 56, 19), std::vector<uint32_t>(size_t(75) * 19, 0x01000000u));

    // Fitted inside without a canvas: 166 x 125 for the largest size.
    std::unique_ptr<Picture> full = engine.resize(*source, 186, 125, 0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), 166);
    EXPECT_EQ(full->height(), 125);
    EXPECT_EQ(pixelsOf(*full), composed(*source, 166, 125, 125));
    // A narrow picture on a wide canvas is centred across.
    auto narrow = CoverFixtures::scene(100, 400, 10);
    std::unique_ptr<Picture> boxed = engine.resize(*narrow, 56, 56, ImageResizeEngine::Canvas);
    ASSERT_TRUE(boxed);
    const std::vector<uint32_t> inside = composed(*narrow, 14, 56, 56);
    for (int32_t y = 0; y < 56; ++y)
        for (int32_t x = 0; x < 56; ++x)
            ASSERT_EQ(boxed->pixel(x, y), x >= 21 && x < 35 ? inside[size_t(y) * 14 + size_t(x - 21)] : 0x01000000u)
                << x << "," << y;
}

TEST(ImageResizeEngineTest, TheScaledSizeFollowsTheAspectRatioInSinglePrecision)
{
    const ImageResizeEngine engine(kLanczos);
    struct Case {
        int32_t sourceWidth, sourceHeight, width, height;
        uint32_t options;
        int32_t resultWidth, resultHeight;
    };
    for (const Case c : {
             Case{201, 100, 200, 100, 0, 200, 100},   // 2.01 against 2.0: within 0.01, exactly the box
             Case{203, 100, 200, 100, 0, 200, 98},    // 2.03: fitted, trunc(200 / 2.03)
             Case{100, 400, 56, 56, 0, 14, 56},       // tall: fitted by the height
             Case{400, 300, 75, 75, 4, 75, 56},       // fit to the width
             Case{300, 400, 75, 75, 4, 75, 100},
             Case{1, 1000, 56, 56, 0, 1, 56},         // narrower than one pixel still shows one
             Case{1000, 1, 56, 56, 2, 56, 56},
         }) {
        auto source = CoverFixtures::scene(c.sourceWidth, c.sourceHeight, 4);
        std::unique_ptr<Picture> out = engine.resize(*source, c.width, c.height, c.options);
        ASSERT_TRUE(out) << c.sourceWidth << " x " << c.sourceHeight;
        EXPECT_EQ(out->width(), c.resultWidth) << c.sourceWidth << " x " << c.sourceHeight;
        EXPECT_EQ(out->height(), c.resultHeight) << c.sourceWidth << " x " << c.sourceHeight;
    }
}

TEST(ImageResizeEngineTest, OnePixelFillsTheWholeResultWithItsColour)
{
    const ImageResizeEngine engine(kLanczos);
    auto dot = CoverFixtures::uniform(1, 1, 0xFF3C7AB2);
    for (uint32_t options : {0u, 2u, 6u}) {
        std::unique_ptr<Picture> out = engine.resize(*dot, 56, 56, options);
        ASSERT_TRUE(out);
        EXPECT_EQ(pixelsOf(*out), std::vector<uint32_t>(size_t(56) * 56, 0xFF3C7AB2u)) << options;
    }
    // A uniform picture stays that colour however it is shrunk.
    auto flat = CoverFixtures::uniform(333, 257, 0xFF10E080);
    std::unique_ptr<Picture> out = engine.resize(*flat, 186, 125, 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(pixelsOf(*out), std::vector<uint32_t>(size_t(out->width()) * size_t(out->height()), 0xFF10E080u));
}

TEST(ImageResizeEngineTest, AlphaIsKeptOnlyWhenAskedAndBlendsOverTheCanvas)
{
    const ImageResizeEngine engine(kLanczos);
    Picture source;
    ASSERT_TRUE(source.resize(3, 1, true));
    source.row(0)[0] = 0xFF102030; // opaque
    source.row(0)[1] = 0x80F0A050; // half
    source.row(0)[2] = 0x00FFFFFF; // transparent
    // Equal sizes: the planes are copied and composed again.
    std::unique_ptr<Picture> kept = engine.resize(source, 3, 1, ImageResizeEngine::KeepAlpha);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->pixel(0, 0), 0xFF102030u);
    // Blended over 0x01000000: each channel (c * 128 + 0 * 128) >> 8.
    EXPECT_EQ(kept->pixel(1, 0), 0x00785028u);
    EXPECT_EQ(kept->pixel(2, 0), 0x01000000u);
    std::unique_ptr<Picture> opaque = engine.resize(source, 3, 1, 0);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(pixelsOf(*opaque), (std::vector<uint32_t>{0xFF102030u, 0xFFF0A050u, 0xFFFFFFFFu}));
}

TEST(ImageResizeEngineTest, TheAlphaPlaneIsScaledLikeTheOthers)
{
    // Black with alpha from a scene's red: every result pixel tells the
    // class of its scaled alpha: 255 stores black, 0 leaves the canvas,
    // anything between blends black in with alpha byte 0.
    const ImageResizeEngine engine(kLanczos);
    struct Case {
        int32_t sourceWidth, sourceHeight, width, height;
        uint32_t options;
        int32_t scaledWidth, scaledHeight;
    };
    for (const Case c : {Case{400, 300, 75, 75, 7, 75, 56}, Case{300, 400, 186, 125, 1, 93, 125}}) {
        auto source = CoverFixtures::scene(c.sourceWidth, c.sourceHeight, 17);
        Plane alpha;
        for (uint32_t& p : std::span(source->pixels(), size_t(c.sourceWidth) * size_t(c.sourceHeight))) {
            // Wide runs of 0 and 255 beside the ramp.
            const uint32_t a = std::clamp<int32_t>(int32_t((p >> 16) & 0xFF) * 2 - 128, 0, 255);
            p = a << 24;
            alpha.push_back(uint8_t(a));
        }
        std::unique_ptr<uint8_t[]> scaled =
            engine.resizePlane(alpha.data(), c.scaledWidth, c.scaledHeight, c.sourceWidth, c.sourceHeight);
        std::unique_ptr<Picture> out = engine.resize(*source, c.width, c.height, c.options);
        ASSERT_TRUE(out && scaled);
        for (int32_t y = 0; y < c.scaledHeight; ++y)
            for (int32_t x = 0; x < c.scaledWidth; ++x) {
                const uint8_t a = scaled[size_t(y) * size_t(c.scaledWidth) + size_t(x)];
                ASSERT_EQ(out->pixel(x, y), a == 255 ? 0xFF000000u : a == 0 ? 0x01000000u : 0u) << x << "," << y;
            }
    }
}

TEST(ImageResizeEngineTest, NothingToScaleGivesNull)
{
    const ImageResizeEngine engine(kLanczos);
    auto source = CoverFixtures::scene(20, 10);
    EXPECT_FALSE(engine.resize(*source, 0, 10, 0));
    EXPECT_FALSE(engine.resize(*source, 10, -1, 2));
    EXPECT_FALSE(engine.resize(Picture(), 10, 10, 0));
    // A canvas beyond the picture size caps is an allocation failure.
    EXPECT_FALSE(engine.resize(*source, Picture::kMaxDimension + 1, 10, ImageResizeEngine::Canvas));
    EXPECT_FALSE(engine.resizePlane(nullptr, 5, 5, 5, 5));
    EXPECT_TRUE(computeContributions(kLanczos, 0, 10, 0.0).first.empty());
}

} // namespace
