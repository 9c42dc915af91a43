/*
 * Checks the driver list, the driver and its devices against scripted drivers, with no hardware
 * and no audio thread. A test sets up a TestSystem or a rig, changes the fields of a TestDriver,
 * and plays the driver's part itself by calling the callbacks the device handed over at start.
 * What the device did is then read from the driver's counters and buffer halves and from the
 * engine's log. Work that a callback passes to the GUI thread happens only when the test calls
 * processPendingEvents, so the place of that call decides what a check can see.
 */
#include "libs/qsa/AsioDriver.h"

#include <gtest/gtest.h>

#include "tests/libs/qsa/AsioTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace AsioTest;

std::string utf8(const String& s) { return Hcy::GP::toUtf8(s); }

TEST(AsioDriverList, ReadsRegisteredDriversWithExistingServers)
{
    AsioClsid id;
    ASSERT_TRUE(parseAsioClsid(kAlphaClsid, id));
    EXPECT_EQ(id.bytes[0], 0x78); // the first groups are stored little-endian
    EXPECT_EQ(id.bytes[3], 0x12);
    EXPECT_EQ(id.bytes[4], 0xBC);
    // The last eight bytes keep the order they are written in, so 0x11 stands at 8 and 0x88 at 15,
    // while the group 9ABC before them is swapped and puts 0xBC at 4.
    EXPECT_EQ(id.bytes[8], 0x11);
    EXPECT_EQ(id.bytes[15], 0x88);
    // Three malformed texts: one digit short, no braces, and a digit that is not hexadecimal. The
    // second is padded with xx to 38 characters, the length of a braced class id, so a check of
    // length alone would let it through.
    EXPECT_FALSE(parseAsioClsid("{12345678-9abc-def0-1122-33445566778}", id));
    EXPECT_FALSE(parseAsioClsid("12345678-9abc-def0-1122-334455667788xx", id));
    EXPECT_FALSE(parseAsioClsid("{1234567g-9abc-def0-1122-334455667788}", id));

    auto system = standardSystem();
    {
        // The list lives in a scope of its own because the matching count, system->left, is only
        // expected once its destructor has run.
        AsioDriverList list(system.get());
        ASSERT_EQ(list.count(), 4u);
        EXPECT_EQ(system->entered, 1);
        std::string name;
        const std::pair<int32_t, std::string> expected[] = {
            {0, "Alpha Interface"}, {1, "Alpha Copy"}, {2, "ASIO DirectX Full Duplex Driver"}, {3, std::string(127, 'L')}};
        for (const auto& [index, text] : expected) {
            EXPECT_EQ(list.getDriverName(index, name, 128), kAsioOk);
            EXPECT_EQ(name, text);
        }
        // Two entries of one class are two drivers with their own indexes.
        EXPECT_EQ(list.entry(0)->clsid, list.entry(1)->clsid);
        // The size counts a terminator: 8 leaves room for 7 characters, so the name is cut to
        // "Alph" and three dots. "Alpha Interface" has 15 characters and just fits in 16, as the
        // 127 letters above just fit in 128.
        EXPECT_EQ(list.getDriverName(0, name, 8), kAsioOk);
        EXPECT_EQ(name, "Alph...");
        EXPECT_EQ(list.getDriverName(0, name, 16), kAsioOk);
        EXPECT_EQ(name, "Alpha Interface");
        EXPECT_EQ(list.getDriverName(9, name, 128), AsioDriverList::kNoSuchEntry);

        AsioDriverObject* driver = nullptr;
        EXPECT_EQ(list.openDriver(0, nullptr), AsioDriverList::kMissingArgument);
        EXPECT_EQ(list.openDriver(9, &driver), AsioDriverList::kNoSuchEntry);
        ASSERT_EQ(list.openDriver(1, &driver), kAsioOk);
        EXPECT_NE(driver, nullptr);
        EXPECT_EQ(list.openDriver(1, &driver), AsioDriverList::kAlreadyOpen);
        // The entry must be closed first, or the next open would answer kAlreadyOpen and never
        // reach the creation that is set to fail. After that failure the caller's pointer must be
        // null, not a leftover from the earlier open.
        list.closeDriver(1);
        system->createStatus = -2147221164; // a creation failure passes through
        EXPECT_EQ(list.openDriver(1, &driver), -2147221164);
        EXPECT_EQ(driver, nullptr);
    }
    EXPECT_EQ(system->left, 1);

    // Nothing registered: no services entered.
    TestSystem empty;
    { AsioDriverList list(&empty); }
    EXPECT_EQ(empty.entered + empty.left, 0);
}

TEST(AsioDriver, OneDeviceForEachDriverButTheDirectSoundOne)
{
    AsioRig rig;
    EXPECT_EQ(utf8(rig.driver->getName()), "ASIO");
    ASSERT_EQ(rig.driver->deviceCount(), 3u);
    EXPECT_EQ(utf8(rig.device(0)->getName()), "Alpha Interface");
    EXPECT_EQ(utf8(rig.device(1)->getName()), "Alpha Copy");
    // A device's position and its driver's index in the list differ once an entry is skipped: the
    // DirectX entry at index 2 gets no device, so the third device belongs to driver 3.
    EXPECT_EQ(rig.device(2)->driverIndex(), 3);
    EXPECT_TRUE(rig.device(2)->matches(3));
    // Devices are made without opening their drivers.
    EXPECT_EQ(rig.system->creations, 0);
}

TEST(AsioDevice, SixteenOpenDevicesAtMost)
{
    auto system = std::make_unique<TestSystem>();
    system->classes = {{"{12345678-9ABC-DEF0-1122-334455667788}", "/a.dll"}};
    system->files = {"/a.dll"};
    // All the registrations share one class and one existing server file, so each counts as a
    // driver of its own and the 17th device has nothing against it but the limit.
    for (int i = 0; i < 17; ++i) system->registrations.push_back({"D" + std::to_string(i), kAlphaClsid, std::nullopt});
    AsioRig rig(std::move(system));
    ASSERT_EQ(rig.driver->deviceCount(), 17u);
    for (size_t i = 0; i < 16; ++i) {
        ASSERT_TRUE(rig.device(i)->open()) << i;
        // The callbacks carry no device argument, so each open device holds a slot with its own
        // callback table, and the slot must lead back to that device.
        EXPECT_EQ(ASIODevice::deviceInSlot(rig.device(i)->callbackSlot()), rig.device(i));
    }
    EXPECT_FALSE(rig.device(16)->open());
    EXPECT_EQ(rig.system->creations, 16); // its driver was never touched
    EXPECT_EQ(rig.device(16)->callbackSlot(), -1);
    // Read before close, which resets the device's slot to -1. It is the only free one afterwards,
    // so device 16 must receive exactly this number.
    const int32_t freed = rig.device(3)->callbackSlot();
    rig.device(3)->close();
    EXPECT_EQ(rig.device(3)->callbackSlot(), -1);
    EXPECT_EQ(ASIODevice::deviceInSlot(freed), nullptr);
    ASSERT_TRUE(rig.device(16)->open());
    EXPECT_EQ(rig.device(16)->callbackSlot(), freed);

    // A driver that will not initialise: the open fails and gives all back.
    rig.system->configure = [](TestDriver& d) { d.initOk = false; };
    EXPECT_FALSE(rig.device(3)->open());
    EXPECT_FALSE(rig.device(3)->isOpen());
    EXPECT_EQ(rig.device(3)->callbackSlot(), -1);
    // Slots belong to the class and not to the rig, so they are handed back before another test
    // opens devices. Device 3 is closed already, so close must accept that too.
    for (size_t i = 0; i < 17; ++i) rig.device(i)->close();
}

TEST(AsioDevice, AnswersFromItsDriver)
{
    AsioRig rig;
    ASIODevice* device = rig.device(0);
    uint32_t value = 9, a = 7, b = 7;
    // The channel count has to come from an open driver, while the control panel is offered
    // without one.
    EXPECT_FALSE(device->getOutputChannelCount(value));
    EXPECT_TRUE(device->hasControlPanel());
    rig.system->configure = [](TestDriver& d) {
        d.outputs = 600;
        d.clocks = {{0, false, "Internal"}, {1, true, "Word Clock"}, {2, false, "ADAT"}};
    };
    ASSERT_TRUE(device->open());
    EXPECT_TRUE(device->getOutputChannelCount(value));
    // The 600 outputs the driver reports are cut to 512. A negative count, as set next for the
    // inputs, makes the query fail. The changes made through rig.last() take effect at once
    // because the device asks its driver again.
    EXPECT_EQ(value, 512u);
    rig.last().inputs = -1;
    EXPECT_FALSE(device->getInputChannelCount(value));
    rig.last().inputs = 2;

    String text;
    EXPECT_TRUE(device->getOutputChannelName(5, text));
    EXPECT_EQ(utf8(text), "Analog Out 6");
    EXPECT_TRUE(device->getInputChannelName(1, text));
    EXPECT_EQ(utf8(text), "Analog In 2");
    EXPECT_TRUE(device->getInputChannelName(7, text)); // the driver cannot say: the default name
    // The default name is built from the device's name and the index counted from 0, so index 7
    // ends in 7, whereas the driver's own names here count from 1.
    EXPECT_EQ(utf8(text), "Alpha Interface In 7");

    // The vector starts with stale values to show that the answer replaces them and is not
    // appended. The clock names below start with "old" for the same reason.
    std::vector<uint32_t> rates{1, 2};
    EXPECT_TRUE(device->getSupportedSampleRates(rates));
    EXPECT_EQ(rates, std::vector<uint32_t>({44100, 48000, 96000}));
    EXPECT_FALSE(device->setSampleRate(22050));
    EXPECT_TRUE(device->setSampleRate(48000));
    EXPECT_TRUE(device->getSampleRate(value));
    EXPECT_EQ(value, 48000u);
    rig.last().rateReadable = false;
    EXPECT_FALSE(device->getSampleRate(value));
    // A failed read sets the value to 0, so the 48000 of the call before cannot be taken for an
    // answer.
    EXPECT_EQ(value, 0u);
    rig.last().rateReadable = true;

    std::vector<std::string> names{"old"};
    int32_t source = -1;
    EXPECT_TRUE(device->getClockSourceNames(names));
    EXPECT_EQ(names, std::vector<std::string>({"Internal", "Word Clock", "ADAT"}));
    EXPECT_TRUE(device->getClockSource(source));
    // The answer is the clock the driver marks as current, here the second. When no clock is
    // marked, as further down, the query fails even though a clock exists.
    EXPECT_EQ(source, 1);
    EXPECT_TRUE(device->hasMultipleClockSources());
    EXPECT_TRUE(device->setClockSource(2));
    rig.last().clocks = {{0, false, "Internal"}};
    EXPECT_FALSE(device->getClockSource(source)); // none is current
    EXPECT_FALSE(device->hasMultipleClockSources());

    EXPECT_TRUE(device->getBlockSize(value));
    EXPECT_EQ(value, 256u);
    value = 128;
    EXPECT_FALSE(device->setBlockSize(value));
    EXPECT_FALSE(device->isBlockSizeAdjustable());
    EXPECT_FALSE(device->getBlockSizeRange(a, b));
    // Both variables started at 7, so a sum of 0 shows that the refused query cleared them.
    EXPECT_EQ(a + b, 0u);

    struct Case {
        int32_t in, out;
        uint32_t wantIn, wantOut;
    };
    // The output latency is lowered by one block of 256 frames and stops at 0: 520 gives 264, 257
    // gives 1, and 256 and 200 give 0. The input latency is passed on as it is, except that a
    // negative one becomes 0.
    const Case cases[] = {{300, 520, 300, 264}, {300, 200, 300, 0}, {-5, 256, 0, 0}, {0, 257, 0, 1}};
    for (const Case& c : cases) {
        rig.last().inputLatency = c.in;
        rig.last().outputLatency = c.out;
        EXPECT_TRUE(device->getLatencies(a, b));
        EXPECT_EQ(a, c.wantIn) << c.in;
        EXPECT_EQ(b, c.wantOut) << c.out;
    }
    device->close();
    EXPECT_FALSE(device->getLatencies(a, b));
}

TEST(AsioDevice, BuffersForTheEnabledChannelsAndOneBlockPerHalf)
{
    RunningRig rig;
    rig.enableAll();
    ASSERT_TRUE(rig.dev->setOutputChannelEnabled(0, false));
    ASSERT_TRUE(rig.dev->setOutputChannelEnabled(1, false));
    ASSERT_TRUE(rig.dev->start());
    TestDriver& d = rig.last();
    // Outputs 2 and 3, then inputs 0 to 3.
    ASSERT_EQ(d.tableSeen.size(), 6u);
    // The first argument of half() is a position in this table, not a channel number: positions 0
    // and 1 are outputs 2 and 3, and input n is at 2 + n. The engine's blocks, in contrast, are
    // indexed by the device's channel numbers.
    const std::pair<bool, int32_t> order[] = {{false, 2}, {false, 3}, {true, 0}, {true, 1}, {true, 2}, {true, 3}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d.tableSeen[i].isInput, order[i].first) << i;
        EXPECT_EQ(d.tableSeen[i].channel, order[i].second) << i;
    }
    EXPECT_EQ(d.callbacks.load(), &ASIODevice::callbacksOfSlot(rig.dev->callbackSlot()));
    // Output halves start silent.
    EXPECT_EQ(d.half<int32_t>(0, 1)[255], 0);

    // The engine doubles input 1 into output 3 and writes 0.5 to output 2.
    rig.engine.onProcess = [](AudioDevice*, Hcy::AB::AudioBlock& in, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
        for (uint32_t f = 0; f < out.frames(); ++f) {
            out.channel(2)[f] = 0.5f;
            out.channel(3)[f] = in.channel(1)[f] * 2;
        }
    };
    for (int32_t f = 0; f < 256; ++f) d.half<int32_t>(3, 1)[f] = int32_t(f) << 20; // input 1, half 1

    // The counter is created after the test's own setup, just before the callback, so that it
    // judges the buffer switch alone.
    TestSupport::AllocationCounter audio;
    const uint64_t before = currentTimeMicroseconds();
    d.callbacks.load()->bufferSwitch(1, true);
    const uint64_t after = currentTimeMicroseconds();
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_TRUE(rig.engine.audioThreadSeen);
    EXPECT_EQ(d.readies.load(), 1);
    // 256 frames at 44100 Hz: 5804 us either side of the callback.
    EXPECT_EQ(rig.engine.lastOutputTime - rig.engine.lastInputTime, 2u * 5804);
    // Adding one block's time to the input time gives back the moment the device took for the
    // callback, which must lie between the two clock readings around it.
    EXPECT_GE(rig.engine.lastInputTime + 5804, before);
    EXPECT_LE(rig.engine.lastInputTime + 5804, after);
    // Full scale is 2147483392 here, so 0.5 becomes 1073741696.
    EXPECT_EQ(d.half<int32_t>(0, 1)[10], int32_t(0.5 * (2147483648.0 - 256)));
    // Frame 100 holds 104857600, which doubled is 209715200. The margin of 64 allows for the trip
    // through float and back.
    EXPECT_NEAR(double(d.half<int32_t>(1, 1)[100]), double((100 << 20) * 2), 64.0);
    EXPECT_EQ(d.half<int32_t>(0, 0)[10], 0); // the other half untouched

    // A time info with a rate decides; without one, the driver's rate, and
    // 44100 when the driver cannot say.
    AsioTimeInfo info;
    info.flags = AsioTimeInfo::kSampleRateValid;
    info.sampleRate = 48000;
    d.callbacks.load()->bufferSwitchTimeInfo(&info, 0, true);
    // Block times are cut to whole microseconds: 256 frames last 5333.3 us at 48000 Hz and count
    // as 5333, and 2666.7 us at 96000 Hz count as 2666.
    EXPECT_EQ(rig.engine.lastOutputTime - rig.engine.lastInputTime, 2u * 5333);
    // The info still holds 48000, but with the flag cleared that value must be ignored, so the
    // driver's 96000 decides.
    info.flags = 0;
    d.rate = 96000;
    d.callbacks.load()->bufferSwitchTimeInfo(&info, 0, true);
    EXPECT_EQ(rig.engine.lastOutputTime - rig.engine.lastInputTime, 2u * 2666);
    d.rateReadable = false;
    d.callbacks.load()->bufferSwitchTimeInfo(&info, 0, true);
    EXPECT_EQ(rig.engine.lastOutputTime - rig.engine.lastInputTime, 2u * 5804);

    // Enabling a channel while running restarts the device with a new table.
    const int creates = d.creates;
    ASSERT_TRUE(rig.dev->setOutputChannelEnabled(0, true));
    EXPECT_TRUE(rig.dev->isRunning());
    EXPECT_EQ(d.creates, creates + 1);
    EXPECT_EQ(d.tableSeen.size(), 7u);

    // After a stop the callbacks only say the output is ready.
    const uint64_t blocks = rig.engine.blocks;
    // Fetched before the stop and called after it, like a switch that comes late. The engine's
    // block count must not move then.
    const AsioCallbacks* callbacks = d.callbacks;
    rig.dev->stop();
    // One disposal came from the restart above and one from this stop.
    EXPECT_EQ(d.disposals, 2);
    callbacks->bufferSwitch(0, true);
    EXPECT_EQ(rig.engine.blocks, blocks);
    uint32_t frames = 0;
    EXPECT_TRUE(rig.dev->getBlockSize(frames)); // the driver's preferred size again
    EXPECT_EQ(frames, 256u);
}

TEST(AsioDevice, SampleTypesOfTheDriver)
{
    struct Case {
        const char* what;
        AsioSampleType type;
        bool bigEndian;
        bool starts;
        std::vector<uint8_t> halfOfPointFive; // the first sample written for 0.5
    };
    // Integer samples are scaled by the largest value and cut: 0.5 * 32767 is 16383, or 0x3FFF,
    // stored as FF 3F, and in 24 bits 0x3FFFFF. The types held in 32 bits keep the sample in the
    // low bytes. The refused types need no bytes.
    const Case cases[] = {
        {"int16", AsioSampleType::Int16, false, true, {0xFF, 0x3F}},
        {"int24", AsioSampleType::Int24Packed, false, true, {0xFF, 0xFF, 0x3F}},
        {"float32", AsioSampleType::Float32, false, true, {0x00, 0x00, 0x00, 0x3F}},
        {"float64", AsioSampleType::Float64, false, true, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
        {"24 in 32", AsioSampleType::Int32Holding24, false, true, {0xFF, 0xFF, 0x3F, 0x00}},
        {"16 in 32", AsioSampleType::Int32Holding16, false, true, {0xFF, 0x3F, 0x00, 0x00}},
        {"big-endian", AsioSampleType::Int32, true, false, {}},
        {"dsd", AsioSampleType::Dsd, false, false, {}},
    };
    for (const Case& c : cases) {
        RunningRig rig([&](TestDriver& d) {
            d.outputType = c.type;
            d.inputType = c.type;
            d.bigEndian = c.bigEndian;
        });
        rig.enableAll();
        ASSERT_EQ(rig.dev->start(), c.starts) << c.what;
        if (!c.starts) {
            // Refused before the driver starts, its buffers given back.
            EXPECT_EQ(rig.last().starts, 0) << c.what;
            EXPECT_EQ(rig.last().disposals, 1) << c.what;
            EXPECT_TRUE(rig.dev->isOpen());
            continue;
        }
        float input = 0;
        rig.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock& in, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
            out.channel(0)[0] = 0.5f;
            input = in.channel(0)[0];
        };
        TestDriver& d = rig.last();
        // Input 0 (after the four outputs) holds what output 0 should get.
        std::memcpy(d.half<uint8_t>(4, 0), c.halfOfPointFive.data(), c.halfOfPointFive.size());
        d.callbacks.load()->bufferSwitch(0, true);
        EXPECT_EQ(std::vector<uint8_t>(d.half<uint8_t>(0, 0), d.half<uint8_t>(0, 0) + c.halfOfPointFive.size()), c.halfOfPointFive)
            << c.what;
        // The cut integer is slightly below one half, for instance 16383 / 32768 = 0.49997, so the
        // margin must be wider than one 16-bit step of about 0.00003.
        EXPECT_NEAR(input, 0.5f, 1e-4f) << c.what;
        rig.dev->stop();
    }
}

TEST(AsioDevice, StartRefusals)
{
    {
        // No output channel 0 to describe: an input-only device cannot start.
        RunningRig rig([](TestDriver& d) { d.outputs = 0; });
        ASSERT_TRUE(rig.dev->setInputChannelEnabled(0, true));
        EXPECT_FALSE(rig.dev->start());
        EXPECT_EQ(rig.last().disposals, 1);
    }
    {
        RunningRig rig([](TestDriver& d) { d.omitBuffer = true; });
        rig.enableAll();
        EXPECT_FALSE(rig.dev->start());
        EXPECT_EQ(rig.last().disposals, 1);
    }
    {
        // Here the driver itself refuses to start, after its buffers were made. They must be given
        // back once, and the block size must again be the driver's preferred one.
        RunningRig rig([](TestDriver& d) { d.startStatus = -1000; });
        rig.enableAll();
        EXPECT_FALSE(rig.dev->start());
        EXPECT_FALSE(rig.dev->isRunning());
        EXPECT_EQ(rig.last().disposals, 1);
        uint32_t frames = 0;
        EXPECT_TRUE(rig.dev->getBlockSize(frames));
        EXPECT_EQ(frames, 256u);
    }
    {
        // With no channels at all the start is refused before any buffers are asked for, so there
        // are none to dispose of.
        RunningRig rig([](TestDriver& d) { d.inputs = d.outputs = 0; });
        EXPECT_FALSE(rig.dev->start());
        EXPECT_EQ(rig.last().creates, 0);
    }
}

TEST(AsioDevice, DriverMessagesAreAnsweredAndActedOnOnTheGuiThread)
{
    RunningRig rig;
    rig.enableAll();
    ASSERT_TRUE(rig.dev->start());
    const AsioCallbacks* cb = rig.last().callbacks;
    struct Case {
        int32_t selector, value, answer;
    };
    const Case answers[] = {{1, 2, 1},  {1, 3, 1}, {1, 8, 1}, {1, 10, 1}, {1, 15, 1}, {1, 9, 0}, {1, 1, 0},
                            {2, 0, 2},  {5, 0, 1}, {7, 0, 1}, {8, 0, 0},  {10, 0, 1}, {15, 0, 1}, {11, 0, 0}};
    for (const Case& c : answers) EXPECT_EQ(cb->asioMessage(c.selector, c.value, nullptr, nullptr), c.answer) << c.selector;
    // Empties the event queue and then the log, so that the checks below see only what their own
    // messages cause.
    Hcy::UIA::processPendingEvents();
    rig.engine.takeLog();

    // Block size and latency changes reach the engine from the GUI thread.
    EXPECT_EQ(cb->asioMessage(4, 0, nullptr, nullptr), 1);
    EXPECT_EQ(cb->asioMessage(6, 0, nullptr, nullptr), 1);
    // Still empty, because the callback only queues the change. Each of the two messages then
    // yields its own "block 256" once the events are processed.
    EXPECT_TRUE(rig.engine.takeLog().empty());
    Hcy::UIA::processPendingEvents();
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"block 256", "block 256"}));

    // A reset request restarts the device, still running, on a new driver object.
    const size_t drivers = rig.system->drivers.size();
    EXPECT_EQ(cb->asioMessage(3, 0, nullptr, nullptr), 1);
    Hcy::UIA::processPendingEvents();
    EXPECT_EQ(rig.system->drivers.size(), drivers + 1);
    EXPECT_TRUE(rig.dev->isRunning());
    EXPECT_EQ(rig.last().starts, 1);

    // The driver's rate change goes straight to the engine.
    rig.last().callbacks.load()->sampleRateDidChange(48000.0);
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"rate 48000"}));

    // Commands outside the device's range are not handled; a closed device
    // takes its commands and ignores them.
    EXPECT_FALSE(rig.dev->handleEvent(10996, nullptr));
    EXPECT_FALSE(rig.dev->handleEvent(11000, nullptr));
    rig.dev->stop();
    rig.dev->close();
    // Returning true means only that the command is one of the device's own, not that anything was
    // done, which the empty log confirms.
    EXPECT_TRUE(rig.dev->handleEvent(10997, nullptr));
    EXPECT_TRUE(rig.engine.takeLog().empty());
}

TEST(AsioDevice, TheControlPanelRestartsTheDeviceAndReportsANewRate)
{
    RunningRig rig;
    rig.enableAll();
    ASSERT_TRUE(rig.dev->start());
    rig.engine.takeLog();
    // Kept as a pointer because the restart after the panel creates another driver, and rig.last()
    // would then name that one.
    TestDriver* panelDriver = &rig.last();
    // While the panel runs, the driver asks for a reset (ignored) and
    // reports its new rate (not passed on: the restart reports it).
    panelDriver->duringPanel = [&] {
        EXPECT_EQ(panelDriver->callbacks.load()->asioMessage(3, 0, nullptr, nullptr), 1);
        panelDriver->callbacks.load()->sampleRateDidChange(48000);
    };
    // Applies to the driver the restart will create, not to the one showing the panel. It sets the
    // channel counts as well as the new rate.
    rig.system->configure = [](TestDriver& d) {
        d.inputs = d.outputs = 4;
        d.rate = 48000;
    };
    ASSERT_TRUE(rig.dev->showControlPanel(nullptr));
    EXPECT_TRUE(rig.dev->isRunning());
    // A single entry, although the old driver also reported 48000 while the panel ran.
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"rate 48000"}));
    const size_t drivers = rig.system->drivers.size();
    Hcy::UIA::processPendingEvents(); // the reset asked for in the panel was dropped
    EXPECT_EQ(rig.system->drivers.size(), drivers);

    // The same rate after the panel: the engine hears nothing.
    ASSERT_TRUE(rig.dev->showControlPanel(nullptr));
    EXPECT_TRUE(rig.engine.takeLog().empty());
    // The restart takes place even when nothing changed, so there is one more driver but no report
    // of a rate.
    EXPECT_EQ(rig.system->drivers.size(), drivers + 1);
    rig.dev->stop();
}

} // namespace
