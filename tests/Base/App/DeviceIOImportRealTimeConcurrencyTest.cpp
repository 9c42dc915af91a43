// A 1,000-binding generic MIDI mapping imported (and saved again) on the GUI
// thread while the application's engine runs a playing deck on the real
// audio host (the pumped null device, driven by an audio thread of the
// test). Every engine block steps the program's device-I/O manager; the
// step only tries the device list, so while the GUI holds it for a read or
// a write the block skips its turn. The audio thread allocates, frees and
// waits for nothing; every skipped block fell while the GUI held the list,
// no more of them than the blocks the reads and writes lasted, and the next
// free turn takes them along.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/GenericMidiElementNames.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/AudioEngine.h"
#include "tests/Base/App/AppDecksRig.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace AppDecksTest;
using namespace EngineControl;

// The generic MIDI device of the program's manager with 1,000 input
// bindings, every one on its own element, over controls of the engine.
void bindThousand(ControlManager& table, DeviceIOBase* device)
{
    const int32_t controls[] = {kDeckPlay, kEqHigh, kEqHighKill};
    // A mapping names commands of the table: only those are read back.
    for (int32_t id : controls) ASSERT_NE(table.commandIndex(id), -1) << id;
    for (int32_t i = 0; i < 1000; ++i) {
        const Hcy::GP::String name = genericMidiElementName(
            i % 16, i % 2 ? MidiElementKind::ControlChange : MidiElementKind::Note, (i / 16) % 128);
        DeviceIOControl* element = device->findElement(DeviceIOControl::Input, name.c_str());
        if (!element) {
            ASSERT_TRUE(device->addUnknownControl(DeviceIOControl::Input, name.c_str(), 1)) << Hcy::GP::toUtf8(name);
            element = device->findElement(DeviceIOControl::Input, name.c_str());
        }
        ASSERT_NE(element, nullptr);
        ControlAccessor* accessor = device->bridge().addAccessor(DeviceIOControl::Input, controls[i % 3]);
        ASSERT_NE(accessor, nullptr);
        ASSERT_TRUE(device->bridge().bindAccessor(accessor, element)) << Hcy::GP::toUtf8(name);
    }
}

TEST(DeviceIOImportRealTime, AThousandBindingImportBesideThePlayingEngineOnlySkipsTheBlocksItHoldsTheList)
{
    // The device's block marks its thread as the audio thread, which then
    // only ever tries its own half of the device list's lock.
    ASSERT_TRUE(Hcy::GP::initThreadFlagSlot());
    Rig rig;
    rig.app.audio = nullptr;
    rig.audio.reset();
    auto owned = std::make_unique<HostTest::NullHostInterface>(&rig.app, HostTest::pumpedDevice(kBlockFrames, kRate));
    HostTest::NullHostInterface* host = owned.get();
    rig.audio = std::make_unique<SorvaneAudio>(&rig.app, std::move(owned));
    rig.app.audio = rig.audio.get();
    rig.app.audioSettings().setDeviceName(u"Null audio device");
    rig.app.audioSettings().setSampleRate(int32_t(kRate));
    ASSERT_TRUE(rig.audio->startInterface());
    ASSERT_TRUE(rig.audio->openAudioDevice());
    // The manager as the program's start-up makes it, with its device types.
    rig.app.registerCommandCategories();
    ASSERT_TRUE(rig.app.createDeviceIOManager());
    DeviceIOManager& devices = *rig.app.deviceIOManager();
    ASSERT_TRUE(devices.isEnabled());

    ASSERT_TRUE(rig.load(0, rig.storeSine(440.0, 60.0)));
    rig.setFloat(kVolumeFader, 0, 1.0f);
    rig.setInt(MixerControl::kPlayPause, 0, 1);
    Hcy::QSA::NullAudioDevice* device = host->nullDevice();
    ASSERT_NE(device, nullptr);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(device->pumpBlock());
    ASSERT_TRUE(rig.app.getDeckChannel(0)->getTrackDeck()->getPlayer()->isMoving());
    // The engine's block steps the manager: nothing waits between turns.
    EXPECT_EQ(devices.pendingBlocks(), 0);

    DeviceIOBase* midi = devices.findOrCreateDevice(DeviceIOManager::kGenericMidi);
    ASSERT_NE(midi, nullptr);
    bindThousand(rig.controls(), midi);
    ASSERT_EQ(midi->bridge().bindingCount(), 1000u);
    Hcy::GP::String saved;
    ASSERT_TRUE(devices.writeMappingBlob(saved, 1));

    // Reads and writes of the list on the GUI thread, counted as they start
    // and end, so that the audio thread can tell a block that may have met
    // one from a block that cannot have.
    std::atomic<int64_t> holdsStarted{0}, holdsEnded{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> pumped{true};
    std::atomic<int64_t> rendered{0}, skipped{0}, unexplained{0};
    std::atomic<int32_t> mostPending{0};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        TestSupport::AllocationCounter counter;
        while (!stop.load()) {
            const int64_t endedBefore = holdsEnded.load();
            if (!device->pumpBlock()) {
                pumped = false;
                break;
            }
            const int64_t startedAfter = holdsStarted.load();
            // Only this thread changes the count: each block that found the
            // list held adds one, each turn that ran clears it.
            const int32_t pending = devices.pendingBlocks();
            if (pending > 0) {
                skipped.fetch_add(1);
                if (startedAfter == endedBefore) unexplained.fetch_add(1);
                if (pending > mostPending.load()) mostPending.store(pending);
            }
            rendered.fetch_add(1);
            // About ten times the device's pace: the deck's reader keeps up.
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        counts = counter.counts();
    });
    // A failed assertion below leaves the test with the audio thread stopped.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join()
        {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } join{stop, audio};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto blocksPass = [&](int64_t n) {
        const int64_t from = rendered.load();
        while (rendered.load() < from + n && pumped.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return rendered.load() >= from + n;
    };

    // The blocks rendered while the GUI held the list, plus the one in
    // flight as each hold ended.
    int64_t heldBlocks = 0;
    // A read and the write right after it may fall into one run of skips.
    int64_t longestRound = 0;
    int rounds = 0;
    for (; rounds < 40 && (rounds < 5 || skipped.load() == 0); ++rounds) {
        ASSERT_TRUE(blocksPass(20)) << "the engine renders between the GUI's passes";
        const int64_t before = rendered.load();
        holdsStarted.fetch_add(1);
        const int32_t read = devices.readMappingBlob(saved, true);
        holdsEnded.fetch_add(1);
        const int64_t afterRead = rendered.load();
        ASSERT_EQ(read, 0) << "round " << rounds;
        Hcy::GP::String again;
        holdsStarted.fetch_add(1);
        const bool wrote = devices.writeMappingBlob(again, 1);
        holdsEnded.fetch_add(1);
        const int64_t afterWrite = rendered.load();
        ASSERT_TRUE(wrote);
        EXPECT_EQ(again, saved) << "round " << rounds;
        heldBlocks += (afterRead - before + 1) + (afterWrite - afterRead + 1);
        longestRound = std::max(longestRound, afterWrite - before + 2);
    }
    // Once the list is free the next turn runs with the skipped blocks.
    ASSERT_TRUE(blocksPass(50));
    stop = true;
    audio.join();
    const int32_t pendingAtEnd = devices.pendingBlocks();
    rig.audio->stopAudioDevice();

    ASSERT_TRUE(pumped);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_EQ(counts.blockingWaits, 0u);
    EXPECT_GT(skipped.load(), 0) << "in " << rounds << " rounds no block met a read or write";
    EXPECT_EQ(unexplained.load(), 0) << "a block skipped while the GUI held nothing";
    EXPECT_LE(skipped.load(), heldBlocks) << "more blocks skipped than the reads and writes lasted";
    EXPECT_LE(int64_t(mostPending.load()), longestRound) << "a run of skips outlasted a read and its write";
    EXPECT_EQ(pendingAtEnd, 0) << "the skipped blocks went with the next turn";
    EXPECT_GT(rendered.load(), int64_t(rounds) * 20);
    ASSERT_EQ(devices.devices().size(), 1u);
    EXPECT_EQ(devices.devices()[0]->bridge().bindingCount(), 1000u);
    EXPECT_TRUE(rig.app.getDeckChannel(0)->getTrackDeck()->getPlayer()->isMoving()) << "the deck played on";
}

} // namespace
