// The deck waveform control: the ring and its mapping, the zoom, stream
// mode (provisional columns from the overview replaced by decoded columns
// exactly as the generator renders them; a reset recomputes everything),
// stripe mode with a display length, the colour arithmetic, the played
// overlay, and the attached elements' extents and repeats.

#include "Base/GUI/Controls/WaveformAttachedElements.h"
#include "Base/GUI/Controls/WaveformControl.h"

#include "Base/Audio/Streams/StreamBuffer.h"
#include "Base/Utils/Waveform/WaveformDataGenerator.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/tkl/PictureManager.h"
#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Hcy::UIA::Picture;

namespace {

constexpr uint32_t kBlock = 1024;

float sampleAt(uint32_t frame) { return 0.8f * std::sin(float(frame) * 0.0123f) * std::cos(float(frame) * 0.00031f); }

// A buffer of `blocks` blocks at 44100 Hz, the first `filled` decoded
// (one commit per block, so every block is its own filled range).
struct Stream {
    StreamBuffer buffer;
    explicit Stream(uint32_t blocks, uint32_t capacity = 1u << 20)
    {
        EXPECT_TRUE(buffer.setCapacity(capacity));
        EXPECT_TRUE(buffer.init(44100, kBlock, blocks, 0.5f));
    }
    void fill(uint32_t upToBlock)
    {
        for (;;) {
            uint32_t first = 0, count = 0;
            buffer.planFill(first, count, 1, 1);
            if (count == 0 || first >= upToBlock) {
                buffer.clearPlan();
                return;
            }
            std::vector<float> l(kBlock), r(kBlock);
            for (uint32_t k = 0; k < kBlock; ++k) l[k] = r[k] = sampleAt((first) * kBlock + k);
            buffer.writeBlock(first, l.data(), r.data());
            buffer.commitFill(count);
        }
    }
};

StripeData rampStripe(int32_t rows, int32_t bins)
{
    StripeData s;
    EXPECT_TRUE(s.setDimensions(rows, bins, 100));
    s.allocate();
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t b = 0; b < bins; ++b) s.row(r)[b] = {0.5f, 0.2f, 0.3f, 0.4f};
    return s;
}

void paintOnce(WaveformControl& control, Picture& target)
{
    if (!target.hasPixels()) {
        ASSERT_TRUE(target.resize(control.getRect().right + 4, control.getRect().bottom + 4, true));
        target.fill(0xFF123456);
    }
    control.paint(target);
}

bool sameEntry(const StripeEntry& a, const StripeEntry& b)
{
    return a.coverage == b.coverage && a.low == b.low && a.mid == b.mid && a.high == b.high;
}

// A picture manager whose pictures are made in memory: id n is n pixels
// wide and 20 high, one frame.
class MemoryPictures : public Hcy::TKL::PictureManager {
public:
    std::unique_ptr<Picture> loadObject(Hcy::TKL::DETAIL::PictureEntry&, uint32_t id) override
    {
        if (id == 0 || id > 64) return nullptr;
        auto p = std::make_unique<Picture>();
        p->resize(int32_t(id), 20, true);
        p->fill(0xFFFF0000);
        return p;
    }
};

// Where an element was asked to draw: the picture's columns in the target.
std::vector<int32_t> redColumns(const Picture& target, int32_t y)
{
    std::vector<int32_t> xs;
    for (int32_t x = 0; x < target.width(); ++x)
        if (target.pixel(x, y) == 0xFFFF0000) xs.push_back(x);
    return xs;
}

} // namespace

TEST(WaveformControl, RingIsThePowerOfTwoAtOrAboveTheWidthAndTheMarkerSplitsTheColumns)
{
    struct Case {
        int32_t width;
        float marker;
        int32_t ring, left, right;
    } cases[] = {{1000, 0.5f, 1024, 500, 500}, {1025, 0.5f, 2048, 513, 513}, {400, 0.5f, 512, 200, 200},
                 {400, 0.25f, 512, 100, 300}, {1024, 0.5f, 1024, 512, 512}};
    for (const Case& c : cases) {
        Stream stream(100);
        WaveformControl control;
        control.setRect(Hcy::UIA::rectOfSize(0, 0, c.width, 20));
        control.attachStream(&stream.buffer);
        control.setMarkerPosition(c.marker);
        control.layout();
        EXPECT_EQ(control.ringColumns(), c.ring) << c.width;
        EXPECT_EQ(control.leftColumns(), c.left) << c.width;
        EXPECT_EQ(control.rightColumns(), c.right) << c.width;
        EXPECT_EQ(control.ringPicture().width(), c.ring);
        EXPECT_EQ(control.mode(), WaveformControl::ModeStream);
    }
}

TEST(WaveformControl, ZoomChangesSamplesPerColumnAndRebuildsAtTheNextPaint)
{
    Stream stream(100);
    WaveformControl control;
    control.setRect(Hcy::UIA::rectOfSize(0, 0, 200, 20));
    control.attachStream(&stream.buffer);
    Picture target;
    paintOnce(control, target);
    EXPECT_EQ(control.samplesPerColumn(), 980);
    EXPECT_NEAR(control.secondsPerColumn(), 980.0 / 44100.0, 1e-12);
    const uint64_t before = control.computedColumns();
    control.setPixelsPerSecond(90.0f);
    EXPECT_EQ(control.samplesPerColumn(), 980); // a plain store until the paint
    paintOnce(control, target);
    EXPECT_EQ(control.samplesPerColumn(), 490);
    EXPECT_GE(control.computedColumns() - before, uint64_t(control.ringColumns())); // every column again
}

TEST(WaveformControl, MappingsAreZeroWithoutASourceAndNothingIsDrawnForBadInput)
{
    WaveformControl control;
    control.setRect(Hcy::UIA::rectOfSize(2, 2, 100, 20));
    Picture target;
    paintOnce(control, target);
    EXPECT_EQ(control.secondsPerColumn(), 0.0);
    EXPECT_EQ(control.timeToPixel(10.0), 0.0);
    EXPECT_EQ(control.pixelToTime(50.0), 0.0);
    EXPECT_EQ(control.lengthSeconds(), 0.0);
    EXPECT_EQ(control.visibleEndTime(), 0.0);
    // A NaN position or a zero zoom: the background only, no crash.
    Stream stream(100);
    stream.fill(100);
    control.attachStream(&stream.buffer);
    control.setPosition(std::nan(""));
    paintOnce(control, target);
    EXPECT_EQ(target.pixel(50, 10), WaveformControl::kDefaultBackground);
    control.setPosition(0.5);
    control.setPixelsPerSecond(0.0f);
    paintOnce(control, target);
    EXPECT_EQ(control.samplesPerColumn(), 0);
    EXPECT_EQ(target.pixel(50, 10), WaveformControl::kDefaultBackground);
}

TEST(WaveformControl, StreamModeShowsTheStripeUntilDecodedColumnsReplaceItExactly)
{
    Stream stream(200);
    WaveformControl control;
    // 40 columns of 980 frames: the whole window fits in one paint's budget.
    control.setRect(Hcy::UIA::rectOfSize(0, 0, 40, 32));
    control.attachStream(&stream.buffer);
    // 200 blocks of 1024 frames: 4.64 s; a stripe of 64 columns over it.
    const float length = 200.0f * kBlock / 44100.0f;
    ASSERT_TRUE(control.setStripe(rampStripe(64, 16), length));
    EXPECT_EQ(control.mode(), WaveformControl::ModeStream);
    control.setPosition(1.0);
    Picture target;
    paintOnce(control, target);
    // Nothing decoded yet: every visible column provisional, from the stripe.
    const int32_t playColumn = control.ringStart();
    EXPECT_TRUE(control.isColumnProvisional(playColumn));
    EXPECT_GT(control.columnStore().row(playColumn)[16].coverage, 0.0f);

    stream.fill(200);
    paintOnce(control, target); // one paint draws every column
    const int32_t s = control.samplesPerColumn();
    const int32_t firstAudio = -control.leftColumns();
    for (int32_t c = -control.leftColumns(); c < control.rightColumns(); ++c)
        EXPECT_EQ(control.isColumnProvisional(control.ringStart() + c), c < firstAudio) << c;

    // The same columns rendered by a generator of our own from the same ring.
    StripeData expected;
    ASSERT_TRUE(expected.setDimensions(control.ringColumns(), 32, control.samplesPerColumn()));
    expected.allocate();
    WaveformDataGenerator generator;
    generator.setTarget(&expected, 44100.0f);
    const int64_t first = control.baseSample() + int64_t(firstAudio) * s;
    ASSERT_TRUE(generator.renderColumns(stream.buffer.ringLeft(), stream.buffer.ringRight(), int32_t(first),
                                        int32_t(stream.buffer.capacity() - 1), control.ringStart() + firstAudio,
                                        control.rightColumns() - firstAudio));
    for (int32_t c = firstAudio; c < control.rightColumns(); ++c) {
        const int32_t d = control.ringStart() + c;
        for (int32_t y = 0; y < 32; ++y)
            ASSERT_TRUE(sameEntry(control.columnStore().row(d)[y], expected.row(d)[y])) << c << "," << y;
    }

    // A reset: the next paint recomputes every column from the stripe, then
    // the ranges fill it again (every range id counts anew).
    stream.buffer.reset();
    ASSERT_TRUE(stream.buffer.init(44100, kBlock, 200, 0.5f));
    paintOnce(control, target);
    EXPECT_EQ(control.lastUpdateId(), 0u);
    EXPECT_TRUE(control.isColumnProvisional(control.ringStart()));
    stream.fill(200);
    for (int32_t i = 0; i < 10; ++i) paintOnce(control, target);
    EXPECT_FALSE(control.isColumnProvisional(control.ringStart()));
    EXPECT_GT(control.lastUpdateId(), 0u);
}

TEST(WaveformControl, ScrollingByDColumnsComputesAndRendersOnlyThoseColumns)
{
  for (int32_t width : {300, 1024}) {
    Stream stream(400);
    stream.fill(400);
    WaveformControl control;
    control.setRect(Hcy::UIA::rectOfSize(0, 0, width, 40));
    control.attachStream(&stream.buffer);
    control.setPosition(3.0);
    Picture target;
    for (int32_t i = 0; i < 20; ++i) paintOnce(control, target);
    const uint64_t rendered = control.renderedColumns();
    const double perColumn = control.secondsPerColumn();
    control.setPosition(3.0 + 7 * perColumn);
    paintOnce(control, target);
    EXPECT_EQ(control.renderedColumns() - rendered, 7u);
    EXPECT_LE(control.decodedFramesLastPaint(), uint64_t(WaveformControl::kFramesPerPaint + 980));
    // The play column stays under the marker: the column under x = 150 is
    // the one holding the position.
    EXPECT_NEAR(control.pixelToTime(width / 2), control.position(), 1e-9);
    EXPECT_NEAR(control.timeToPixel(control.position()), width / 2, 1.0);
  }
}

TEST(WaveformControl, StripeModeWithADisplayLengthTwiceTheStripeFillsTheLeftHalf)
{
    WaveformControl control;
    control.setRect(Hcy::UIA::rectOfSize(0, 0, 200, 16));
    ASSERT_TRUE(control.setStripe(rampStripe(1024, 16), 100.0f));
    EXPECT_EQ(control.mode(), WaveformControl::ModeStripe);
    control.setDisplayLength(200.0f);
    Picture target;
    paintOnce(control, target);
    EXPECT_NEAR(control.secondsPerColumn(), 1.0, 1e-9);
    EXPECT_NEAR(control.timeToPixel(50.0), 50.0, 1e-9);
    EXPECT_GT(control.columnStore().row(10)[8].coverage, 0.1f);
    EXPECT_GT(control.columnStore().row(98)[8].coverage, 0.1f);
    EXPECT_EQ(control.columnStore().row(101)[8].coverage, 0.0f);
    EXPECT_EQ(control.columnStore().row(199)[8].coverage, 0.0f);
    EXPECT_NE(target.pixel(10, 8), WaveformControl::kDefaultBackground);
    EXPECT_EQ(target.pixel(150, 8), WaveformControl::kDefaultBackground);
    // Whole track: the cell's average survives the box filter.
    control.setDisplayLength(0.0f);
    paintOnce(control, target);
    EXPECT_NEAR(control.columnStore().row(150)[8].coverage, 0.5f, 1e-3);
}

TEST(WaveformControl, PlayedOverlayOnlyLeftOfThePlayPosition)
{
    WaveformControl control;
    control.setRect(Hcy::UIA::rectOfSize(0, 0, 100, 10));
    ASSERT_TRUE(control.setStripe(rampStripe(64, 16), 100.0f));
    control.setPosition(30.0);
    Picture plain, overlaid;
    paintOnce(control, plain);
    control.setOverlayColour(0x96FF0000);
    paintOnce(control, overlaid);
    for (int32_t x : {0, 10, 29}) EXPECT_NE(overlaid.pixel(x, 5), plain.pixel(x, 5)) << x;
    for (int32_t x : {30, 50, 99}) EXPECT_EQ(overlaid.pixel(x, 5), plain.pixel(x, 5)) << x;
}

TEST(WaveformControl, ColourMapsGammaAndBaseColour)
{
    WaveformControl control;
    // The gamma table: entry i = (i / 255) ^ (1 / 3.5).
    EXPECT_FLOAT_EQ(control.gammaEntry(0), 0.0f);
    EXPECT_FLOAT_EQ(control.gammaEntry(255), 1.0f);
    EXPECT_NEAR(control.gammaEntry(64), std::pow(64.0f / 255.0f, 1.0f / 3.5f), 1e-6);

    // Cells at full intensity (coverage x gain >= 1): the map's colour.
    // Inputs {I, p, q, u} = {1, low x g, mid x g, high x g}, g = 3.5 / (sum + 0.01).
    const StripeEntry cell{0.5f, 0.1f, 0.2f, 0.3f};
    const float g = 3.5f / (0.6f + 0.01f);
    const float p = 0.1f * g, q = 0.2f * g, u = 0.3f * g;
    const float d = 1.0f / (q + p + 0.01f), P = d * p, Q = d * q, U = u * u;
    auto argb = [](float r, float gr, float b) {
        auto byte = [](float v) { return uint32_t(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); };
        return 0xFF000000u | byte(r) << 16 | byte(gr) << 8 | byte(b);
    };
    const float v2 = 0.49f * P + 0.71f * Q + 0.55f * U;
    struct Case {
        int32_t mode;
        uint32_t expected;
    } cases[] = {
        {0, argb(0.27f * U + 0.06f * Q + 0.29f * P, 0.47f * U + 0.22f * P + Q, 0.66f * U + 0.97f * Q + 0.79f * P)},
        {1, argb(0.78f * U + Q + P, 0.66f * U + 0.62f * Q + 0.41f * P, 0.52f * U + 0.13f * P)},
        {2, argb(v2, v2, v2)},
        {3, argb(p, q, u)},
    };
    const float black[4] = {0, 0, 0, 1};
    for (const Case& c : cases) {
        ASSERT_TRUE(control.setColourMode(c.mode));
        const uint32_t got = control.cellColour(cell, WaveformControl::builtInColourMap(c.mode), 0, black);
        for (int32_t shift : {0, 8, 16, 24})
            EXPECT_NEAR(int32_t((got >> shift) & 0xFF), int32_t((c.expected >> shift) & 0xFF), 1)
                << "mode " << c.mode << " shift " << shift;
    }
    // Mode 7 is refused and changes nothing.
    ASSERT_TRUE(control.setColourMode(1));
    EXPECT_FALSE(control.setColourMode(7));
    EXPECT_EQ(control.colourMode(), 1);
    // Intensity 0: the base colour.
    const float base[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    EXPECT_EQ(control.cellColour(StripeEntry{0, 0.3f, 0.3f, 0.3f}, &WaveformControl::colourMap3, 0, base),
              argb(0.2f, 0.4f, 0.6f));
    // A null custom function restores map 2.
    control.setColourFunction(nullptr, 0);
    EXPECT_EQ(control.colourMode(), 2);
}

TEST(WaveformElements, PictureExtentIntervalRepeatsAndVisibilityAtTheEdges)
{
    MemoryPictures pictures;
    pictures.open(0);
    WaveformAttachedPicture nine(0.0);
    ASSERT_TRUE(nine.setPicture(&pictures, 9, 0, {-4, 0}));
    WaveformControl control;
    EXPECT_EQ(nine.extent(control), (WaveformExtent{-4, 5}));
    EXPECT_FALSE(nine.setPicture(&pictures, 999, 0, {0, 0}));

    // Stripe mode at 0.5 s per column: 200 columns over 100 s.
    control.setRect(Hcy::UIA::rectOfSize(0, 0, 200, 20));
    ASSERT_TRUE(control.setStripe(rampStripe(64, 16), 100.0f));
    control.setBackgroundColour(0xFF000000);
    auto* interval = new WaveformAttachedPictureInterval(0.0);
    ASSERT_TRUE(interval->setPicture(&pictures, 1, 0, {0, 0}));
    interval->setInterval(0.0f, 3600.0f, 60.0f);
    control.addElement(interval, false);
    Picture target;
    paintOnce(control, target);
    EXPECT_NEAR(control.secondsPerColumn(), 0.5, 1e-12);
    EXPECT_EQ(redColumns(target, 10), (std::vector<int32_t>{0, 120}));

    // An element whose picture ends at x = -1 is not drawn; one touching
    // pixel 0 is. A 3-pixel picture with offset -3 at time t: x - 3 .. x - 1.
    control.clearElementsAndRanges();
    auto* justLeft = new WaveformAttachedPicture(0.5); // x = 1: pixels -2 .. 0
    ASSERT_TRUE(justLeft->setPicture(&pictures, 3, 0, {-3, 0}));
    control.addElement(justLeft, false);
    Picture second;
    paintOnce(control, second);
    EXPECT_EQ(redColumns(second, 10), (std::vector<int32_t>{0}));
    justLeft->setTime(0.0); // x = 0: pixels -3 .. -1
    Picture third;
    paintOnce(control, third);
    EXPECT_TRUE(redColumns(third, 10).empty());
}

TEST(WaveformElements, IntervalAnchoredOnItsTimeAndNeverLeftOfTheControl)
{
    MemoryPictures pictures;
    pictures.open(0);
    WaveformControl control;
    control.setRect(Hcy::UIA::rectOfSize(0, 0, 200, 20));
    ASSERT_TRUE(control.setStripe(rampStripe(64, 16), 100.0f));
    struct Case {
        double time;
        float start, end, step;
        std::vector<int32_t> columns;
    } cases[] = {
        {10.0, -10.0f, 60.0f, 15.0f, {20, 50, 80, 110, 140}},   // x = 20: anchored on x, from the start at 0 to 140
        {50.0, 0.0f, 20.0f, 10.0f, {100, 120, 140}},             // x right of the start: from x on
        {10.0, -30.0f, -20.0f, 5.0f, {}},                        // ends left of the control
        {10.0, 0.0f, 60.0f, 0.0f, {}},                           // no step
    };
    for (const Case& c : cases) {
        control.clearElementsAndRanges();
        auto* e = new WaveformAttachedPictureInterval(c.time);
        ASSERT_TRUE(e->setPicture(&pictures, 1, 0, {0, 0}));
        e->setInterval(c.start, c.end, c.step);
        control.addElement(e, false);
        Picture target;
        paintOnce(control, target);
        std::vector<int32_t> got = redColumns(target, 10);
        EXPECT_EQ(got, c.columns) << c.time << " " << c.start << ".." << c.end;
    }
}

TEST(WaveformElements, TransientsWithoutBeatsDrawNothingAndWithBeatsEachVisibleOne)
{
    struct Beats : WaveformBeatSource {
        double step = 0;
        double beatSourceLengthSeconds() const override { return 100.0; }
        bool nextBeatOrTransient(double& t) const override
        {
            if (step <= 0) return false;
            t = std::ceil(std::max(t, 0.0) / step) * step;
            return t <= 100.0;
        }
    } beats;
    MemoryPictures pictures;
    pictures.open(0);
    WaveformControl control;
    control.setRect(Hcy::UIA::rectOfSize(0, 0, 200, 20));
    ASSERT_TRUE(control.setStripe(rampStripe(64, 16), 100.0f));
    auto* e = new WaveformAttachedPictureTransients(&beats);
    ASSERT_TRUE(e->setPicture(&pictures, 1, 0, {0, 0}));
    control.addElement(e, false);
    Picture none;
    paintOnce(control, none);
    EXPECT_TRUE(redColumns(none, 10).empty());
    beats.step = 25.0;
    Picture some;
    paintOnce(control, some);
    EXPECT_EQ(redColumns(some, 10), (std::vector<int32_t>{0, 50, 100, 150}));
}

TEST(WaveformControl, ItsRecordIsThePlainControlsAndABadOneIsRefused)
{
    WaveformControl original;
    original.setRect(Hcy::UIA::rectOfSize(3, 4, 200, 60));
    original.setLayer(2);
    Hcy::GP::MemoryStorage out;
    ASSERT_TRUE(out.allocate(Hcy::GP::StorageModeWrite, 256, 256));
    Hcy::GP::Stream writer;
    writer.setStorage(&out);
    ASSERT_TRUE(original.write(writer));
    std::vector<uint8_t> bytes(out.data(), out.data() + out.position());
    auto readBack = [](std::vector<uint8_t> record, WaveformControl& into) {
        Hcy::GP::MemoryStorage in;
        in.attach(Hcy::GP::StorageModeRead, record.data(), uint32_t(record.size()));
        Hcy::GP::Stream reader;
        reader.setStorage(&in);
        return into.read(reader);
    };
    WaveformControl copy;
    ASSERT_TRUE(readBack(bytes, copy));
    EXPECT_EQ(copy.getRect(), original.getRect());
    EXPECT_EQ(copy.layer(), 2u);
    // Cut short, and of a version the toolkit does not know: refused.
    for (size_t keep : {size_t(0), size_t(2), bytes.size() - 1}) {
        WaveformControl cut;
        EXPECT_FALSE(readBack(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(keep)), cut)) << keep;
    }
    std::vector<uint8_t> newer = bytes;
    newer[0] = 8;
    WaveformControl unknown;
    EXPECT_FALSE(readBack(newer, unknown));
}
