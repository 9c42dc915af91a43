#pragma once
// The engine object's tests: a mixer deck of channels that carry a real
// Transport on an internal transport control, owners of the mapped commands
// behind the engine table's adapters, the controls of other owners the
// engine reads and writes, and an engine whose application steps the tests
// watch.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/EngineControlTable.h"
#include "Base/Audio/Mixer/MasterClock.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Audio/Mixer/SorvaneEngineCallback.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Audio/Mixer/TransportControl.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"

namespace EngineTest {

using namespace EngineControl;

// Owners of the mapped commands behind the table's adapters, as the mixer
// deck and the application bind them: a track deck (map 0) and a mixer
// channel (map 1) per deck, the preview player (map 2), the sample slots
// (map 3) and the global owner (map 4), each connected to every command that
// an adapter on its map shows.
struct CommandOwners {
    explicit CommandOwners(ControlManager& controls)
    {
        auto own = [&](int32_t map, uint32_t channel, const char16_t* name) {
            auto owner = std::make_unique<Controllable>(name, u"Test", nullptr);
            owner->setManager(&controls);
            for (const EngineControlTable::Row& row : EngineControlTable::kRows)
                if (row.registration == EngineControlTable::Registration::Adapter && row.channelMap == map)
                    owner->connect(row.commandKey, 1);
            controls.bindChannel(map, channel, owner.get());
            owners.push_back(std::move(owner));
        };
        const char16_t* decks[] = {u"A", u"B", u"C", u"D"};
        for (uint32_t d = 0; d < 4; ++d) {
            own(0, d, decks[d]);
            own(1, d, decks[d]);
        }
        own(2, 0, u"Preview");
        for (uint32_t slot = 0; slot < 16; ++slot) own(3, slot, u"Slot");
        own(4, 0, u"Global");
    }
    // The owner bound to a map's channel.
    Controllable* at(ControlManager& controls, int32_t map, uint32_t channel) const
    {
        return controls.controllableForChannel(map, channel);
    }
    std::vector<std::unique_ptr<Controllable>> owners;
};

// A channel with a real transport on an internal control (its tone stays
// silent for the engine tests).
using FakeChannel = MixerDeckTest::ToneChannel;

class FakeMixerDeck : public MixerDeckInterface {
public:
    FakeMixerDeck()
    {
        for (auto& c : channels) c = std::make_unique<FakeChannel>();
    }
    void setMasterClock(MasterClock* c) override
    {
        clock = c;
        // Every element follows the clock until one leads.
        for (auto& ch : channels) ch->transportRef.setMaster(c);
    }
    void addSink(MixerDeckSink* s) override { sinks.push_back(s); }
    void removeSink(MixerDeckSink* s) override { std::erase(sinks, s); }
    int32_t clickCount() const override { return clicks; }
    void setClickCount(int32_t n) override { clicks = n; }
    void start(IAppBaseEngine* e, int32_t n) override
    {
        startedWith.push_back(n);
        engine = e;
        clicks = n;
    }
    void switchRouting(bool external) override { routing.push_back(external); }
    void stopThreads() override { ++threadStops; }
    MixerDeckChannelInterface* channel(int32_t index) override
    {
        if (index < 0 || index >= int32_t(channels.size()) || !present[size_t(index)]) return nullptr;
        return channels[size_t(index)].get();
    }
    float trackGainForDeck(int32_t deck) override { return deck >= 0 && deck < 4 ? trackGain[size_t(deck)] : 1.0f; }
    void updateTransports() override { ++transportUpdates; }
    void refreshElements(bool force) override { forcedRefreshes += force ? 1 : 0; }
    bool isAnyDeckLoading() const override { return deckLoading; }
    bool processBlock(int32_t, double) override
    {
        ++blocks;
        if (onBlock) onBlock();
        return true;
    }

    AudioWavePair& recordBufferOutput() override { return record; }

    FakeChannel& deck(int32_t i) { return *channels[size_t(i)]; }

    std::array<std::unique_ptr<FakeChannel>, 5> channels;
    std::array<bool, 5> present{true, true, true, true, true};
    std::array<float, 4> trackGain{1.0f, 1.0f, 1.0f, 1.0f};
    std::unique_ptr<CommandOwners> owners;
    MasterClock* clock = nullptr;
    IAppBaseEngine* engine = nullptr;
    std::vector<MixerDeckSink*> sinks;
    std::vector<int32_t> startedWith;
    std::vector<bool> routing;
    int32_t clicks = 0;
    int threadStops = 0;
    uint64_t transportUpdates = 0;
    uint64_t blocks = 0;
    int forcedRefreshes = 0;
    bool deckLoading = false;
    std::function<void()> onBlock;
    AudioWavePair record;
};

// The engine inside an application that watches the engine's calls back.
class TestEngine : public SorvaneEngine {
public:
    explicit TestEngine(std::unique_ptr<FakeMixerDeck> deck) : SorvaneEngine(std::move(deck)) {}

    FakeMixerDeck& deck() { return *static_cast<FakeMixerDeck*>(mixerDeck()); }

    void engineBlockHook(float ms) override
    {
        ++hooks;
        lastHookMs = ms;
        if (onHook) onHook();
    }
    void updatePhase(float ms) override
    {
        ++phases;
        if (onPhase) onPhase();
        SorvaneEngine::updatePhase(ms);
    }
    float getPlayedTimeThreshold() override { return threshold; }
    bool loadTrackChecked(int32_t d, const SmartPtr<ContentEntry>& entry, int32_t flag) override
    {
        loads.push_back({d, entry.get(), flag});
        return true;
    }
    SorvaneAudio* getAudio() override { return audio; }
    AudioSettings* getAudioSettings() override { return settings; }

    struct Load {
        int32_t deck;
        ContentEntry* entry;
        int32_t flag;
    };
    uint64_t hooks = 0;
    uint64_t phases = 0;
    float lastHookMs = 0.0f;
    float threshold = 10.0f;
    std::vector<Load> loads;
    SorvaneAudio* audio = nullptr;
    AudioSettings* settings = nullptr;
    std::function<void()> onHook;
    std::function<void()> onPhase;
};

inline ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
inline ControlValue F(float v) { return ControlValue::fromFloat(v); }

// What the engine's tests need beside the table the engine registers: the
// command owners (kept by the fake mixer deck, so they go before the
// controls) and the controls of other owners the engine reads and writes.
inline void registerEngineControls(SorvaneEngine& engine)
{
    ControlManager& c = *engine.getControls();
    if (auto* deck = dynamic_cast<FakeMixerDeck*>(engine.mixerDeck())) deck->owners = std::make_unique<CommandOwners>(c);
    const int E = ControlManager::kAudioList;
    const int G = ControlManager::kUIList;
    // Other owners' controls.
    c.addControl(E, u"Auto X-Fade", kAutoXFade, 1, 3, I(0), I(2), I(0));
    c.addControl(E, u"Jog Touch", kJogTouch, 4, 2, I(0), I(1), I(0));
    c.addControl(E, u"X-Fader Assign Left", kXFaderAssignLeft, 4, 2, I(0), I(1), I(0));
    c.addControl(E, u"X-Fader Assign Right", kXFaderAssignRight, 4, 2, I(0), I(1), I(0));
    c.addControl(G, u"Track Playtime reached threshold", kTrackPlaytimeReachedThreshold, 4, 0, I(0), I(1), I(0));
    c.addControl(E, u"Playback Mode Int/Rel/Abs", kPlaybackMode, 4, 6, I(0), I(2), I(2));
    c.addControl(E, u"Assign Deck to Scratch Control", kAssignDeckToScratchControl, 4, 6, I(0), I(3), I(0));
    for (int32_t deck = 0; deck < 4; ++deck) c.control(kAssignDeckToScratchControl)->setValue(deck, I(deck), false);
    c.prepareUpdateLists();
}

inline float fval(SorvaneEngine& e, int32_t id, int32_t ch = 0)
{
    return float(e.getControls()->control(id)->currentValue(ch).toDouble());
}
inline int32_t ival(SorvaneEngine& e, int32_t id, int32_t ch = 0)
{
    return e.getControls()->control(id)->currentValue(ch).toInt();
}
inline void setc(SorvaneEngine& e, int32_t id, int32_t ch, const ControlValue& v)
{
    e.getControls()->control(id)->setValue(ch, v, true);
}

// An engine with the fake mixer deck and the controls, decks silent.
struct EngineFixture {
    EngineFixture() : engine(std::make_unique<FakeMixerDeck>())
    {
        registerEngineControls(engine);
        for (int32_t d = 0; d < 4; ++d) engine.deck().deck(d).control.setRunning(false);
    }
    FakeChannel& deck(int32_t d) { return engine.deck().deck(d); }
    void blocks(int n, double ms = 2.9024943310657596)
    {
        for (int i = 0; i < n; ++i) engine.updateBlock(128, ms);
    }
    TestEngine engine;
};

} // namespace EngineTest
