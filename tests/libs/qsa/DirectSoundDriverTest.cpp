/*
 * Drives the DirectSound driver against a system in memory: how it lists and groups devices, when
 * it rescans, and how its devices stream. A DsRig is built from a list of fake devices that a test
 * can change before calling rescan. While a device runs, its own thread waits for buffer
 * notifications. The test raises one with passNotification and has to wait until halvesFilled has
 * moved on before it looks at the results. Timers advance only when the test dispatches them, so
 * the delays are counted in ticks.
 */
#include "libs/qsa/DirectSoundDriver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "libs/gp/Thread.h"
#include "libs/qsa/AggregatedDevice.h"
#include "libs/uia/Timer.h"
#include "tests/libs/qsa/DirectSoundTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace {

using namespace DirectSoundTest;

std::string utf8(const String& s) { return Hcy::GP::toUtf8(s); }

TEST(DirectSoundDriver, InterfaceKeysFromPaths)
{
    struct Case {
        std::string path;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"\\\\?\\SWD#MMDEVAPI#{0.0.0}", "\\\\?\\SWD#MMDEVAPI#{0.0.0}"}, // kept whole
        {"USB\\VID_1234&PID_5678\\7&abc", "USB\\VID_1234&PID_5678"},   // a backslash before index 4 is passed
        {"HDAUDIO\\FUNC_01\\x", "HDAUDIO"},
        {"PCI\\", std::nullopt},
        {"ROOT", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(directSoundInterfaceKey(c.path), c.key) << c.path;
}

TEST(DirectSoundDriver, GroupsTheDevicesOfOneCardAndRegroupsWhatRemains)
{
    DsRig rig({
        {std::nullopt, "Primary Sound Driver", false, "x\\y\\z"},
        {guidOf(1), "Speakers", false, kCardRender},
        {guidOf(2), "Headset", false, "USB\\VID_1&PID_2\\a"},
        {guidOf(3), "Line In", true, kCardCapture},
        {guidOf(4), "Unreadable", true, ""},
        {guidOf(5), "No Key", false, "ROOT"},
    });
    EXPECT_EQ(utf8(rig.driver->getName()), "DirectSound");
    // The card's render and capture devices (keys equal but for case) are
    // one aggregate named after its first member; the headset stays a plain
    // render device; the primary device and devices without a key are
    // never listed.
    EXPECT_EQ(rig.names(), std::vector<std::string>({"Speakers", "Headset"}));
    auto* card = dynamic_cast<AggregatedDevice*>(rig.driver->deviceAt(0));
    ASSERT_NE(card, nullptr);
    // The members follow the order of enumeration, render before capture.
    ASSERT_EQ(card->members().size(), 2u);
    EXPECT_NE(dynamic_cast<AggregationClient<DirectSoundRenderDevice>*>(card->members()[0]), nullptr);
    EXPECT_NE(dynamic_cast<AggregationClient<DirectSoundCaptureDevice>*>(card->members()[1]), nullptr);
    EXPECT_NE(dynamic_cast<DirectSoundRenderDevice*>(rig.driver->deviceAt(1)), nullptr);
    // Counts the endpoints behind the list, not its entries: the two sides of the card and the
    // headset.
    EXPECT_EQ(rig.driver->knownDevices().size(), 3u);

    // The card's capture side goes: the aggregate is removed and its render
    // side listed again in the same rescan, as a device of its own.
    rig.engine.takeLog();
    // Index 3 is "Line In", counted in the rig's list, which includes the devices the driver
    // leaves out.
    rig.system->devices.erase(rig.system->devices.begin() + 3);
    ASSERT_TRUE(rig.driver->rescan());
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"removed Speakers", "added Speakers"}));
    EXPECT_NE(dynamic_cast<DirectSoundRenderDevice*>(rig.driver->deviceAt(1)), nullptr);
    // The render side comes back as a new entry at the end, so the headset moves up to index 0.
    // The log shows that the headset itself was neither removed nor added again.
    EXPECT_EQ(rig.names(), std::vector<std::string>({"Headset", "Speakers"}));

    // Nothing changed: nothing happens.
    ASSERT_TRUE(rig.driver->rescan());
    EXPECT_TRUE(rig.engine.takeLog().empty());
    rig.engine.shutdownDrivers();
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"removed Headset", "removed Speakers"}));
}

TEST(DirectSoundDriver, NotificationsCauseOneRescanThreeToFourTicksAfterTheLast)
{
    // The base tick may be 160 already, in which case a setter that returns false is accepted.
    ASSERT_TRUE(Hcy::UIA::setBaseTick(160) || Hcy::UIA::getBaseTick() == 160);
    DsRig rig({{guidOf(1), "Speakers", false, kCardRender}});
    const int scans = rig.system->enumerations;
    EXPECT_EQ(scans, 2); // render and capture, once
    // A notification only starts a countdown, and no scan happens inside this call. Each
    // dispatchTimers stands for one tick.
    rig.driver->onDeviceChange(0);
    Hcy::UIA::dispatchTimers();
    rig.driver->onDeviceChange(0); // 160-320 ms later: the countdown starts again
    // Together with the tick before the second notification this makes four since the first one. A
    // countdown that had not been restarted would have scanned by now.
    for (int tick = 0; tick < 3; ++tick) Hcy::UIA::dispatchTimers();
    EXPECT_EQ(rig.system->enumerations, scans);
    Hcy::UIA::dispatchTimers();
    // One rescan is two enumerations, render and capture. The ten ticks that follow add none, so
    // the countdown fires once.
    EXPECT_EQ(rig.system->enumerations, scans + 2);
    for (int tick = 0; tick < 10; ++tick) Hcy::UIA::dispatchTimers();
    EXPECT_EQ(rig.system->enumerations, scans + 2);
    rig.engine.shutdownDrivers();
    // Shutdown has to take the driver's timer with it, or a later tick would call into a driver
    // that is gone.
    EXPECT_EQ(Hcy::UIA::timerCount(), 0u);
}

TEST(DirectSoundDevice, ChannelCountsComeFromTheCapsProbe)
{
    struct Case {
        FakeDeviceInfo info;
        uint32_t outputs;
        uint32_t inputs;
    };
    // A hardware render device that reports 4 gets 4 outputs, while 3 falls back to stereo. When
    // the caps cannot be read, a render device is still taken as stereo but a capture device has
    // no inputs.
    const Case cases[] = {
        {{guidOf(1), "Emulated", false, "A\\B\\C\\1", true, 8}, 2, 0}, // emulated: stereo whatever it claims
        {{guidOf(1), "Hardware", false, "A\\B\\C\\1", false, 4}, 4, 0},
        {{guidOf(1), "Few 3D", false, "A\\B\\C\\1", false, 3}, 2, 0},
        {{guidOf(1), "No caps", false, "A\\B\\C\\1", false, 8, 2, false}, 2, 0},
        {{guidOf(1), "Mono in", true, "A\\B\\C\\1", false, 0, 1}, 0, 1},
        {{guidOf(1), "No caps in", true, "A\\B\\C\\1", false, 0, 6, false}, 0, 0},
    };
    for (const Case& c : cases) {
        DsRig rig({c.info});
        ASSERT_EQ(rig.driver->deviceCount(), 1u);
        AudioDevice* device = rig.driver->deviceAt(0);
        // Neither 99 is a possible answer, so the checks also prove that the count of the unused
        // direction is written, as 0.
        uint32_t outputs = 99, inputs = 99;
        // Readable also while closed.
        EXPECT_TRUE(device->getOutputChannelCount(outputs));
        EXPECT_TRUE(device->getInputChannelCount(inputs));
        EXPECT_EQ(outputs, c.outputs) << c.info.description;
        EXPECT_EQ(inputs, c.inputs) << c.info.description;
        EXPECT_FALSE(device->isOpen()); // the probe closed what it opened
    }
}

TEST(DirectSoundDevice, SettingsWhileClosedOpenAndRunning)
{
    DsRig rig({{guidOf(1), "Speakers", false, kCardRender, false, 2}});
    AudioDevice* device = rig.driver->deviceAt(0);
    uint32_t value = 7, a = 0, b = 0;
    std::vector<uint32_t> rates{1};
    EXPECT_FALSE(device->getSampleRate(value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(device->getSupportedSampleRates(rates));
    EXPECT_FALSE(device->getLatencies(a, b));
    value = 256;
    // The block size goes in by reference and is set to 0 on refusal, so a caller that wants to
    // try again has to fill it in anew.
    EXPECT_FALSE(device->setBlockSize(value));
    EXPECT_EQ(value, 0u);

    ASSERT_TRUE(device->open());
    EXPECT_FALSE(device->open());
    // The refused second open did not set the priority level again.
    EXPECT_EQ(rig.system->priorityLevels, 1);
    EXPECT_TRUE(device->getSupportedSampleRates(rates));
    EXPECT_EQ(rates, std::vector<uint32_t>(std::begin(rateProbeTable), std::end(rateProbeTable)));
    EXPECT_TRUE(device->getSampleRate(value));
    EXPECT_EQ(value, 44100u);
    EXPECT_TRUE(device->getBlockSize(value));
    EXPECT_EQ(value, 1024u);
    EXPECT_TRUE(device->setSampleRate(12345)); // any rate
    EXPECT_TRUE(device->getSampleRate(value));
    EXPECT_EQ(value, 12345u);
    value = 128;
    EXPECT_TRUE(device->setBlockSize(value));
    a = 3, b = 9;
    // The call succeeds but leaves both arguments alone: 3 and 9 are what the test put there, not
    // limits of the device.
    EXPECT_TRUE(device->getBlockSizeRange(a, b));
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 9u);
    // A render device reports no input latency and one block, here 128 frames, for its output.
    EXPECT_TRUE(device->getLatencies(a, b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 128u);
    std::vector<std::string> sources;
    int32_t source = 0;
    EXPECT_FALSE(device->getClockSourceNames(sources));
    EXPECT_FALSE(device->getClockSource(source));
    EXPECT_FALSE(device->setClockSource(0));
    EXPECT_FALSE(device->hasMultipleClockSources());
    EXPECT_FALSE(device->hasControlPanel());

    ASSERT_TRUE(device->start());
    EXPECT_EQ(rig.system->lastFormat.channels, 2u);
    EXPECT_EQ(rig.system->lastFormat.sampleRate, 12345u);
    EXPECT_EQ(rig.system->lastFormat.blockAlign(), 4u);
    EXPECT_EQ(rig.system->lastFormat.bytesPerSecond(), 4u * 12345u);
    MemoryBuffer* buffer = rig.system->buffers.at("Speakers");
    // 128 frames of two 16-bit channels are 512 bytes, so the buffer has 1024, and the second
    // notification sits at its middle.
    EXPECT_EQ(buffer->data.size(), 2u * 128 * 4); // two blocks of 16-bit frames
    ASSERT_EQ(buffer->notifications.size(), 2u);
    EXPECT_EQ(buffer->notifications[0].offset, 0u);
    EXPECT_EQ(buffer->notifications[1].offset, 512u);
    value = 64;
    // Block size and rate are fixed while the device runs, because the buffer was laid out for
    // them at the start.
    EXPECT_FALSE(device->setBlockSize(value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(device->setSampleRate(48000));
    device->close(); // not while running
    EXPECT_TRUE(device->isOpen());
    device->stop();
    EXPECT_EQ(rig.system->buffersDestroyed, 1);
    device->close();
    EXPECT_FALSE(device->isOpen());

    // A buffer that will not play: the start fails, the buffer is released
    // and the device stays open and stopped.
    rig.system->refuseStart = true;
    ASSERT_TRUE(device->open());
    EXPECT_FALSE(device->start());
    EXPECT_FALSE(device->isRunning());
    EXPECT_TRUE(device->isOpen());
    // One buffer from the first run and one from the failed start: a start that fails cleans up
    // after itself.
    EXPECT_EQ(rig.system->buffersDestroyed, 2);
}

TEST(DirectSoundDevice, RenderWritesEachBlockIntoTheHalfJustPlayed)
{
    DsRig rig({{guidOf(1), "Speakers", false, kCardRender, false, 2}});
    AudioDevice* device = rig.driver->deviceAt(0);
    std::atomic<int> blockNumber{0};
    std::atomic<int> unsafe{0};
    rig.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock&, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
        // From the first block on, the device thread neither allocates,
        // frees nor waits.
        static thread_local bool marked = false;
        // The first block only marks the thread, and checking begins with the second. The flag is
        // thread_local because each start makes a new thread, which has to mark itself before its
        // counts mean anything.
        if (!marked) TestSupport::AllocationCounter::markThisThread();
        else if (!TestSupport::AllocationCounter::currentCounts().none()) ++unsafe;
        marked = true;
        // Every block has its own level, 0.1 for the first and 0.2 for the second, so a sample
        // tells which block wrote it. Frame 0 carries full scale in both directions to check the
        // ends of the 16-bit range.
        const float base = 0.1f * float(++blockNumber);
        for (uint32_t f = 0; f < out.frames(); ++f) {
            out.channel(0)[f] = f == 0 ? 1.0f : base;
            out.channel(1)[f] = f == 0 ? -1.0f : -base;
        }
    };
    ASSERT_TRUE(device->open());
    uint32_t frames = 64;
    ASSERT_TRUE(device->setBlockSize(frames));
    ASSERT_TRUE(device->setSampleRate(48000));
    ASSERT_TRUE(device->setOutputChannelEnabled(0, true));
    ASSERT_TRUE(device->setOutputChannelEnabled(1, true));
    ASSERT_TRUE(device->start());
    auto* ds = static_cast<DirectSoundBaseDevice*>(device);
    MemoryBuffer* buffer = rig.system->buffers.at("Speakers");
    ASSERT_TRUE(buffer->playing);
    // 100 bytes at 4 bytes a frame make 25 frames, so the lock returns two regions and the block
    // has to be carried across the gap.
    buffer->splitAt = 100; // 25 frames in the first region, the rest in the second

    // Past offset 0: the second half (offset 256) is filled.
    const uint64_t before = currentTimeMicroseconds();
    // The first notification means that playback has entered the first half, which leaves the
    // second free to be written. A block of 64 frames is 256 bytes, so that half starts at 256.
    buffer->passNotification(0);
    ASSERT_TRUE(TestSupport::eventually([&] { return ds->halvesFilled() == 1; }));
    EXPECT_EQ(buffer->lockedAt, std::vector<uint32_t>({256}));
    EXPECT_EQ(buffer->sample(256, 0, 2, 0), 32767);
    EXPECT_EQ(buffer->sample(256, 0, 2, 1), -32767);
    // Frames 24 and 25 lie on either side of the split, and 63 is the last of the block.
    for (uint32_t f : {1u, 24u, 25u, 63u}) {
        EXPECT_EQ(buffer->sample(256, f, 2, 0), int16_t(0.1f * 32767)) << f; // 3276, truncated
        EXPECT_EQ(buffer->sample(256, f, 2, 1), int16_t(-0.1f * 32767)) << f;
    }
    EXPECT_EQ(buffer->sample(0, 5, 2, 0), 0); // the other half untouched
    EXPECT_TRUE(buffer->audioThread);
    EXPECT_EQ(buffer->lockThread, "DirectSound: Sp"); // cut to 15 bytes for the system
    const uint64_t outTime = rig.engine.lastOutputTime;
    // The output is stamped one block ahead, when it will be heard: 64 frames at 48000 Hz are 1333
    // microseconds.
    EXPECT_GE(outTime, before + 1333);
    EXPECT_LE(outTime, currentTimeMicroseconds() + 1333);

    // Past the middle: the first half, with a disabled channel silenced.
    ASSERT_TRUE(device->setOutputChannelEnabled(1, false));
    buffer->passNotification(1);
    ASSERT_TRUE(TestSupport::eventually([&] { return ds->halvesFilled() == 2; }));
    EXPECT_EQ(buffer->lockedAt.back(), 0u);
    EXPECT_EQ(buffer->sample(0, 10, 2, 0), int16_t(0.2f * 32767));
    // The engine still wrote -0.2 to this channel. The device puts silence in its place instead of
    // leaving old samples in the buffer.
    EXPECT_EQ(buffer->sample(0, 10, 2, 1), 0);

    // A half that cannot be locked stays as it was; the block is lost.
    buffer->failLocks = true;
    buffer->passNotification(0);
    // The count rises even though the lock failed, so halvesFilled tells that a notification was
    // handled, not that samples were written.
    ASSERT_TRUE(TestSupport::eventually([&] { return ds->halvesFilled() == 3; }));
    EXPECT_EQ(buffer->sample(256, 10, 2, 0), int16_t(0.1f * 32767));
    EXPECT_EQ(blockNumber, 3);
    // Two of the three locks succeeded, and a lock that failed must not be unlocked.
    EXPECT_EQ(buffer->unlocks, 2);

    device->stop();
    EXPECT_FALSE(device->isRunning());
    EXPECT_EQ(rig.system->buffersDestroyed, 1);
    // Restarted, it runs again on a new buffer and thread.
    ASSERT_TRUE(device->start());
    // The buffer is looked up again because stop() destroyed the earlier one. halvesFilled carries
    // on across the restart, hence 4 below.
    rig.system->buffers.at("Speakers")->passNotification(1);
    ASSERT_TRUE(TestSupport::eventually([&] { return ds->halvesFilled() == 4; }));
    device->stop();
    EXPECT_EQ(unsafe, 0);
}

TEST(DirectSoundDevice, CaptureDeliversEachRecordedHalfAsOneBlock)
{
    DsRig rig({{guidOf(3), "Line In", true, kCardCapture, false, 0, 2}});
    AudioDevice* device = rig.driver->deviceAt(0);
    // The engine callback runs on the device thread while the test reads the vectors, so both
    // sides take this lock.
    std::mutex seen;
    std::vector<float> left, right;
    rig.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock& in, uint64_t, Hcy::AB::AudioBlock&, uint64_t) {
        std::lock_guard<std::mutex> hold(seen);
        left.assign(in.channel(0), in.channel(0) + in.frames());
        right.assign(in.channel(1), in.channel(1) + in.frames());
    };
    ASSERT_TRUE(device->open());
    EXPECT_EQ(rig.system->priorityLevels, 0); // render only
    uint32_t frames = 32;
    ASSERT_TRUE(device->setBlockSize(frames));
    ASSERT_TRUE(device->setSampleRate(32000));
    ASSERT_TRUE(device->start());
    auto* ds = static_cast<DirectSoundBaseDevice*>(device);
    MemoryBuffer* buffer = rig.system->buffers.at("Line In");
    buffer->splitAt = 40; // 10 frames, then 22
    // Left and right alternate, so frame f has its left sample at byte 4 * f and its right one two
    // bytes later. The largest left value, 31000, still fits in 16 bits.
    for (uint32_t f = 0; f < 32; ++f) {
        const int16_t l = int16_t(f * 1000), r = int16_t(-32767 + int(f));
        std::memcpy(buffer->data.data() + (f * 2) * 2, &l, 2);
        std::memcpy(buffer->data.data() + (f * 2 + 1) * 2, &r, 2);
    }
    const uint64_t before = currentTimeMicroseconds();
    buffer->passNotification(1); // past the middle: the first half was recorded
    // The half is complete once the count has moved, so the vectors are not read before that.
    ASSERT_TRUE(TestSupport::eventually([&] { return ds->halvesFilled() == 1; }));
    {
        std::lock_guard<std::mutex> hold(seen);
        ASSERT_EQ(left.size(), 32u);
        // Frames 9 and 10 are the last of the first region and the first of the second; 0 and 31
        // are the ends of the block.
        for (uint32_t f : {0u, 9u, 10u, 31u}) {
            EXPECT_FLOAT_EQ(left[f], float(int16_t(f * 1000)) * (1.0f / 32767.0f)) << f;
            EXPECT_FLOAT_EQ(right[f], float(-32767 + int(f)) * (1.0f / 32767.0f)) << f;
        }
        // Dividing by 32767 makes -32767 exactly -1.0, the inverse of the scaling used for
        // rendering.
        EXPECT_FLOAT_EQ(right[0], -1.0f);
    }
    // Stamped one block (1000 us at 32000 Hz) before it was handed over.
    EXPECT_GE(rig.engine.lastInputTime + 1000, before);
    EXPECT_LE(rig.engine.lastInputTime + 1000, currentTimeMicroseconds());

    // A failed lock still delivers the block, with the inputs as they were.
    buffer->failLocks = true;
    const uint64_t blocks = rig.engine.blocks;
    buffer->passNotification(0);
    ASSERT_TRUE(TestSupport::eventually([&] { return ds->halvesFilled() == 2; }));
    // The engine is called even without new input, so a failed lock costs no beat of the
    // processing clock.
    EXPECT_EQ(rig.engine.blocks, blocks + 1);
    device->stop();
}

TEST(DirectSoundDevice, ARunningDeviceThatVanishesIsStoppedAndRemoved)
{
    DsRig rig({{guidOf(1), "Speakers", false, kCardRender, false, 2}});
    AudioDevice* device = rig.driver->deviceAt(0);
    ASSERT_TRUE(device->open());
    ASSERT_TRUE(device->setOutputChannelEnabled(0, true));
    ASSERT_TRUE(device->start());
    // Notifications keep coming while the device goes (through a copy of
    // the event, which outlives the device's own).
    const int event = ::dup(rig.system->buffers.at("Speakers")->notifications.at(0).descriptor);
    ASSERT_GE(event, 0);
    std::atomic<bool> done{false};
    std::thread notifier([&] {
        const uint64_t one = 1;
        while (!done) {
            [[maybe_unused]] const ssize_t n = ::write(event, &one, sizeof one);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Three blocks prove that the device thread is running before the device is taken away.
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.engine.blocks >= 3; }));
    rig.engine.takeLog();
    rig.system->devices.clear();
    // The rescan has to end the device thread before it deletes the device, while notifications
    // still arrive. From here on the device pointer must not be used.
    ASSERT_TRUE(rig.driver->rescan());
    // The notifier stops only after the rescan, so its writes cover the whole removal.
    done = true;
    notifier.join();
    ::close(event);
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"removed Speakers"}));
    // The engine hears of the removal while the device is still running, so stopping comes after
    // the report.
    EXPECT_TRUE(rig.engine.runningWhenRemoved);
    EXPECT_EQ(rig.driver->deviceCount(), 0u);
}

TEST(DirectSoundDevice, AnAggregatedCardRunsOnItsRenderSide)
{
    // The two paths belong to one card, so the rig lists a single aggregate whose first member is
    // the render side.
    DsRig rig({{guidOf(1), "Speakers", false, kCardRender, false, 2}, {guidOf(3), "Line In", true, kCardCapture, false, 0, 2}});
    auto* card = dynamic_cast<AggregatedDevice*>(rig.driver->deviceAt(0));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->open());
    uint32_t outputs = 0, inputs = 0;
    EXPECT_TRUE(card->getOutputChannelCount(outputs));
    // The aggregate adds up its members: the two outputs come from the render side and the two
    // inputs from the capture side.
    EXPECT_TRUE(card->getInputChannelCount(inputs));
    EXPECT_EQ(outputs, 2u);
    EXPECT_EQ(inputs, 2u);
    ASSERT_TRUE(card->setOutputChannelEnabled(0, true));
    ASSERT_TRUE(card->start());
    EXPECT_EQ(card->clockMaster(), card->members()[0]);
    auto* render = static_cast<DirectSoundBaseDevice*>(card->members()[0]);
    // Only the render buffer is notified, and that alone brings a block to the engine: the clock
    // master sets the pace and the capture side does not have to report first.
    rig.system->buffers.at("Speakers")->passNotification(0);
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.engine.blocks >= 1; }));
    EXPECT_EQ(render->halvesFilled(), 1u);
    card->stop();
    card->close();
}

} // namespace
