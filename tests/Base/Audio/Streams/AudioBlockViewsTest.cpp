#include "Base/Audio/Streams/AudioBlockViews.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using Hcy::AB::AudioBlock;

namespace {

// A stereo block over buffers owned by the test.
struct Bound {
    explicit Bound(uint32_t frames) : left(frames, 0.0f), right(frames, 0.0f)
    {
        table[0] = left.data();
        table[1] = right.data();
        block.bindBuffers(2, frames, table, false);
    }
    std::vector<float> left, right;
    float* table[2];
    AudioBlock block{2};
};

// Writes at most `chunk` frames per call, counting on from where the last
// call stopped, until `available` frames are written; marks an event at
// frame 1 of every view it fills.
struct ChunkedSource {
    uint32_t chunk;
    uint32_t available;
    uint32_t written = 0;
    int calls = 0;

    uint32_t operator()(AudioBlock& view)
    {
        ++calls;
        uint32_t n = std::min({chunk, view.frames(), available - written});
        for (uint32_t i = 0; i < n; ++i) {
            view.channel(0)[i] = float(written + i);
            view.channel(1)[i] = -float(written + i);
        }
        if (n > 1) view.timedEntries().add(1, int32_t(written));
        written += n;
        return n;
    }
};

} // namespace

TEST(AudioBlockViews, SubBlockSeesTheParentFromAnOffset)
{
    AudioBlock parent(2);
    ASSERT_TRUE(parent.allocate(2, 512));
    parent.setFrames(400);
    parent.disabledChannels().set(1, true);
    parent.measurePeak(0);
    parent.timedEntries().add(10, 1);
    parent.timedEntries().add(150, 2);
    parent.timedEntries().add(399, 3);

    AudioBlock view(2);
    subBlock(view, parent, 100, 200);
    EXPECT_EQ(view.channelCount(), 2u);
    EXPECT_EQ(view.channel(0), parent.channel(0) + 100);
    EXPECT_EQ(view.channel(1), parent.channel(1) + 100);
    EXPECT_EQ(view.frames(), 200u);
    EXPECT_EQ(view.capacityFrames(), 412u);
    EXPECT_EQ(view.startOffset(), 100u);
    EXPECT_FALSE(view.ownsBuffers());
    EXPECT_TRUE(view.disabledChannels().test(1));
    EXPECT_FALSE(view.state(0).peakValid.load()) << "a part of the block has not been measured";
    ASSERT_EQ(view.timedEntries().count(), 1u) << "only the events inside the view";
    EXPECT_EQ(view.timedEntries().pairs[0].position, 50);
    EXPECT_EQ(view.timedEntries().pairs[0].value, 2);

    // A view of the whole block carries the measured peak over.
    parent.channel(0)[7] = -0.75f;
    parent.measurePeak(0);
    AudioBlock whole(2);
    subBlock(whole, parent, 0, 400);
    EXPECT_EQ(whole.channel(0), parent.channel(0));
    EXPECT_TRUE(whole.state(0).peakValid.load());
    EXPECT_EQ(whole.state(0).peak.load(), 0.75f);
    EXPECT_EQ(whole.timedEntries().count(), 3u);

    // A view of a view counts from the same allocation.
    AudioBlock inner(2);
    subBlock(inner, view, 30, 10);
    EXPECT_EQ(inner.channel(0), parent.channel(0) + 130);
    EXPECT_EQ(inner.startOffset(), 130u);
    EXPECT_EQ(inner.frames(), 10u);

    // The parent's buffers stay the parent's: destroying views frees nothing.
    {
        TestSupport::AllocationCounter counter;
        {
            AudioBlock transient(2);
            subBlock(transient, parent, 5, 5);
        }
        EXPECT_EQ(counter.deallocations(), 0u);
        EXPECT_EQ(counter.allocations(), 0u);
    }
    parent.channel(0)[0] = 1.0f;
    EXPECT_EQ(view.channel(0)[-100], 1.0f);
}

TEST(AudioBlockViews, SubBlockOfAShiftedParentAndOutOfRangeRequests)
{
    AudioBlock parent(2);
    ASSERT_TRUE(parent.allocate(2, 256));
    parent.setStartOffset(16); // the parent itself views its buffers from frame 16
    ASSERT_EQ(parent.capacityFrames(), 240u);

    AudioBlock view(2);
    subBlock(view, parent, 40, 100);
    EXPECT_EQ(view.channel(0), parent.channel(0) + 40);
    EXPECT_EQ(view.startOffset(), 56u);
    EXPECT_EQ(view.capacityFrames(), 200u);

    // Requests past the parent's capacity are cut to it.
    subBlock(view, parent, 200, 100);
    EXPECT_EQ(view.channel(1), parent.channel(1) + 200);
    EXPECT_EQ(view.frames(), 40u);
    subBlock(view, parent, 1000, 5);
    EXPECT_EQ(view.channel(0), parent.channel(0) + 240);
    EXPECT_EQ(view.frames(), 0u);
    EXPECT_EQ(view.capacityFrames(), 0u);

    // A parent without buffers gives a view without buffers.
    AudioBlock bare(2);
    subBlock(view, bare, 0, 10);
    EXPECT_EQ(view.channel(0), nullptr);
    EXPECT_EQ(view.frames(), 0u);

    clearBlock(view);
    EXPECT_EQ(view.channelCount(), 0u);
    EXPECT_FALSE(view.hasBuffers());
    EXPECT_EQ(view.frames(), 0u);
    EXPECT_EQ(view.startOffset(), 0u);
    EXPECT_EQ(view.timedEntries().count(), 0u);
}

TEST(AudioBlockViews, PullFillsTheBlockFromAShortWindedSource)
{
    Bound target(1024);
    target.block.timedEntries().add(500, 99); // from an earlier block: cleared first
    ChunkedSource source{100, 5000};
    uint32_t delivered = 0;
    {
        TestSupport::AllocationCounter counter;
        delivered = pull(source, target.block);
        EXPECT_EQ(counter.allocations(), 0u);
    }
    EXPECT_EQ(delivered, 1024u);
    EXPECT_EQ(source.calls, 11);
    for (uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(target.left[i], float(i)) << i;
        ASSERT_EQ(target.right[i], -float(i)) << i;
    }
    // Each call's event at its frame 1 lands at its place in the block.
    const Hcy::AB::TimedEntries& events = target.block.timedEntries();
    ASSERT_EQ(events.count(), 11u);
    for (uint32_t k = 0; k < 11; ++k) {
        EXPECT_EQ(events.pairs[k].position, int32_t(100 * k + 1));
        EXPECT_EQ(events.pairs[k].value, int32_t(100 * k));
    }
}

TEST(AudioBlockViews, PullStopsWhenTheSourceRunsDry)
{
    Bound target(1024);
    ChunkedSource source{300, 700};
    EXPECT_EQ(pull(source, target.block), 700u);
    EXPECT_EQ(source.calls, 4) << "three calls with data, one that delivers 0";
    EXPECT_EQ(target.left[699], 699.0f);
    EXPECT_EQ(target.left[700], 0.0f);

    // A source claiming more than the view holds is taken at the view's size.
    Bound small(64);
    int calls = 0;
    EXPECT_EQ(pull(
                  [&](AudioBlock& view) {
                      ++calls;
                      return view.frames() + 1000;
                  },
                  small.block),
              64u);
    EXPECT_EQ(calls, 1);

    // An empty block asks nothing of the source.
    AudioBlock empty(2);
    calls = 0;
    EXPECT_EQ(pull([&](AudioBlock&) { return ++calls, 1u; }, empty), 0u);
    EXPECT_EQ(calls, 0);
}
