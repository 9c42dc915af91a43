// Damaged and crafted picture files against the picture readers: PNG through
// libpng (every colour type, 16-bit, interlaced, palettes with and without
// transparency), JPEG through libjpeg with LittleCMS (grey, YCbCr, RGB with
// an embedded profile split over APP2 markers, CMYK with and without a CMYK
// profile and YCCK, all with the Adobe marker, progressive, restart markers)
// and TGA (16, 24 and 32 bits, raw and run-length). The changes know each
// format's structure: PNG chunk lengths, header fields and checksums sealed
// again so that what a chunk carries gets past the checksum; JPEG segment
// lengths, frame sizes, sampling factors, tables, scans and profile marker
// numbers; TGA header fields and packets; and everywhere cuts, flips,
// dropped and inserted bytes. Sizes are set to
// values that fit the picture's caps and to ones that do not.
//
// Every read must answer: failure, or a picture of the size the file says
// whose every pixel can be read; never a crash, a read out of bounds or an
// allocation above 1 GiB (scripts/test runs this file under AddressSanitizer
// and UndefinedBehaviorSanitizer).

#include "libs/uia/Picture.h"

#include "tests/libs/uia/PictureMutation.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using Hcy::UIA::Picture;
using namespace PictureFiles;

namespace {

using namespace PictureMutation;

// ---- the checks -----------------------------------------------------------

// A read that succeeded gave a picture of a size the file says, within the
// caps, whose every pixel can be read.
void expectWholePicture(const Picture& p, const Text& b, std::initializer_list<Format> formats)
{
    ASSERT_TRUE(p.hasPixels());
    ASSERT_GE(p.width(), 1);
    ASSERT_GE(p.height(), 1);
    ASSERT_LE(p.width(), Picture::kMaxDimension);
    ASSERT_LE(p.height(), Picture::kMaxDimension);
    ASSERT_LE(uint64_t(p.width()) * uint64_t(p.height()) * 4, Picture::kMaxBufferBytes);
    bool said = false;
    for (Format f : formats)
        for (const auto& [w, h] : sizesSaid(b, f)) said = said || (w == p.width() && h == p.height());
    EXPECT_TRUE(said) << p.width() << " x " << p.height() << " is no size the file says";
    uint32_t sum = 0;
    for (int32_t y = 0; y < p.height(); ++y)
        for (int32_t x = 0; x < p.width(); ++x) sum += p.row(y)[x];
    volatile uint32_t sink = sum;
    (void)sink;
}

bool readAs(Picture& p, Format format, Hcy::GP::Stream& stream, bool detectAlpha)
{
    switch (format) {
    case Format::Png: return p.readPNG(stream, detectAlpha);
    case Format::Jpeg: return p.readJPEG(stream, detectAlpha);
    default: return p.readTGA(stream, detectAlpha);
    }
}

// The format's own reader, then load() (which tries them all in turn).
bool exercise(Format format, const Text& b, std::mt19937& rng)
{
    MutationSeries::dumpForHunt(b);
    const Bytes bytes = bytesOf(b);
    bool read = false;
    {
        Picture p;
        BytesStream s(bytes);
        read = readAs(p, format, s.stream(), rng() % 2 == 0);
        if (read) expectWholePicture(p, b, {format});
    }
    {
        Picture p;
        BytesStream s(bytes);
        if (p.load(s.stream(), rng() % 2 == 0)) expectWholePicture(p, b, {Format::Png, Format::Jpeg, Format::Tga});
    }
    return read;
}

void runFormat(const std::vector<PictureFixture>& files, void (*mutate)(Text&, std::mt19937&), int32_t committed)
{
    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const PictureFixture& f : files) {
        SCOPED_TRACE(f.name);
        Picture p;
        BytesStream s(bytesOf(f.bytes));
        ASSERT_TRUE(readAs(p, f.format, s.stream(), true)) << "the undamaged file reads";
        ASSERT_NO_FATAL_FAILURE(expectWholePicture(p, f.bytes, {f.format}));
    }
    std::mt19937 rng(seed);
    MutationSeries::runSeries(files, rng, MutationSeries::count(committed), 10, 10,
                               [mutate](const PictureFixture&, Text& b, std::mt19937& r) { mutate(b, r); },
                               [&](Text& b, int32_t) { return exercise(files.front().format, b, rng); });
}

TEST(PictureReadersMutationTest, DamagedPngIsRefusedOrReadWhole)
{
    std::vector<PictureFixture> files = pngFixtures();
    // Half of the damaged files sealed again with right checksums.
    runFormat(files, [](Text& b, std::mt19937& rng) {
        mutatePng(b, rng);
        if (rng() % 2) sealPng(b);
    }, 700);
}

TEST(PictureReadersMutationTest, DamagedJpegIsRefusedOrReadWhole)
{
    runFormat(jpegFixtures(), mutateJpeg, 700);
}

TEST(PictureReadersMutationTest, DamagedTgaIsRefusedOrReadWhole)
{
    runFormat(tgaFixtures(), mutateTga, 500);
}

} // namespace

namespace {

// A progressive file of a few hundred bytes whose frame claims 4095 x 32768,
// a size inside the picture's caps: the decoder kept every coefficient of
// the image, 768 MiB for three components, beside the 512 MiB picture, and
// spent seconds clearing them. Its working memory now has the picture's
// cap, and such a file is refused before the picture is made.
TEST(PictureReadersMutationTest, AJpegWhoseScansNeedMoreMemoryThanThePictureCapIsRefused)
{
    // RGB is stored without subsampling: every component at full size.
    JpegLayout layout = jpegLayout(33, 21, 3, JCS_RGB, JCS_RGB);
    layout.progressive = true;
    Text file = text(writeJpeg(layout));
    const std::vector<Segment> segments = jpegSegments(file);
    const auto frame =
        std::find_if(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xC2; });
    ASSERT_NE(frame, segments.end());
    setBe16(file, frame->at + 5, 32768); // height
    setBe16(file, frame->at + 7, 4095);  // width
    Picture p;
    BytesStream s(bytesOf(file));
    TestSupport::AllocationCounter counter;
    EXPECT_FALSE(p.readJPEG(s.stream(), false));
    EXPECT_LT(counter.bytes(), uint64_t(Picture::kMaxBufferBytes));
}

// Each within the cap, together not: a grey or subsampled YCbCr progressive
// file claiming 4095 x 32768 kept 256 or 384 MiB of coefficients beside the
// 512 MiB picture (a 925 MB peak, seconds of work for 600 bytes). The cap
// holds for the decode's total now: everything the read asks for stays
// below it.
TEST(PictureReadersMutationTest, AJpegWhoseScansAndPictureTogetherPassTheCapIsRefused)
{
    for (const auto& [components, space] : {std::pair{1, JCS_GRAYSCALE}, std::pair{3, JCS_YCbCr}}) {
        SCOPED_TRACE(components);
        JpegLayout layout = jpegLayout(33, 21, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB, space);
        layout.progressive = true;
        Text file = text(writeJpeg(layout));
        const std::vector<Segment> segments = jpegSegments(file);
        const auto frame =
            std::find_if(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xC2; });
        ASSERT_NE(frame, segments.end());
        setBe16(file, frame->at + 5, 32768); // height
        setBe16(file, frame->at + 7, 4095);  // width
        Picture p;
        BytesStream s(bytesOf(file));
        TestSupport::AllocationCounter counter;
        EXPECT_FALSE(p.readJPEG(s.stream(), false));
        EXPECT_LT(counter.bytes(), uint64_t(Picture::kMaxBufferBytes));
    }
}

} // namespace

namespace {

// A progressive file may repeat a scan (the decoder only warns), and every
// scan visits every block of its component whether it carries data or not:
// a grey file of 4095 x 32768 (inside the caps) with its first scan
// repeated 150 times, a few kilobytes, kept the decoder busy for seconds,
// and thousands of scans for minutes. Files of more scans than any encoder
// writes are refused.
TEST(PictureReadersMutationTest, AJpegOfMoreScansThanAnyEncoderWritesIsRefused)
{
    JpegLayout layout = jpegLayout(16, 16, 1, JCS_GRAYSCALE, JCS_GRAYSCALE);
    layout.progressive = true;
    const Text whole = text(writeJpeg(layout));
    const std::vector<Segment> segments = jpegSegments(whole);
    std::vector<size_t> scans;
    for (const Segment& s : segments)
        if (s.marker == 0xDA) scans.push_back(s.at);
    ASSERT_GE(scans.size(), 2u);
    const Text firstScan = whole.substr(scans[0], scans[1] - scans[0]);

    // The first scan repeated up to `count` scans in all, in a frame of the
    // size given.
    auto withScans = [&](size_t count, uint16_t width, uint16_t height) {
        Text file = whole;
        for (size_t i = scans.size(); i < count; ++i) file.insert(scans[1], firstScan);
        const auto frame =
            std::find_if(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xC2; });
        setBe16(file, frame->at + 5, height);
        setBe16(file, frame->at + 7, width);
        return file;
    };
    {
        SCOPED_TRACE("a file of 40 scans still reads");
        Picture p;
        BytesStream s(bytesOf(withScans(40, 16, 16)));
        EXPECT_TRUE(p.readJPEG(s.stream(), false));
    }
    // Small here, so that the test is quick either way; the cost before
    // was the same number of scans over every block of a large picture.
    Picture p;
    BytesStream s(bytesOf(withScans(150, 16, 16)));
    EXPECT_FALSE(p.readJPEG(s.stream(), false));
}

} // namespace
