/*
 * Checks a device that presents several member devices as one, with their channels numbered
 * through. A rig builds an engine, a fake driver and an empty aggregate; tests add members, put
 * the aggregate in the driver's list and then open it. Blocks are delivered by hand on single
 * members, standing in for device callbacks, and the engine's counters and recorded times show
 * which deliveries reached it. Channel numbers in the tests depend on the order in which members
 * were added.
 */
#include "libs/qsa/AggregatedDevice.h"

#include <gtest/gtest.h>

#include "tests/libs/qsa/QsaTestSupport.h"

namespace {

using namespace QsaTest;
using Member = AggregationClient<FakeDevice>;

std::string utf8(const String& s) { return Hcy::GP::toUtf8(s); }

// An aggregate of fake members in the list of a fake driver.
struct AggregateRig {
    // The hook has to be in place before initializeDrivers, which is what fills in the driver
    // pointer, and the aggregate needs that pointer. The hook captures this, so a rig must stay
    // where it was built.
    AggregateRig()
    {
        engine.makeAudioDrivers = [this](auto& drivers) {
            auto d = std::make_unique<FakeDriver>(&engine, "Test");
            // The raw pointer is taken before the move, since the unique pointer is empty
            // afterwards.
            driver = d.get();
            drivers.push_back(std::move(d));
        };
        engine.initializeDrivers();
        aggregate = new AggregatedDeviceOS<int>(driver, u"Card");
    }
    ~AggregateRig() { engine.shutdownDrivers(); }
    // Creating a member does not make it part of the aggregate; addListedMember does, and its turn
    // there fixes the member's channel numbers. The key is what the aggregate's matches looks for.
    Member* add(const std::string& name, uint32_t outputs, uint32_t inputs, int key)
    {
        auto* m = new Member(aggregate, driver, name, outputs, inputs, key);
        aggregate->addListedMember(m);
        return m;
    }
    void list() { driver->addDevice(aggregate); }

    RecordingEngine engine;
    FakeDriver* driver = nullptr;
    AggregatedDeviceOS<int>* aggregate = nullptr;
};

TEST(AggregatedDevice, ChannelsFollowTheMembersInTheOrderTheyWereAdded)
{
    AggregateRig rig;
    // Made in one order, added in the other: the order of adding counts,
    // never where the objects happen to lie in memory.
    auto* later = new Member(rig.aggregate, rig.driver, "B", 2, 0, 2);
    auto* first = new Member(rig.aggregate, rig.driver, "A", 2, 1, 1);
    rig.aggregate->addListedMember(first);
    rig.aggregate->addListedMember(later);
    rig.list();
    ASSERT_TRUE(rig.aggregate->open());
    uint32_t outputs = 0, inputs = 0;
    ASSERT_TRUE(rig.aggregate->getOutputChannelCount(outputs));
    ASSERT_TRUE(rig.aggregate->getInputChannelCount(inputs));
    EXPECT_EQ(outputs, 4u);
    EXPECT_EQ(inputs, 1u);
    String name;
    // A has two outputs, so aggregate outputs 0 and 1 are its own and 2 and 3 belong to B.
    ASSERT_TRUE(rig.aggregate->getOutputChannelName(0, name));
    EXPECT_EQ(utf8(name), "A L");
    ASSERT_TRUE(rig.aggregate->getOutputChannelName(2, name));
    EXPECT_EQ(utf8(name), "B L"); // the second member's output 0
    ASSERT_TRUE(rig.aggregate->getOutputChannelName(3, name));
    EXPECT_EQ(utf8(name), "B R");
    // The aggregate answers to the key of a member, here 1 or 2, and to no other.
    EXPECT_TRUE(rig.aggregate->matches(2));
    EXPECT_FALSE(rig.aggregate->matches(3));

    // Enabling aggregate output 2 enables the second member's output 0.
    ASSERT_TRUE(rig.aggregate->setOutputChannelEnabled(2, true));
    bool on = false;
    ASSERT_TRUE(later->isOutputChannelEnabled(0, on));
    EXPECT_TRUE(on);
    EXPECT_FALSE(first->hasEnabledChannels());
    // The aggregate's tables point at the members' own buffers.
    ASSERT_TRUE(rig.aggregate->prepareBuffers());
    EXPECT_EQ(rig.aggregate->outputBlock().channel(2), later->outputBlock().channel(0));
    EXPECT_EQ(rig.aggregate->inputBlock().channel(0), first->inputBlock().channel(0));
}

TEST(AggregatedDevice, ChannelCountsStopAtFiveHundredTwelve)
{
    AggregateRig rig;
    rig.add("A", 300, 0, 1);
    rig.add("B", 300, 400, 2);
    rig.list();
    ASSERT_TRUE(rig.aggregate->open());
    uint32_t outputs = 0, inputs = 0;
    ASSERT_TRUE(rig.aggregate->getOutputChannelCount(outputs));
    ASSERT_TRUE(rig.aggregate->getInputChannelCount(inputs));
    // 300 + 300 would be 600, so only the first 212 outputs of B get a number. Inputs are counted
    // on their own and stay below the limit.
    EXPECT_EQ(outputs, 512u);
    EXPECT_EQ(inputs, 400u);
}

TEST(AggregatedDevice, TheClockMasterRunsTheEngineOncePerBlockForAllMembers)
{
    AggregateRig rig;
    // Added first on purpose: it has no outputs, so it must be passed over as clock master and it
    // takes no output numbers. Outputs 0 and 1 are A's, 2 and 3 are B's.
    Member* capture = rig.add("Mic", 0, 2, 1);
    Member* a = rig.add("A", 2, 0, 2);
    Member* b = rig.add("B", 2, 0, 3);
    rig.list();
    ASSERT_TRUE(rig.aggregate->open());
    ASSERT_TRUE(rig.aggregate->setInputChannelEnabled(0, true));
    ASSERT_TRUE(rig.aggregate->setOutputChannelEnabled(0, true));
    ASSERT_TRUE(rig.aggregate->setOutputChannelEnabled(2, true));
    ASSERT_TRUE(rig.aggregate->start());
    EXPECT_EQ(rig.aggregate->clockMaster(), a); // the first with outputs
    EXPECT_TRUE(capture->isRunning() && a->isRunning() && b->isRunning());

    // A capture-only member never runs the engine.
    capture->deliverBlock(1000, 0);
    EXPECT_EQ(rig.engine.blocks.load(), 0u);
    // The master's block runs it, with the earliest input and the latest
    // output time; B's next request is answered from that block.
    a->deliverBlock(0, 5000);
    EXPECT_EQ(rig.engine.blocks.load(), 1u);
    // The time comes from the microphone's earlier block. The 0 that A passes as its input time is
    // not taken as the earliest, as A has no inputs.
    EXPECT_EQ(rig.engine.lastInputTime.load(), 1000u);
    EXPECT_EQ(rig.engine.lastOutputTime.load(), 5000u);
    b->deliverBlock(0, 5100);
    EXPECT_EQ(rig.engine.blocks.load(), 1u);
    a->deliverBlock(1500, 6000);
    EXPECT_EQ(rig.engine.blocks.load(), 2u);

    // Stopped: members' requests produce silence, no engine call.
    rig.aggregate->stop();
    // Plants a sample that is not zero, so that the silence checked below must have been written
    // by the delivery.
    a->outputBlock().channel(0)[0] = 0.5f;
    a->deliverBlock(0, 7000);
    EXPECT_EQ(rig.engine.blocks.load(), 2u);
    EXPECT_EQ(a->outputBlock().channel(0)[0], 0.0f);
}

TEST(AggregatedDevice, WithoutEnabledOutputsNothingDrivesTheAggregate)
{
    AggregateRig rig;
    Member* a = rig.add("A", 2, 0, 1);
    Member* b = rig.add("B", 2, 0, 2);
    // These values differ from B's defaults, so the rate and block size read back below can be
    // traced to A.
    a->rate = 44100;
    a->blockSize = 128;
    a->adjustable = false; // keeps its size when the aggregate offers 512
    rig.list();
    ASSERT_TRUE(rig.aggregate->open());
    // Success here does not mean that audio runs: with no output enabled there is no clock master
    // and no member is started.
    ASSERT_TRUE(rig.aggregate->start());
    EXPECT_EQ(rig.aggregate->clockMaster(), nullptr);
    EXPECT_FALSE(a->isRunning() || b->isRunning());
    uint32_t rate = 0, frames = 0;
    ASSERT_TRUE(rig.aggregate->getSampleRate(rate));
    ASSERT_TRUE(rig.aggregate->getBlockSize(frames));
    EXPECT_EQ(rate, 44100u); // the first member's
    EXPECT_EQ(frames, 128u);
    EXPECT_EQ(rig.engine.blocks.load(), 0u);
}

TEST(AggregatedDevice, AMemberOfAnotherRateIsRefused)
{
    AggregateRig rig;
    Member* a = rig.add("A", 2, 0, 1);
    Member* b = rig.add("B", 2, 0, 2);
    b->rate = 44100;
    rig.list();
    ASSERT_TRUE(rig.aggregate->open());
    ASSERT_TRUE(rig.aggregate->setOutputChannelEnabled(0, true));
    ASSERT_TRUE(rig.aggregate->start());
    EXPECT_EQ(rig.aggregate->clockMaster(), a);
    // While the aggregate runs at A's rate, the refusal has to undo the request at both levels, so
    // neither the member nor the aggregate may report the channel as enabled.
    EXPECT_FALSE(rig.aggregate->setOutputChannelEnabled(2, true));
    bool on = true;
    ASSERT_TRUE(b->isOutputChannelEnabled(0, on));
    EXPECT_FALSE(on);
    ASSERT_TRUE(rig.aggregate->isOutputChannelEnabled(2, on));
    EXPECT_FALSE(on);
    EXPECT_FALSE(b->isRunning());

    // At start, a member of another rate is stopped.
    rig.aggregate->stop();
    // With 44100 as its sole rate, B cannot be moved to A's rate. Its output is then enabled on
    // the member itself, past the aggregate that refused it, so start has to deal with the
    // mismatch.
    b->supportedRates = {44100};
    b->setOutputChannelEnabled(0, true);
    // One unusable member does not fail the start; the aggregate goes on with A.
    ASSERT_TRUE(rig.aggregate->start());
    EXPECT_TRUE(a->isRunning());
    EXPECT_FALSE(b->isRunning());

    // Enabling a further output of a running member restarts nothing.
    ASSERT_TRUE(rig.aggregate->setOutputChannelEnabled(1, true));
    EXPECT_TRUE(a->isRunning());
}

TEST(AggregatedDevice, BlockSizesAndRatesComeFromTheClockMaster)
{
    AggregateRig rig;
    Member* a = rig.add("A", 2, 0, 1);
    Member* b = rig.add("B", 2, 0, 2);
    rig.list();
    ASSERT_TRUE(rig.aggregate->open());
    uint32_t frames = 300;
    // The size reaches both members although neither has an enabled output yet.
    EXPECT_TRUE(rig.aggregate->setBlockSize(frames));
    EXPECT_EQ(a->blockSize, 300u);
    EXPECT_EQ(b->blockSize, 300u);
    a->adjustable = false;
    // A single member with a fixed size is enough to make the whole aggregate fixed.
    EXPECT_FALSE(rig.aggregate->isBlockSizeAdjustable());
    // Output 2 is B's first. B becomes clock master as the member with an enabled output, although
    // A was added earlier, and this holds before any start.
    ASSERT_TRUE(rig.aggregate->setOutputChannelEnabled(2, true));
    EXPECT_TRUE(rig.aggregate->setSampleRate(96000));
    EXPECT_EQ(b->rate, 96000u);
    EXPECT_EQ(rig.aggregate->clockMaster(), b);
    std::vector<uint32_t> rates;
    ASSERT_TRUE(rig.aggregate->getSupportedSampleRates(rates));
    // The list is the clock master's own, not a merger of what the members support.
    EXPECT_EQ(rates, b->supportedRates);
    EXPECT_EQ(utf8(rig.aggregate->getName()), "Card");
}

} // namespace
