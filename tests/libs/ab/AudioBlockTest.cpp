/*
 * Checks the rules that audio blocks and lists of blocks keep about channel pointers, frame
 * counts, disabled channels, peaks and timed entries. A list numbers the channels of its blocks in
 * one flat sequence and hands bound tables, capacity and start offsets down to them, so the list
 * tests look at the results through the single blocks. The block tests put known samples into
 * buffers, run one operation and compare samples, peak validity and mask. Several tests reuse the
 * same block for step after step, so their order matters: a later expectation rests on the state
 * the earlier calls left.
 */
#include "libs/ab/AudioBlock.h"
#include "libs/ab/AudioBlockList.h"
#include "libs/ab/PackedFloat.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Hcy::AB;

namespace {

// Channel buffers owned by the test, bound into blocks.
struct Buffers {
    // The pointers are taken once the vectors have their final size. Resizing one of them later,
    // or copying the struct, would leave table pointing at the wrong storage.
    Buffers(uint32_t channels, uint32_t frames) : data(channels, std::vector<float>(frames, 0.0f))
    {
        for (auto& d : data) table.push_back(d.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> table;
};

} // namespace

TEST(AudioBlockArrangement, ChannelCountsAndNameSuffixes)
{
    // The two arrays are read in parallel and must stay the same length. Codes 3 and 4 both mean
    // three channels, so from code 4 up to 9 the count is the code minus one. The codes outside
    // that range, -1 and 100, are expected to give eight.
    const int32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, 100};
    const uint32_t counts[] = {0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 8, 8};
    for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(channelCountOfArrangement(codes[i]), counts[i]) << codes[i];

    struct Case {
        int32_t arrangement;
        uint32_t index;
        const char16_t* suffix;
    };
    // The name depends on the arrangement as well as the index: index 2 is Cs in arrangement 3, C
    // in 4 and Ls in 5. The last two rows ask for a channel the arrangement does not have, index 0
    // of none and index 8 of eight, and get the question mark.
    const Case cases[] = {
        {1, 0, u"C"},  {2, 0, u"L"},   {2, 1, u"R"},   {3, 2, u"Cs"}, {5, 2, u"Ls"}, {4, 2, u"C"},
        {5, 3, u"Rs"}, {6, 3, u"Ls"},  {7, 3, u"LFE"}, {6, 4, u"Rs"}, {7, 4, u"Ls"}, {7, 5, u"Rs"},
        {8, 6, u"Cs"}, {9, 6, u"Lc"},  {9, 7, u"Rc"},  {0, 0, u"?"},  {9, 8, u"?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(channelNameSuffix(c.arrangement, c.index), Hcy::GP::String(c.suffix))
            << c.arrangement << "/" << c.index;
}

// A device that gathers other devices' channels sizes its blocks by count.
TEST(AudioBlock, ResizeGivesOwnedBuffersAndTheArrangementOfTheNewCount)
{
    AudioBlock block(2);
    ASSERT_TRUE(block.resize(4, 128));
    EXPECT_EQ(block.channelCount(), 4u);
    EXPECT_EQ(block.frames(), 128u);
    EXPECT_TRUE(block.ownsBuffers());
    // Four channels map to code 5, not 4, because two codes share the count of three.
    EXPECT_EQ(block.arrangement(), 5);
    EXPECT_EQ(channelCountOfArrangement(block.arrangement()), 4u);
    // Both the address and a marked sample are kept, so a resize that reused the address but
    // cleared the contents would still be noticed.
    float* first = block.channel(0);
    first[3] = 0.5f;
    // The same size again changes nothing.
    ASSERT_TRUE(block.resize(4, 128));
    EXPECT_EQ(block.channel(0), first);
    EXPECT_EQ(block.channel(0)[3], 0.5f);
    // Other frames, same count: new buffers, the arrangement stays.
    ASSERT_TRUE(block.resize(4, 64));
    EXPECT_EQ(block.frames(), 64u);
    EXPECT_EQ(block.arrangement(), 5);
    // Going from count to arrangement and back must return the same count up to eight. A larger
    // count is capped, so 12 comes back as 8.
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u})
        EXPECT_EQ(channelCountOfArrangement(arrangementOfChannelCount(n)), n < 8 ? n : 8u) << n;
}

TEST(AudioBlockList, LocatesEngineChannelsAcrossBlocks)
{
    // The constructor takes an arrangement code, not a count: code 6 yields five channels. The
    // blocks therefore start at flat channels 0, 1 and 3, and channel 7 is channel 7 - 3 = 4 of
    // the last block.
    AudioBlockList list;
    list.addBlock(std::make_unique<AudioBlock>(1)); // 1 channel
    list.addBlock(std::make_unique<AudioBlock>(2)); // 2
    list.addBlock(std::make_unique<AudioBlock>(6)); // 5
    EXPECT_EQ(list.channelCount(), 8u);
    EXPECT_EQ(list.locateChannel(0), (ChannelLocation{0, 0}));
    EXPECT_EQ(list.locateChannel(1), (ChannelLocation{1, 0}));
    EXPECT_EQ(list.locateChannel(2), (ChannelLocation{1, 1}));
    EXPECT_EQ(list.locateChannel(3), (ChannelLocation{2, 0}));
    EXPECT_EQ(list.locateChannel(7), (ChannelLocation{2, 4}));
    // One past the last channel has no location, and neither does channel 0 of an empty list.
    EXPECT_FALSE(list.locateChannel(8).has_value());
    EXPECT_FALSE(AudioBlockList().locateChannel(0).has_value());
}

TEST(AudioBlockList, BindsSlicesOfOneTableAndSizesOwnedBuffers)
{
    AudioBlockList list;
    list.addBlock(std::make_unique<AudioBlock>(2));
    list.addBlock(std::make_unique<AudioBlock>(2));
    Buffers device(3, 64); // the last block reaches past the device's channels
    // The blocks want four channels and the table has three. The second block starts at slot 2 and
    // is cut to one channel, after which asking it for channel 1 gives null instead of reading
    // past the table.
    list.bindBuffers(3, 64, device.table.data(), false);
    EXPECT_EQ(list.block(0).channel(0), device.table[0]);
    EXPECT_EQ(list.block(0).channel(1), device.table[1]);
    EXPECT_EQ(list.block(1).channel(0), device.table[2]);
    EXPECT_EQ(list.block(1).channelCount(), 1u);
    EXPECT_EQ(list.block(1).channel(1), nullptr);
    EXPECT_EQ(list.frames(), 64u);

    // Owned buffers for the engine side: every block gets the full layout again.
    ASSERT_TRUE(list.setCapacityFrames(256, true));
    EXPECT_EQ(list.block(1).channelCount(), 2u);
    EXPECT_TRUE(list.block(1).ownsBuffers());
    EXPECT_EQ(list.block(1).capacityFrames(), 256u);
    EXPECT_EQ(list.block(0).frames(), 256u);
    // Shrinking lowers the frames in use to 128 but keeps the allocation of 256 frames, which is
    // why the capacity further down is still counted from 256.
    float* before = list.block(0).channel(0);
    ASSERT_TRUE(list.setCapacityFrames(128, true)); // smaller: buffers kept
    EXPECT_EQ(list.block(0).channel(0), before);
    EXPECT_EQ(list.block(0).frames(), 128u);

    // The offset moves the channel pointers forward by 16 samples and takes the same amount off
    // the capacity, leaving 240. The frames in use are set separately to 32.
    list.setFramesAndOffset(16, 32, false);
    EXPECT_EQ(list.block(0).channel(0), before + 16);
    EXPECT_EQ(list.block(0).capacityFrames(), 256u - 16u);
    EXPECT_EQ(list.block(0).frames(), 32u);
    // Offsets count from the start of the buffer and do not add up, so 0 leads back to the first
    // pointer.
    list.setFramesAndOffset(0, 32, false);
    EXPECT_EQ(list.block(0).channel(0), before);
}

// The revision must move with every change a reader of the ports could see
// (a buffer pointer, the channel count, the disabled set, the all-disabled
// flag, the blocks themselves) and stay where it is when the device's
// callback binds the same buffers again, as it does every block.
TEST(AudioBlockList, BindingRevisionMovesWithEveryChangeOfWhatTheBlocksBind)
{
    // One list whose blocks take table slots 0 and 1, 2 and 3, and 4, already bound when a case
    // begins. The source block is not in the list and has buffers of its own, so a case can alter
    // it without touching the list's binding.
    struct Rig {
        AudioBlockList list;
        Buffers device{5, 64};
        Buffers other{5, 64};
        AudioBlock source{2};
        Rig()
        {
            list.addBlock(std::make_unique<AudioBlock>(2));
            list.addBlock(std::make_unique<AudioBlock>(2));
            list.addBlock(std::make_unique<AudioBlock>(1));
            bind();
            EXPECT_TRUE(source.allocate(2, 64));
        }
        // The mask is kept unless a case passes false, so a plain rebind repeats the constructor's
        // binding exactly.
        void bind(bool keepMask = true) { list.bindBuffers(5, 64, device.table.data(), keepMask); }
    };
    using Step = void (*)(Rig&);
    struct Case {
        const char* what;
        // Runs before the revision is read, so whatever it changes is not counted as the movement
        // under test.
        Step prepare;
        Step change;
        bool moves;
    };
    // Stands in for an empty preparation, so the loop can call the pointer without a null check.
    const Step nothing = [](Rig&) {};
    const Case cases[] = {
        {"the same table bound again", nothing, [](Rig& r) { r.bind(); }, false},
        {"the same pointers from another table", nothing,
         [](Rig& r) {
             // The copied table is destroyed when the lambda returns. The revision has to stay put
             // because the pointers in it are equal, although the table's address differs.
             std::vector<float*> copy = r.device.table;
             r.list.bindBuffers(5, 64, copy.data(), true);
         },
         false},
        {"a pointer rewritten in place, then bound", nothing,
         [](Rig& r) {
             // The table keeps its address and only slot 3, the second channel of the middle
             // block, changes. Comparing table addresses would miss this; the pointers themselves
             // have to be compared.
             r.device.table[3] = r.other.table[3];
             r.bind();
         },
         true},
        {"the last pointer gone", nothing,
         [](Rig& r) {
             // Slot 4 is the sole channel of the last block, so a comparison that stopped early or
             // skipped null entries would fail here.
             r.device.table[4] = nullptr;
             r.bind();
         },
         true},
        {"fewer channels bound", nothing, [](Rig& r) { r.list.bindBuffers(4, 64, r.device.table.data(), true); }, true},
        {"other frames, same buffers", nothing, [](Rig& r) { r.list.bindBuffers(5, 32, r.device.table.data(), true); },
         false},
        {"a block bound on its own to the same table", nothing,
         [](Rig& r) { r.list.block(1).bindBuffers(2, 64, r.device.table.data() + 2, true); }, true},
        {"a bind that clears a disabled channel",
         [](Rig& r) { r.list.block(1).disabledChannels().set(0, true); }, [](Rig& r) { r.bind(false); }, true},
        {"a bind that clears nothing", nothing, [](Rig& r) { r.bind(false); }, false},
        {"a block switched off", nothing, [](Rig& r) { r.list.block(0).setAllDisabled(true); }, true},
        {"a block left as it is", nothing, [](Rig& r) { r.list.block(0).setAllDisabled(false); }, false},
        {"a channel switched off", nothing, [](Rig& r) { r.list.block(2).disabledChannels().set(0, true); }, true},
        {"owned buffers", nothing, [](Rig& r) { EXPECT_TRUE(r.list.setCapacityFrames(128, false)); }, true},
        {"owned buffers grown", [](Rig& r) { EXPECT_TRUE(r.list.setCapacityFrames(128, false)); },
         [](Rig& r) { EXPECT_TRUE(r.list.setCapacityFrames(256, false)); }, true},
        {"owned buffers large enough", [](Rig& r) { EXPECT_TRUE(r.list.setCapacityFrames(256, false)); },
         [](Rig& r) { EXPECT_TRUE(r.list.setCapacityFrames(128, true)); }, false},
        {"the start offset moved", [](Rig& r) { EXPECT_TRUE(r.list.setCapacityFrames(128, false)); },
         [](Rig& r) { r.list.setFramesAndOffset(16, 32, false); }, true},
        {"other frames at the same offset", [](Rig& r) { EXPECT_TRUE(r.list.setCapacityFrames(128, false)); },
         [](Rig& r) { r.list.setFramesAndOffset(0, 32, true); }, false},
        {"buffers let go", nothing, [](Rig& r) { r.list.block(0).freeOwnedBuffers(); }, true},
        {"a block reallocated", nothing, [](Rig& r) { EXPECT_TRUE(r.list.block(2).resize(2, 64)); }, true},
        {"a channel count lowered", nothing, [](Rig& r) { r.list.block(0).setChannelCount(1); }, true},
        {"a copy that takes another disabled set",
         [](Rig& r) { r.source.disabledChannels().set(1, true); },
         [](Rig& r) { r.list.block(0).copyBlock(r.source, 0, 0, 64); }, true},
        {"a copy from a source switched off", [](Rig& r) { r.source.setAllDisabled(true); },
         [](Rig& r) { r.list.block(0).copyBlock(r.source, 0, 0, 64); }, true},
        {"a copy with the same disabled set", nothing, [](Rig& r) { r.list.block(0).copyBlock(r.source, 0, 0, 64); },
         false},
        {"audio written, cleared and clamped", nothing,
         [](Rig& r) {
             // Sample values and peaks are not part of what a block binds, so processing audio
             // must not look like a rebind to a reader.
             r.list.block(0).channel(0)[3] = 2.0f;
             r.list.block(1).clearChannels(0, 64, true);
             r.list.clampAll(1.0f);
             r.list.block(0).measurePeak(0);
         },
         false},
        {"a block added", nothing, [](Rig& r) { r.list.addBlock(std::make_unique<AudioBlock>(2)); }, true},
        {"the blocks gone", nothing, [](Rig& r) { r.list.clear(); }, true},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps one case's changes from reaching the next.
        Rig rig;
        c.prepare(rig);
        const uint64_t before = rig.list.bindingRevision();
        c.change(rig);
        // The test asks just whether the number differs, so a change may move it by more than one
        // step.
        EXPECT_EQ(rig.list.bindingRevision() != before, c.moves) << c.what;
    }

    // No two lists, nor a list built where another was, share a revision.
    auto first = std::make_unique<AudioBlockList>();
    // The number is saved before the list is destroyed, since it cannot be asked for afterwards.
    const uint64_t gone = first->bindingRevision();
    first.reset();
    AudioBlockList second;
    EXPECT_NE(second.bindingRevision(), gone);
}

// The blocks read the list's copy of the bound table: what the caller does
// with its own table afterwards cannot change a block unseen.
TEST(AudioBlockList, BlocksReadTheBoundPointersNotTheCallersTableAndBindingDoesNotAllocate)
{
    AudioBlockList list;
    list.addBlock(std::make_unique<AudioBlock>(2));
    list.addBlock(std::make_unique<AudioBlock>(1));
    Buffers device(3, 64);
    Buffers other(3, 64);
    // A separate copy of the pointers is bound, so it can be overwritten below while device.table
    // still holds the values to compare with.
    std::vector<float*> table = device.table;
    list.bindBuffers(3, 64, table.data(), true);
    table[0] = other.table[0];
    table[2] = other.table[2];
    EXPECT_EQ(list.block(0).channel(0), device.table[0]);
    EXPECT_EQ(list.block(1).channel(0), device.table[2]);

    // Created after the blocks and vectors have been set up, because that setup allocates and the
    // binding loop must not.
    TestSupport::AllocationCounter counter;
    for (int round = 0; round < 100; ++round) {
        const uint64_t before = list.bindingRevision();
        // Even rounds bind other and odd rounds bind device. The device pointers are bound before
        // the loop, so round 0 already changes something, and round 99 ends on device, which the
        // last check relies on.
        list.bindBuffers(3, 64, (round % 2 ? device : other).table.data(), true);
        EXPECT_NE(list.bindingRevision(), before) << round;
    }
    EXPECT_TRUE(counter.realTimeSafe());
    EXPECT_EQ(list.block(0).channel(1), device.table[1]);
}

TEST(AudioBlock, BindingKeepsOrClearsTheMaskAndStartOffsetLeavesTheCallersTable)
{
    AudioBlock block(2);
    Buffers b(2, 32);
    block.bindBuffers(2, 32, b.table.data(), false);
    block.disabledChannels().set(1, true);
    block.setAllDisabled(true);
    // The flag covers two things at once: the bit of the single channel and the switch for the
    // whole block. Both survive a bind with true, and both are reset by the next one with false.
    block.bindBuffers(2, 32, b.table.data(), true);
    EXPECT_FALSE(block.isChannelEnabled(1));
    EXPECT_TRUE(block.allDisabled());
    block.bindBuffers(2, 32, b.table.data(), false);
    EXPECT_TRUE(block.isChannelEnabled(1));
    EXPECT_FALSE(block.allDisabled());
    EXPECT_TRUE(block.isBound());

    // Measured first so that the peak is valid, which lets the check below show that moving the
    // start offset invalidates it.
    block.measurePeak(0);
    block.setStartOffset(8);
    EXPECT_EQ(block.channel(0), b.data[0].data() + 8);
    EXPECT_EQ(b.table[0], b.data[0].data()); // the caller's table is untouched
    // 32 bound frames less the offset of 8.
    EXPECT_EQ(block.capacityFrames(), 24u);
    EXPECT_FALSE(block.state(0).peakValid.load());
    // Again counted from the start of the buffer, not from the previous offset: the capacity grows
    // back to 32 - 4 = 28 frames.
    block.setStartOffset(4);
    EXPECT_EQ(block.channel(1), b.data[1].data() + 4);
    EXPECT_EQ(block.capacityFrames(), 28u);

    // Owned buffers viewed from an offset are freed from their start.
    AudioBlock owned(1);
    ASSERT_TRUE(owned.allocate(1, 100));
    owned.setStartOffset(40);
    owned.freeOwnedBuffers();
    EXPECT_FALSE(owned.hasBuffers());
}

TEST(AudioBlock, ClampKeepsSamplesWithinTheLimitOnEveryAlignment)
{
    // Offsets and lengths that start and end off the 16-byte grid exercise the
    // scalar head and tail as well as the packed middle.
    for (uint32_t offset = 0; offset < 5; ++offset) {
        // If the buffer starts on the grid, offset 1 with 17 frames gives three samples in the
        // head, twelve in the packed middle and two in the tail. The longest window ends at 4 + 64
        // = 68 of the 80 samples, so there are untouched samples behind it to catch an overrun.
        for (uint32_t frames : {0u, 1u, 3u, 4u, 7u, 17u, 64u}) {
            AudioBlock block(1);
            ASSERT_TRUE(block.allocate(1, 80));
            float* s = block.channel(0);
            // Magnitudes run from 0 to 2 in steps of 0.25 with alternating sign, so values below,
            // at and above the limit occur on both sides of zero. These steps are exact in binary,
            // which allows the exact comparison below.
            for (uint32_t i = 0; i < 80; ++i) s[i] = (i % 2 ? -1.0f : 1.0f) * (0.25f * float(i % 9));
            std::vector<float> before(s, s + 80);
            block.clampChannels(offset, frames, 0.5f);
            for (uint32_t i = 0; i < 80; ++i) {
                const bool inside = i >= offset && i < offset + frames;
                const float expected = inside ? std::fmax(-0.5f, std::fmin(0.5f, before[i])) : before[i];
                ASSERT_EQ(s[i], expected) << "offset " << offset << " frames " << frames << " at " << i;
            }
        }
    }
}

TEST(AudioBlock, ClampPeakRules)
{
    AudioBlock block(2);
    ASSERT_TRUE(block.allocate(2, 16));
    // One loud sample at index 5 sets the peak, and it lies inside the shorter clamp of 8 frames
    // used later.
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 16; ++i) block.channel(c)[i] = i == 5 ? 2.0f : 0.1f;
    EXPECT_FLOAT_EQ(block.measurePeak(0), 2.0f);
    EXPECT_FLOAT_EQ(block.measurePeak(1), 2.0f);

    // The whole block with a valid peak: the peak stays valid, lowered to the limit.
    block.clampChannels(0, 16, 1.0f);
    EXPECT_TRUE(block.state(0).peakValid.load());
    EXPECT_FLOAT_EQ(block.state(0).peak.load(), 1.0f);
    EXPECT_FLOAT_EQ(block.channel(0)[5], 1.0f);

    // Fewer frames than in use: the stored peak becomes invalid.
    block.measurePeak(0);
    // The stored peak of 1.0 came from sample 5, which this clamp lowers to 0.5, while samples 8
    // to 15 are not covered. Neither the old peak nor the limit is then sure to describe the
    // channel.
    block.clampChannels(0, 8, 0.5f);
    EXPECT_FALSE(block.state(0).peakValid.load());

    // A channel whose peak was not valid stays invalid; disabled channels are untouched.
    block.disabledChannels().set(1, true);
    block.channel(1)[5] = 3.0f;
    // Covering all 16 frames does not make an invalid peak valid again, because clamping lowers a
    // known peak and does not measure a new one.
    block.clampChannels(0, 16, 0.5f);
    EXPECT_FALSE(block.state(0).peakValid.load());
    EXPECT_FLOAT_EQ(block.channel(1)[5], 3.0f);
    // The busy mark must be back at zero once the operations have returned.
    EXPECT_EQ(block.state(0).busy.load(), 0);
}

// The peak scan keeps four maxima at once; at every alignment and length,
// wherever the loudest sample lies, it gives the largest absolute sample,
// and with a NaN anywhere it gives what the in-order scan gives.
TEST(AudioBlock, PeakScanAtEveryAlignmentAndLength)
{
    // Room for the longest run of 80 at the largest offset of 3. With the array itself aligned,
    // offsets 0 to 3 are all the positions a float can have within 16 bytes.
    alignas(16) float samples[80 + 4];
    for (uint32_t offset = 0; offset < 4; ++offset) {
        for (uint32_t count = 0; count <= 80; ++count) {
            float* p = samples + offset;
            for (uint32_t loud = 0; loud < count; ++loud) {
                // Refilled for each position, since the previous round left its loud sample and a
                // NaN behind. The background stays between -0.1 and 0.15, and the loud sample is
                // negative, so a scan that forgot the absolute value would give a smaller result.
                for (uint32_t i = 0; i < count; ++i) p[i] = float(i % 5) / 16.0f - 0.1f;
                p[loud] = -0.9f;
                ASSERT_EQ(Packed::absoluteMaximum(p, count), 0.9f) << offset << " " << count << " " << loud;
                // The position wanders with loud, for example to 17 for loud 2 and count 80, and
                // sometimes lands on the loud sample itself. A NaN never equals itself, so the
                // comparison passes only when both scans return an ordinary number.
                p[(loud * 7 + 3) % count] = std::nanf("");
                ASSERT_EQ(Packed::absoluteMaximum(p, count), Packed::absoluteMaximumInOrder(p, count))
                    << "NaN, " << offset << " " << count << " " << loud;
            }
            // The loop over loud does not run for an empty range, so the result of 0 is checked
            // here.
            if (count == 0) {
                EXPECT_EQ(Packed::absoluteMaximum(p, 0), 0.0f);
            }
        }
    }
}

TEST(AudioBlock, ClearingChannelsSetsPeaksByHowMuchWasCleared)
{
    AudioBlock block(2);
    ASSERT_TRUE(block.allocate(2, 8));
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 8; ++i) block.channel(c)[i] = 1.0f;
    block.disabledChannels().set(1, true);

    // The arguments are a start and a length, so frames 2, 3 and 4 are cleared. The rest still
    // holds 1.0 and is not scanned again, so the peak becomes invalid.
    block.clearChannels(2, 3, false);
    EXPECT_EQ(block.channel(0)[1], 1.0f);
    EXPECT_EQ(block.channel(0)[2], 0.0f);
    EXPECT_EQ(block.channel(0)[4], 0.0f);
    EXPECT_EQ(block.channel(0)[5], 1.0f);
    EXPECT_EQ(block.channel(1)[3], 1.0f); // disabled: left alone
    EXPECT_FALSE(block.state(0).peakValid.load());

    // With true the disabled channel is cleared as well. Clearing the whole block makes the peak
    // known without a scan: it is valid and zero.
    block.clearChannels(0, 8, true);
    EXPECT_EQ(block.channel(1)[3], 0.0f);
    EXPECT_TRUE(block.state(0).peakValid.load());
    EXPECT_EQ(block.state(0).peak.load(), 0.0f);

    block.channel(0)[0] = 1.0f;
    block.channel(1)[0] = 1.0f;
    // Writing samples through the pointer does not touch the peak state, so it is made invalid by
    // hand. The valid peak expected below must then come from clearing the disabled channel.
    block.state(1).peakValid.store(false);
    block.clearDisabledChannels();
    EXPECT_EQ(block.channel(0)[0], 1.0f);
    EXPECT_EQ(block.channel(1)[0], 0.0f);
    EXPECT_TRUE(block.state(1).peakValid.load());
}

TEST(AudioBlock, CopyTakesSamplesMaskPeaksAndTimedEntries)
{
    AudioBlock source(2), target(2);
    ASSERT_TRUE(source.allocate(2, 32));
    ASSERT_TRUE(target.allocate(2, 64));
    // Starting from zero frames in use shows that the copy itself raises the count to 32.
    target.setFrames(0);
    for (uint32_t i = 0; i < 32; ++i) {
        source.channel(0)[i] = float(i);
        source.channel(1)[i] = -float(i);
    }
    source.measurePeak(0);
    source.disabledChannels().set(1, true);
    source.timedEntries().value = 2.5;
    source.timedEntries().add(3, 10);
    source.timedEntries().add(40, 11); // outside the copied window

    // The arguments after the source are the target's start, the source's start and the number of
    // frames.
    target.copyBlock(source, 0, 0, 32);
    EXPECT_EQ(target.channel(0)[31], 31.0f);
    EXPECT_EQ(target.channel(1)[31], 0.0f); // disabled channel not copied
    EXPECT_FALSE(target.isChannelEnabled(1));
    EXPECT_TRUE(target.state(0).peakValid.load());
    EXPECT_EQ(target.state(0).peak.load(), 31.0f);
    EXPECT_EQ(target.frames(), 32u);
    ASSERT_EQ(target.timedEntries().count(), 1u);
    EXPECT_EQ(target.timedEntries().pairs[0].position, 3);
    EXPECT_EQ(target.timedEntries().value, 2.5);

    // A part copy leaves the peak invalid and moves the entries by the source offset.
    target.copyBlock(source, 8, 4, 10);
    EXPECT_EQ(target.channel(0)[8], 4.0f);
    EXPECT_EQ(target.channel(0)[17], 13.0f);
    EXPECT_FALSE(target.state(0).peakValid.load());
    EXPECT_EQ(target.frames(), 32u);
    ASSERT_EQ(target.timedEntries().count(), 0u); // position 3 lies outside [8, 18]

    // Never past the target's end.
    target.copyBlock(source, 60, 0, 32);
    EXPECT_EQ(target.channel(0)[63], 3.0f);
    EXPECT_EQ(target.frames(), 64u);

    source.setAllDisabled(true);
    target.copyBlock(source, 0, 0, 32);
    EXPECT_TRUE(target.allDisabled());
}

TEST(AudioBlock, TimedEntriesTakeOverWindowAndScale)
{
    TimedEntries source;
    source.value = 4.0;
    source.add(0, 100);
    source.add(10, 3);
    source.add(20, -3);
    source.add(30, 7);
    TimedEntries target;
    // An entry from before the call, which must be replaced and not joined by the ones taken over.
    target.add(1, 1);
    // Of the positions 0, 10, 20 and 30 the window keeps 10 and 20, and the positions themselves
    // are not shifted. The factor applies to the pair values and to the single value, which goes
    // from 4.0 to 6.0.
    target.takeOver(source, 10, 20, 1.5);
    ASSERT_EQ(target.count(), 2u);
    EXPECT_EQ(target.pairs[0].position, 10);
    EXPECT_EQ(target.pairs[0].value, 5);  // 4.5, halves away from zero
    EXPECT_EQ(target.pairs[1].value, -5);
    EXPECT_EQ(target.value, 6.0);
    EXPECT_EQ(target.pairs[2].position, TimedEntries::kEmpty);
    // Used entries move, 20 to 25, but the empty marker must not be shifted, or the slot would
    // look like a real entry.
    target.movePositions(5);
    EXPECT_EQ(target.pairs[1].position, 25);
    EXPECT_EQ(target.pairs[2].position, TimedEntries::kEmpty);

    TimedEntries full;
    // There is room for sixteen entries. A further one is refused and reported, and the count
    // stays as it was.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(full.add(i, i));
    EXPECT_FALSE(full.add(16, 16));
    EXPECT_EQ(full.count(), 16u);
}

TEST(AudioBlock, BlockOperationsDoNotAllocate)
{
    AudioBlockList list;
    list.addBlock(std::make_unique<AudioBlock>(2));
    list.addBlock(std::make_unique<AudioBlock>(2));
    ASSERT_TRUE(list.setCapacityFrames(512, true));
    AudioBlock copy(2);
    ASSERT_TRUE(copy.allocate(2, 512));
    Buffers device(4, 512);

    TestSupport::AllocationCounter counter;
    for (int round = 0; round < 100; ++round) {
        list.block(0).clearChannels(0, 512, true);
        list.clampAll(1.0f);
        list.block(1).measurePeak(1);
        copy.copyBlock(list.block(0), 0, 0, 512);
        // The offset cycles from 0 to 7, so the channel pointers are moved again from one round to
        // the next while allocations are being watched.
        list.setFramesAndOffset(uint32_t(round % 8), 256, false);
        // The result is dropped on purpose; what counts here is that the lookup does not allocate.
        list.locateChannel(3);
    }
    EXPECT_TRUE(counter.realTimeSafe());
}
