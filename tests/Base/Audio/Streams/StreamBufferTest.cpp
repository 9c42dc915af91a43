#include "Base/Audio/Streams/StreamBuffer.h"

#include "tests/support/PatternAudioStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using TestSupport::patternLeft;
using TestSupport::patternRight;

constexpr uint32_t kBf = 1024;

// One pattern block written into the buffer.
void writePatternBlock(StreamBuffer& buffer, uint32_t block)
{
    std::vector<float> l(buffer.blockFrames()), r(buffer.blockFrames());
    for (uint32_t k = 0; k < l.size(); ++k) {
        l[k] = patternLeft(block * buffer.blockFrames() + k);
        r[k] = patternRight(block * buffer.blockFrames() + k);
    }
    buffer.writeBlock(block, l.data(), r.data());
}

// One refresh step of one buffer: plan, write every planned block, commit.
uint32_t fillTurn(StreamBuffer& buffer, uint32_t maximum, uint32_t* firstOut = nullptr)
{
    uint32_t first = 0, count = 0;
    buffer.planFill(first, count, 2, maximum);
    for (uint32_t k = 0; k < count; ++k) writePatternBlock(buffer, first + k);
    if (count)
        buffer.commitFill(count);
    else
        buffer.clearPlan();
    if (firstOut) *firstOut = first;
    return count;
}

StreamBuffer& ready(StreamBuffer& buffer, uint32_t capacity, uint32_t blocks, float readAhead = 0.5f)
{
    EXPECT_TRUE(buffer.setCapacity(capacity));
    EXPECT_TRUE(buffer.init(44100, kBf, blocks, readAhead));
    return buffer;
}

struct Frames {
    explicit Frames(uint32_t n, float fill = 7.0f) : left(n, fill), right(n, fill) {}
    std::vector<float> left, right;
};

// Blocks the buffer's read lock from another thread: resetDefaults holds
// all three locks while it tells the sinks.
class HoldingSink : public StreamBufferSink {
public:
    void streamBufferReset(StreamBuffer&) override
    {
        if (!hold) return;
        inside = true;
        while (!release) std::this_thread::yield();
    }
    std::atomic<bool> hold{false}, inside{false}, release{false};
};

} // namespace

TEST(StreamBuffer, CapacityAndInitRefuseWhatTheRingCannotServe)
{
    StreamBuffer buffer;
    EXPECT_FALSE(buffer.init(44100, 1024, 10, 0.5f)); // no storage yet
    EXPECT_FALSE(buffer.setCapacity(30000));          // not a power of two
    EXPECT_FALSE(buffer.hasStorage());
    ASSERT_TRUE(buffer.setCapacity(32768));
    EXPECT_EQ(buffer.envelopeCells(), 64u);
    EXPECT_FALSE(buffer.init(44100, 8193, 10, 0.5f));
    EXPECT_FALSE(buffer.init(44100, 0, 10, 0.5f));
    EXPECT_TRUE(buffer.init(48000, 8192, 10, 0.5f));
    EXPECT_FLOAT_EQ(buffer.lowPassCoefficient(), float(2 * M_PI * 400 / 48000));
    EXPECT_FLOAT_EQ(buffer.peak(), 1e-4f);

    buffer.resetDefaults();
    EXPECT_FLOAT_EQ(buffer.lowPassCoefficient(), 0.0569902f);
    EXPECT_EQ(buffer.sampleRate(), 44100u);
    EXPECT_EQ(buffer.blockFrames(), 512u);
    EXPECT_EQ(buffer.blockCount(), 0u);
    EXPECT_FLOAT_EQ(buffer.readAheadFraction(), 0.5f);
}

TEST(StreamBuffer, KeepsHalfTheRingDecodedAheadTenBlocksPerTurn)
{
    StreamBuffer buffer;
    ready(buffer, 1048576, 4000);
    // 20 ms turns at 44.1 kHz allow 10 blocks: 512 blocks (about 11.9 s)
    // take 52 turns.
    int turns = 0;
    while (fillTurn(buffer, 10) > 0) ++turns;
    EXPECT_EQ(turns, 52);
    EXPECT_EQ(buffer.windowFirstBlock(), 0u);
    EXPECT_EQ(buffer.windowEndBlock(), 512u);
    EXPECT_NEAR(512.0 * kBf / 44100.0, 11.9, 0.05);

    // Playing one block on leaves one missing: a one-block plan is not
    // carried out; the second block is.
    Frames out(kBf);
    uint32_t count = 0;
    buffer.read(kBf, out.left.data(), out.right.data(), count);
    EXPECT_EQ(fillTurn(buffer, 10), 0u);
    buffer.read(kBf, out.left.data(), out.right.data(), count);
    EXPECT_EQ(fillTurn(buffer, 10), 2u);
    EXPECT_EQ(buffer.windowEndBlock(), 514u);
}

TEST(StreamBuffer, APositionOutsideTheWindowRestartsIt)
{
    struct Case {
        bool reverse;
        uint32_t positionBlock;
        uint32_t maximum;
        uint32_t first, count; // the plan
    } cases[] = {
        {false, 1000, 10, 998, 10}, // max/4 = 2 blocks before
        {false, 1, 10, 0, 10},      // max/4 >= p: from 0
        {false, 3995, 10, 3993, 7}, // cut at the stream's end
        {true, 1000, 10, 992, 10},  // reverse: max/4 after, filled below
        {true, 3, 40, 0, 13},       // reverse below 0: cut at 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reverse " << c.reverse << " block " << c.positionBlock);
        StreamBuffer buffer;
        ready(buffer, 1048576, 4000);
        buffer.setReverse(c.reverse);
        buffer.setPosition(c.positionBlock * kBf + 5);
        uint32_t first = 0, count = 0;
        buffer.planFill(first, count, 2, c.maximum);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(buffer.windowFirstBlock(), buffer.windowEndBlock()); // emptied
    }
}

TEST(StreamBuffer, ForwardReadDeliversTheWindowThenSilenceAndMovesN)
{
    StreamBuffer buffer;
    ready(buffer, 32768, 100);
    fillTurn(buffer, 3); // blocks 0..2
    ASSERT_EQ(buffer.windowEndBlock(), 3u);
    buffer.setPosition(3 * kBf - 100);
    Frames out(256);
    uint32_t count = 0;
    EXPECT_FALSE(buffer.read(256, out.left.data(), out.right.data(), count));
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(out.left[0], patternLeft(3 * kBf - 100));
    EXPECT_EQ(out.right[99], patternRight(3 * kBf - 1));
    EXPECT_EQ(out.left[100], 0.0f);
    EXPECT_EQ(out.right[255], 0.0f);
    EXPECT_EQ(buffer.position(), 3 * kBf + 156);

    // readAt leaves the position alone.
    Frames at(10);
    EXPECT_FALSE(buffer.readAt(-1000, 10, at.left.data(), at.right.data(), count));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(at.left[0], patternLeft(3 * kBf + 156 - 1000));
    EXPECT_EQ(buffer.position(), 3 * kBf + 156);
}

TEST(StreamBuffer, ForwardReadBelowTheWindowStartIsSilenceNotStaleRingSlots)
{
    // The ring's slots below the window hold another part of the track
    // (here: blocks 32..63 have overwritten 0..31 of a 32-block ring).
    StreamBuffer buffer;
    ready(buffer, 32768, 200, 1.0f);
    for (uint32_t turn = 0; turn < 7; ++turn) {
        buffer.setPosition(turn * 10 * kBf);
        fillTurn(buffer, 10);
    }
    ASSERT_GT(buffer.windowFirstBlock(), 20u);
    buffer.setPosition(5 * kBf);
    // Before the mend the slot of frame 5120 gave frame 5120 + 32768's audio.
    Frames out(128);
    uint32_t count = 0;
    buffer.read(128, out.left.data(), out.right.data(), count);
    EXPECT_EQ(count, 0u);
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(out.left[k], 0.0f) << k;
}

TEST(StreamBuffer, ReverseReadAt100Of200GivesHundredFramesZerosAndTheEnd)
{
    StreamBuffer buffer;
    ready(buffer, 32768, 100);
    fillTurn(buffer, 3);
    buffer.setReverse(true);
    buffer.setPosition(100);
    Frames out(200);
    uint32_t count = 0;
    EXPECT_TRUE(buffer.read(200, out.left.data(), out.right.data(), count));
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(out.left[0], patternLeft(100));
    EXPECT_EQ(out.left[99], patternLeft(1));
    EXPECT_EQ(out.left[100], 0.0f);
    EXPECT_EQ(out.right[199], 0.0f);
    EXPECT_EQ(buffer.position(), uint32_t(100 - 200)); // below 0: past the end
}

TEST(StreamBuffer, ABusyReadLockLeavesTheOutputUntouched)
{
    StreamBuffer buffer;
    ready(buffer, 32768, 100);
    fillTurn(buffer, 3);
    HoldingSink sink;
    buffer.addSink(&sink);
    buffer.reset(); // applies the add
    sink.hold = true;
    std::thread holder([&] { buffer.resetDefaults(); });
    while (!sink.inside) std::this_thread::yield();

    Frames out(64);
    uint32_t count = 99;
    EXPECT_FALSE(buffer.read(64, out.left.data(), out.right.data(), count));
    EXPECT_FALSE(buffer.readAt(0, 64, out.left.data(), out.right.data(), count));
    for (uint32_t k = 0; k < 64; ++k) ASSERT_EQ(out.left[k], 7.0f);
    EXPECT_EQ(count, 99u);
    buffer.setPosition(500); // skipped
    EXPECT_EQ(buffer.position(), 0u);
    sink.release = true;
    holder.join();
    buffer.removeSink(&sink);
}

TEST(StreamBuffer, ShortReadsGrowTheWindowOnlyByTheBlocksCommitted)
{
    StreamBuffer buffer;
    ready(buffer, 32768, 100);
    uint32_t first = 0, count = 0;
    buffer.planFill(first, count, 2, 10);
    ASSERT_EQ(count, 10u);
    for (uint32_t k = 0; k < 4; ++k) writePatternBlock(buffer, first + k);
    buffer.commitFill(11); // more than planned: nothing
    EXPECT_EQ(buffer.windowEndBlock(), 0u);
    buffer.commitFill(4);
    EXPECT_EQ(buffer.windowEndBlock(), 4u);

    // A reverse run that stops before reaching the window joins nothing.
    buffer.setReverse(true);
    buffer.setPosition(50 * kBf);
    buffer.planFill(first, count, 2, 10); // restart at 52, fill 42..51
    ASSERT_EQ(first, 42u);
    for (uint32_t k = 0; k < 3; ++k) writePatternBlock(buffer, first + k);
    buffer.commitFill(3);
    EXPECT_EQ(buffer.windowFirstBlock(), buffer.windowEndBlock());
}

TEST(StreamBuffer, AFullScaleSquareWaveGivesEnvelopeBytes127AndMinus128)
{
    StreamBuffer buffer;
    ready(buffer, 32768, 100);
    std::vector<float> l(kBf), r(kBf);
    for (uint32_t k = 0; k < kBf; ++k) l[k] = r[k] = (k / 32) % 2 ? -1.0f : 1.0f;
    for (uint32_t b = 0; b < 4; ++b) buffer.writeBlock(b, l.data(), r.data());
    const int8_t* a = buffer.envelopeA();
    for (uint32_t cell = 1; cell < 8; ++cell) {
        EXPECT_EQ(a[2 * cell], 127) << cell;
        EXPECT_EQ(a[2 * cell + 1], -128) << cell;
    }
    EXPECT_EQ(buffer.peak(), 1.0f);
    // Band B follows the 400 Hz low-pass of the same signal: smaller.
    EXPECT_LT(buffer.envelopeB()[2 * 4], 127);
    EXPECT_GT(buffer.envelopeB()[2 * 4], 0);
}

TEST(StreamBuffer, FilledRangesCountCommitsDropCoveredAndOutsideEntriesCutOverlaps)
{
    using R = StreamBuffer::FilledRange;
    auto ranges = [](const StreamBuffer& b, uint32_t& counter) {
        std::vector<R> out;
        b.getFilledRanges(out, counter);
        return out;
    };
    auto same = [](const std::vector<R>& got, const std::vector<R>& want) {
        if (got.size() != want.size()) return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].counter != want[i].counter || got[i].firstFrame != want[i].firstFrame ||
                got[i].frameCount != want[i].frameCount)
                return false;
        return true;
    };
    StreamBuffer buffer;
    ready(buffer, 32768, 200, 1.0f); // 32 blocks, all of them ahead
    uint32_t counter = 0;
    fillTurn(buffer, 40); // [0, 32)
    EXPECT_TRUE(same(ranges(buffer, counter), {{1, 0, 32 * kBf}}));
    EXPECT_EQ(counter, 1u);

    // A restart whose range lies inside the old one cuts it in two.
    buffer.setReadAheadFraction(0.25f); // 8 blocks
    buffer.setPosition(40 * kBf);
    uint32_t first = 0;
    fillTurn(buffer, 72, &first); // restart at 40 - 18 = 22
    ASSERT_EQ(first, 22u);
    EXPECT_TRUE(same(ranges(buffer, counter), {{1, 0, 22 * kBf}, {1, 30 * kBf, 2 * kBf}, {2, 22 * kBf, 8 * kBf}}));
    EXPECT_EQ(counter, 2u);

    // A range covering an entry drops it; entries wholly outside the
    // window go; a partial overlap keeps its outside part.
    buffer.setReadAheadFraction(0.5f); // 16 blocks
    buffer.setPosition(46 * kBf);
    fillTurn(buffer, 72, &first); // restart at 46 - 18 = 28: [28, 44)
    ASSERT_EQ(first, 28u);
    EXPECT_TRUE(same(ranges(buffer, counter), {{2, 22 * kBf, 6 * kBf}, {3, 28 * kBf, 16 * kBf}}));
    EXPECT_EQ(counter, 3u);

    buffer.reset();
    EXPECT_TRUE(ranges(buffer, counter).empty());
    EXPECT_EQ(counter, 0u);
}

TEST(StreamBuffer, RequestsBecomeBlockSetsAndThe257thPendingOneIsDropped)
{
    StreamBuffer buffer;
    ready(buffer, 32768, 100);
    buffer.requestRange(1000, 5000); // blocks 0..4
    buffer.requestRange(200 * kBf, 300 * kBf); // beyond the stream: cut away
    std::set<uint32_t> blocks;
    buffer.drainRequests(blocks);
    EXPECT_EQ(blocks, (std::set<uint32_t>{0, 1, 2, 3, 4}));

    for (int i = 0; i < 257; ++i) buffer.requestRange(uint32_t(i % 100) * kBf, uint32_t(i % 100) * kBf);
    EXPECT_EQ(buffer.droppedRequests(), 1u);
    blocks.clear();
    buffer.drainRequests(blocks);
    EXPECT_EQ(blocks.size(), 100u);
    buffer.requestRange(0, 0); // the nodes came back
    EXPECT_EQ(buffer.droppedRequests(), 1u);
}

TEST(StreamBuffer, EverySinkHearsEveryReset)
{
    struct Counting : StreamBufferSink {
        int resets = 0;
        StreamBuffer* seen = nullptr;
        void streamBufferReset(StreamBuffer& b) override
        {
            ++resets;
            seen = &b;
        }
    } sink;
    StreamBuffer buffer;
    buffer.addSink(&sink);
    ready(buffer, 32768, 100); // setCapacity and init both reset
    buffer.reset();
    EXPECT_EQ(sink.resets, 3);
    EXPECT_EQ(sink.seen, &buffer);
    buffer.removeSink(&sink);
    buffer.reset();
    EXPECT_EQ(sink.resets, 3);
}
