#pragma once
// The mixer deck's load tests' rigs: a mixer deck whose engine owns a
// collection of stored tracks, with a listener on the mixer deck and a way to
// hold the load thread (LoadRig); the controls the load commands set
// (CommandRig); the application's slot and sample-deck controls beside the
// channels' own sample decks (SlotCommandRig).

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Database/LocationRegistry.h"
#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"
#include "tests/Base/Audio/Mixer/Decks/SampleSlotRig.h"
#include "libs/gp/FileType.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace MixerDeckLoadRig {

using DecksTest::FakePlayer;
using DecksTest::playerOf;
using DecksTest::Rig;
using TestSupport::eventually;

// Keeps a load thread opening, writing and reading a file until stopped:
// commands fired meanwhile meet a thread busy with I/O. Returns once the
// thread is busy; the end waits for the thread to let go of it.
class BusyLoadThread {
public:
    explicit BusyLoadThread(LoadThread& thread)
    {
        const std::string path = (m_dir / "busy.bin").string();
        std::promise<void> busy;
        std::future<void> busyNow = busy.get_future();
        thread.post([this, path, &busy] {
            std::vector<char> bytes(1 << 16, 'x');
            bool told = false;
            while (!m_stop.load()) {
                std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
                std::ifstream(path, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
                m_filesOpened.fetch_add(1);
                if (!told) {
                    told = true;
                    busy.set_value();
                }
            }
            m_done.set_value();
        });
        busyNow.wait();
    }
    ~BusyLoadThread()
    {
        stop();
        m_doneNow.wait();
    }
    void stop() { m_stop.store(true); }
    int filesOpened() const { return m_filesOpened.load(); }

private:
    TestSupport::TempDir m_dir;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_filesOpened{0};
    std::promise<void> m_done;
    std::future<void> m_doneNow = m_done.get_future();
};

// What the mixer deck's listeners heard (load thread).
struct Heard : MixerDeckSink {
    void loadSucceeded(int32_t slot, ContentEntry* entry) override { add(true, slot, entry); }
    void loadFailed(int32_t slot, ContentEntry* entry) override { add(false, slot, entry); }
    void add(bool ok, int32_t slot, ContentEntry* entry)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back({ok, slot, entry ? entry->getLocationId() : 0u});
    }
    struct Call {
        bool ok;
        int32_t slot;
        uint32_t key;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> snapshot()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    std::mutex lock;
    std::vector<Call> calls;
};

// A rig whose engine owns a collection of stored tracks, with a listener on
// the mixer deck and a way to hold the load thread.
struct LoadRig : Rig {
    explicit LoadRig(DeckChannelParts::LoopRecorderMaker recorders = idleRecorder()) : Rig(std::move(recorders))
    {
        LocationRegistry::instance().init();
        engine.collection = ContentCollectionMgr::create(nullptr, false);
        deck().addSink(&heard);
    }
    ~LoadRig() { deck().removeSink(&heard); }

    // A track committed to the collection; the live entry.
    SmartPtr<ContentEntry> stored(const char16_t* path, const char16_t* title, float bpm = 0.0f)
    {
        SmartPtr<ContentEntry> made;
        createContentEntryOfKind(made, nullptr, ContentEntryTypeTrack, engine.collection->getCollection(),
                                 Hcy::GP::FileName(path));
        // Its own key (a job finds the entry again by it).
        made->asTrack()->setLocation(Hcy::GP::FileName(path), Hcy::GP::String());
        EXPECT_NE(made->getLocationId(), 0u);
        made->asTrack()->setTitle(title);
        if (bpm > 0.0f) made->asTrack()->setAttr24Float(bpm);
        EXPECT_TRUE(engine.collection->commitChange(made, 0));
        return engine.collection->lookupEntry(made->getLocationId());
    }
    // The load thread waits in a job until release() (jobs run in order).
    void hold()
    {
        gate = std::promise<void>();
        std::shared_future<void> open = gate.get_future().share();
        deck().loadThread().post([open] { open.wait(); });
    }
    void release() { gate.set_value(); }
    // Every job queued so far has run.
    void drain()
    {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        deck().loadThread().post([&done] { done.set_value(); });
        // Generous: under ThreadSanitizer on a loaded machine a queue of loads can
        // take several seconds; the job captures this frame, so never leave early.
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }

    Heard heard;
    std::promise<void> gate;
};

// The controls the browser and the application register, which the load
// commands set.
struct CommandRig : LoadRig {
    explicit CommandRig(DeckChannelParts::LoopRecorderMaker recorders = idleRecorder()) : LoadRig(std::move(recorders))
    {
        ControlManager& c = *engine.getControls();
        using namespace EngineControl;
        c.addControl(ControlManager::kUIList, u"Load Selected", kLoadSelected, 4, 2, DecksTest::I(0),
                     DecksTest::I(1), DecksTest::I(0));
        c.addControl(ControlManager::kUIList, u"Preview Load Selected", kPreviewLoadSelected, 1, 2,
                     DecksTest::I(0), DecksTest::I(1), DecksTest::I(0));
        c.addControl(ControlManager::kUIList, u"Forced Load Next", kForcedLoadNext, 4, 2, DecksTest::I(0),
                     DecksTest::I(1), DecksTest::I(0));
        c.prepareUpdateLists();
    }
    int32_t value(int32_t id, int32_t channel)
    {
        return engine.getControls()->control(id)->currentValue(channel).toInt();
    }
    void fire(int32_t channel, int32_t command)
    {
        Rig::channel(channel).setControlValue(command, DecksTest::I(1));
    }
    // One engine block and one pass of the GUI list, where the mapped
    // commands' handlers run (both held to the audio thread's rules).
    void pass()
    {
        block();
        engine.getControls()->updateControls(ControlManager::kUIList);
    }
};

// A command rig with the application's slot and sample-deck controls ("Load
// From List", "Deck Play", "Retrigger", "Group Play", "Group Trigger")
// registered as the application registers them. The channels' sample decks
// are the program's, their slots' commands bound by the mixer deck's start.
// Every slot starts at "Gain" 0.125 and "Slot Play Mode" 1 (markers a copy
// overwrites).
struct SlotCommandRig : CommandRig {
    explicit SlotCommandRig(DeckChannelParts::LoopRecorderMaker recorders = idleRecorder())
        : CommandRig(std::move(recorders))
    {
        Hcy::GP::registerStandardFileTypes();
        ControlManager& c = *engine.getControls();
        using namespace EngineControl;
        c.addControl(ControlManager::kUIList, u"Load From List", kSlotLoadFromList, 16, 1, DecksTest::I(0),
                     DecksTest::I(1), DecksTest::I(0));
        EXPECT_TRUE(c.addControlAdapter(kSlotDeckPlay, 16, MappedCommand::kDeckPlay, MixerDeck::kSampleSlotMap));
        EXPECT_TRUE(
            c.addControlAdapter(kSlotRetrigger, 16, MappedCommand::kSampleSlotRetrigger, MixerDeck::kSampleSlotMap));
        c.addControl(ControlManager::kAudioList, u"Group Play", kGroupPlay, 4, 2, DecksTest::I(0), DecksTest::I(1),
                     DecksTest::I(0), [this](int32_t ch, const ControlValue& v) { deck().onGroupPlay(ch, v); });
        c.addControl(ControlManager::kAudioList, u"Group Trigger", kGroupTrigger, 4, 7, DecksTest::I(0),
                     DecksTest::I(1), DecksTest::I(0),
                     [this](int32_t ch, const ControlValue& v) { deck().onGroupTrigger(ch, v); });
        c.prepareUpdateLists();
        // The first pass hands every command's default to its handler (the
        // sample decks' "Slot Play Mode" to their slots among them).
        pass();
        for (int32_t i = 0; i < 16; ++i) {
            slot(i).setControlValue(MappedCommand::kMixerGain, ControlValue::fromFloat(0.125f));
            slot(i).setControlValue(MappedCommand::kSampleSlotPlayMode, DecksTest::I(1));
        }
        pass();
    }
    SamplePlayer& slot(int32_t index) { return *SampleSlotTest::slotOf(deck(), index); }
    std::shared_ptr<SamplePlayer> slotPtr(int32_t index) { return SampleSlotTest::slotOf(deck(), index); }
    FakePlayer& player(int32_t deck) { return playerOf(*channel(deck).getTrackDeck()); }
    std::shared_ptr<TrackPlayer> playerPtr(int32_t deck) { return channel(deck).getTrackDeck()->getPlayer(); }
    int32_t slotInt(int32_t index, int32_t id) { return slot(index).controlValue(id).value_or(DecksTest::I(-99)).toInt(); }
    double slotDouble(int32_t index, int32_t id)
    {
        return slot(index).controlValue(id).value_or(ControlValue::fromFloat(-99.0f)).toDouble();
    }
    // A track at `bpm` loaded on the deck, its player holding the loop
    // `startMs` + `lengthMs` with the play head inside it.
    SmartPtr<ContentEntry> loadLoop(int32_t deckIndex, float bpm, double startMs, double lengthMs)
    {
        const std::u16string path = u"/music/source" + std::u16string(1, char16_t(u'0' + deckIndex)) + u".wav";
        SmartPtr<ContentEntry> track = stored(path.c_str(), u"Source", bpm);
        EXPECT_TRUE(deck().loadIntoDeck(deckIndex, track.get()));
        drain();
        FakePlayer& p = player(deckIndex);
        ContentEntryTrackCue loop;
        loop.setType(ContentEntryTrackCue::TypeLoop);
        loop.setStart(startMs);
        loop.setLength(lengthMs);
        p.setActiveCue(loop);
        p.loopEngaged = true;
        p.insideLoop = true;
        p.setReportedValue(bpm);
        return track;
    }
    // A click loop of `seconds` at 120 BPM as a WAV file, stored with its
    // tempo: what a slot loads from the collection.
    SmartPtr<ContentEntry> storedLoop(const char16_t* title, double seconds = 1.0)
    {
        const std::string path = files.path().string() + "/loop" + std::to_string(++written) + ".wav";
        EXPECT_TRUE(CuesTest::writeWav(path, *CuesTest::makeClickTrack(120.0, seconds, 0.0)));
        return stored(Hcy::GP::W(path).c_str(), title, 120.0f);
    }
    // Every job queued on the refresh thread so far has run.
    void drainRefresh()
    {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        deck().refreshThread().post([&done] { done.set_value(); });
        // Generous: under ThreadSanitizer on a loaded machine a queue of loads can
        // take several seconds; the job captures this frame, so never leave early.
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    // Passes until the condition holds (the commands' handlers run in them).
    bool passUntil(const std::function<bool()>& done)
    {
        return eventually([&] {
            pass();
            return done();
        });
    }
    TestSupport::TempDir files;
    int written = 0;
};

} // namespace MixerDeckLoadRig
