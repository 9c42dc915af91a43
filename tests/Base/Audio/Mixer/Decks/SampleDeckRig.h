#pragma once
// One deck channel showing its sample deck, outside a mixer: the channel's
// controls and its decks' registered on a control set with the engine
// controls a slot reads ("Auto Gain", "Master Tempo"), driven block by
// block as the mixer drives it (the control pass, the transports, each
// slot's block, meters and after-block step). The mixer deck's slot
// commands are plain values here, so that what a slot asks of the mixer
// can be read back. Samples come from a collection this thread owns (loads
// and saves commit at once), as WAV files written here.

#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/Decks/SampleDeck.h"
#include "Base/Audio/Mixer/Decks/UnifiedMacroLayer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "libs/gp/FileType.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"
#include "tests/Base/Audio/Mixer/Decks/DecksTestSupport.h"
#include "tests/Base/Audio/Mixer/Decks/SampleSlotRig.h"
#include "tests/support/TempDir.h"

namespace SampleDeckTest {

using namespace DecksTest;
using namespace MappedCommand;

constexpr uint32_t kBlock = 128;

// The commands the mixer deck binds on every slot (connectSamplePlayer).
constexpr int32_t kMixerCommands[] = {kDeckLoadFromList, kDeckUnload, kSampleSlotLoadFromDeck,
                                      kSampleSlotLoadFromDefaultDeck, kSampleSlotLoadFromLoopRecorder,
                                      kSampleSlotLoadFromSlot, kSampleSlotExport};

// What the slots reach of the engine: its collection and controls.
struct SlotEngine : IAppBaseEngine {
    ControlManager* getControls() override { return controls; }
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return collection; }
    ControlManager* controls = nullptr;
    SmartPtr<ContentCollectionMgr> collection;
};

struct SampleDeckRig {
    explicit SampleDeckRig(int32_t slots = SampleDeck::kSlots, bool show = true)
        : channel(u"Channel A", fakePlayers())
    {
        Hcy::GP::registerStandardFileTypes();
        LocationRegistry::instance().init();
        collection = ContentCollectionMgr::create(nullptr, true);
        deck = std::make_shared<SampleDeck>(u"Channel A", slots, &channel, &channel);
        channel.setSampleDeck(deck);
        ControlManager& c = controls.manager;
        c.addControl(ControlManager::kAudioList, u"Auto Gain", EngineControl::kAutoGain, 1, 2, I(0), I(1), I(1));
        c.addControl(ControlManager::kAudioList, u"Master Tempo", EngineControl::kMasterTempo, 1, 4,
                     ControlValue::fromFloat(40.0f), ControlValue::fromFloat(300.0f), ControlValue::fromFloat(120.0f));
        EXPECT_TRUE(channel.registerControls(&c));
        engine.controls = &c;
        engine.collection = collection;
        for (int32_t i = 0; i < deck->slotCount(); ++i) {
            SamplePlayer& s = slot(i);
            s.setEngine(&engine);
            for (int32_t id : kMixerCommands)
                EXPECT_TRUE(s.connect(id,
                                      [this, i, id](MappedControlValue& v) {
                                          // As the mixer deck's handlers: -1 or 0 asks nothing.
                                          if (v.currentValue() != v.mappedControl().defaultValue()) ++m_asked[{i, id}];
                                      }))
                    << id;
            s.setFormat(kBlock, 44100);
        }
        channel.setFormat(kBlock, 44100);
        controls.prepare();
        // Every command's default reaches its handler first.
        controls.pass();
        controls.pass();
        if (show) {
            channel.setDeckType(MixerDeckChannel::SampleDeckType);
            pass();
        }
    }
    ~SampleDeckRig()
    {
        for (int32_t i = 0; i < deck->slotCount(); ++i) slot(i).unload();
        collection->clear(false);
    }

    SamplePlayer& slot(int32_t i) { return *deck->getSlot(i); }
    void pass()
    {
        controls.pass();
        controls.pass();
    }
    // One engine block.
    void block()
    {
        controls.pass();
        channel.update();
        for (int32_t i = 0; i < deck->slotCount(); ++i) {
            SamplePlayer& s = slot(i);
            s.takePendingTargets();
            if (s.isProcessEnabled()) s.processBlock();
            s.updateMeters(1.0f, false);
            s.advanceRamps(kBlock);
        }
        for (int32_t i = 0; i < deck->slotCount(); ++i) slot(i).afterRender();
        channel.processBlock();
        if (++blocks % 8 == 0) deck->refresh(20);
    }
    void run(int n)
    {
        for (int i = 0; i < n; ++i) block();
    }
    // Decode-ahead after a load.
    void fill()
    {
        for (int i = 0; i < 8; ++i) deck->refresh(250);
    }
    void set(int32_t slotIndex, int32_t id, const ControlValue& v)
    {
        slot(slotIndex).setControlValue(id, v);
        pass();
    }
    ControlValue value(int32_t slotIndex, int32_t id) { return valueOf(slot(slotIndex), id); }
    // How often the slot asked the mixer deck for that command.
    int asked(int32_t slotIndex, int32_t id) const
    {
        auto it = m_asked.find({slotIndex, id});
        return it == m_asked.end() ? 0 : it->second;
    }
    void setEngine(int32_t id, const ControlValue& v) { controls.manager.control(id)->setValue(0, v, true); }

    // A click track of `seconds` at `bpm` as a WAV file, stored in the
    // collection (with that tempo unless `storeTempo` is 0); the live entry.
    SmartPtr<ContentEntryTrack> stored(double seconds, float storeTempo = 120.0f, double bpm = 120.0,
                                       const char* title = "Loop", const char* artist = "Artist")
    {
        const std::string path = files.path().string() + "/track" + std::to_string(++written) + ".wav";
        return storedAt(path, path, seconds, storeTempo, bpm, title, artist);
    }
    // The same, written at `writeTo` and entered as `seen` (the file as the
    // program sees it through a mount of the test's own).
    SmartPtr<ContentEntryTrack> storedAt(const std::string& writeTo, const std::string& seen, double seconds,
                                         float storeTempo = 120.0f, double bpm = 120.0, const char* title = "Loop",
                                         const char* artist = "Artist")
    {
        EXPECT_TRUE(CuesTest::writeWav(writeTo, *CuesTest::makeClickTrack(bpm, seconds, 0.0)));
        const Hcy::GP::FileName path(Hcy::GP::W(seen));
        SmartPtr<ContentEntry> made;
        createContentEntryOfKind(made, nullptr, ContentEntryTypeTrack, collection->getCollection(), path);
        SmartPtr<ContentEntryTrack> track = made->asTrack();
        track->setLocation(path, Hcy::GP::String());
        track->setTitle(Hcy::GP::W(title));
        track->setArtist(Hcy::GP::W(artist));
        if (storeTempo > 0.0f) track->setAttr24Float(storeTempo);
        EXPECT_TRUE(collection->commitChange(made, 0));
        return entry(track->getLocationId());
    }
    SmartPtr<ContentEntryTrack> entry(uint32_t id)
    {
        SmartPtr<ContentEntry> e = collection->lookupEntry(id);
        return e ? e->asTrack() : nullptr;
    }
    // The deck's load, as the channel hands it on (null key: the first
    // empty slot).
    bool load(const SmartPtr<ContentEntryTrack>& track, int32_t slotIndex = -1)
    {
        const MediaReference reference(SmartPtr<ContentEntry>(track.get()));
        Controllable* key = slotIndex >= 0 ? static_cast<Controllable*>(&slot(slotIndex)) : nullptr;
        const bool ok = channel.loadTrack(reference, key);
        fill();
        return ok;
    }

    TestSupport::TempDir files;
    int written = 0;
    SmartPtr<ContentCollectionMgr> collection;
    SlotEngine engine;
    Controls controls;
    UnifiedMacroLayer channel;
    std::shared_ptr<SampleDeck> deck;
    int blocks = 0;
    std::map<std::pair<int32_t, int32_t>, int> m_asked;
};

} // namespace SampleDeckTest
