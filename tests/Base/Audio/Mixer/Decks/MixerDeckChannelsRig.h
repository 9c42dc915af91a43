#pragma once
// A mixer deck inside the tests' engine, built from the decks' parts (the
// channels with stand-in players, an idle loop recorder unless asked for
// the program's), started at
// 44100 Hz in 128-frame blocks without a device, with the channels' deferred
// unloads carried out by its load thread.

#include <atomic>
#include <memory>

#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "tests/Base/Audio/Mixer/Decks/DecksTestSupport.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"

namespace DecksTest {

// The mixer deck of the tests' engine, built from the decks' parts (with the
// idle recorder unless given another maker; an empty one builds the
// program's).
struct Rig {
    static DeckChannelParts::LoopRecorderMaker idleRecorder()
    {
        return [] { return std::make_shared<MixerDeckTest::IdleLoopRecorder>(); };
    }
    explicit Rig(DeckChannelParts::LoopRecorderMaker recorders = idleRecorder())
        : parts(fakePlayers(), std::move(recorders)),
          engine(std::make_unique<MixerDeck>(parts))
    {
        engine.settings = &settings;
        MixerDeckTest::registerOtherOwnersControls(*engine.getControls());
        deck().init();
        audio = std::make_unique<SorvaneAudio>(&engine, std::make_unique<HostTest::NullHostInterface>(
                                                            &engine, HostTest::pumpedDevice(128)));
        engine.audio = audio.get();
        deck().setLoadRequestHandler(&unloads);
        audio->sampleRateChanged(44100);
        for (int32_t i = 0; i <= MixerDeck::kPreviewIndex; ++i) channel(i).setLoadThread(&deck().loadThread(), i);
        unloads.rig = this;
    }
    ~Rig()
    {
        deck().shutdown();
        engine.audio = nullptr;
        audio.reset();
    }
    MixerDeck& deck() { return engine.deck(); }
    MixerDeckChannel& channel(int32_t i) { return static_cast<MixerDeckChannel&>(*deck().getChannel(i)); }
    void block()
    {
        engine.getControls()->updateControls(ControlManager::kAudioList);
        for (int32_t i = 0; i < MixerDeck::kChannelCount; ++i) channel(i).update();
        deck().updateTransports();
        deck().processBlock();
    }

    // The mixer deck's load requests, as far as the channels' deferred
    // unloads go.
    struct Unloads : LoadRequestHandler {
        Rig* rig = nullptr;
        std::atomic<int> done{0};
        void executeLoadRequest(const LoadRequest& request) override
        {
            if (request.index >= 0 && request.index <= MixerDeck::kPreviewIndex &&
                rig->channel(request.index).executeUnloadRequest(request))
                done.fetch_add(1);
        }
    } unloads;

    DeckChannelParts parts;
    AudioSettings settings;
    MixerDeckTest::DeckEngine engine;
    std::unique_ptr<SorvaneAudio> audio;
};

} // namespace DecksTest
