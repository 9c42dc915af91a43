#pragma once
// The application's controls on a real engine: a mixer deck built from the
// decks' parts (channels with stand-in players, an idle loop recorder), its
// channels' deferred unloads carried out on its load thread as the
// application does,
// started at 44100 Hz in 128-frame blocks without a device, with the
// application's rows registered before the mixer deck connects. The loop
// recorder is the program's unless the test gives another maker.

#include <memory>
#include <utility>
#include <vector>

#include "Base/App/AppControls.h"
#include "Base/App/AppMixerDeck.h"
#include "Base/Controls/Control.h"
#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"

namespace AppControlsTest {

struct Rig {
    explicit Rig(AppControls::Services services = {},
                 DeckChannelParts::LoopRecorderMaker recorders = DecksTest::Rig::idleRecorder())
        : parts(DecksTest::fakePlayers(), std::move(recorders)),
          engine(std::make_unique<MixerDeck>(parts)),
          app(engine, withUnloads(std::move(services)))
    {
        engine.settings = &settings;
        app.registerControls();
        deck().init();
        // The channels' deferred unloads go to the load thread, as in the
        // application.
        requests = std::make_unique<AppMixerDeck::ChannelRequests>(deck());
        audio = std::make_unique<SorvaneAudio>(&engine, std::make_unique<HostTest::NullHostInterface>(
                                                            &engine, HostTest::pumpedDevice(128)));
        engine.audio = audio.get();
        audio->sampleRateChanged(44100);
        // The first engine block and GUI tick run every handler once.
        enginePass();
        guiPass();
    }
    ~Rig()
    {
        deck().shutdown();
        engine.audio = nullptr;
        audio.reset();
    }
    AppControls::Services withUnloads(AppControls::Services services)
    {
        if (!services.unloadDeck)
            services.unloadDeck = [this](int32_t deck, bool force) {
                unloads.push_back({deck, force});
                return true;
            };
        return services;
    }

    MixerDeck& deck() { return engine.deck(); }
    ControlManager& controls() { return *engine.getControls(); }
    Control& control(int32_t id) { return *controls().control(id); }
    ControlValue value(int32_t id, int32_t channel = 0) { return control(id).currentValue(channel); }
    void set(int32_t id, int32_t channel, const ControlValue& v) { control(id).setValue(channel, v, true); }
    void setInt(int32_t id, int32_t channel, int32_t v) { set(id, channel, ControlValue::fromInt(v)); }
    void setFloat(int32_t id, int32_t channel, float v) { set(id, channel, ControlValue::fromFloat(v)); }
    // One GUI tick's dispatch pass.
    void guiPass() { controls().updateControls(ControlManager::kUIList); }
    // One engine block's control pass.
    void enginePass() { controls().updateControls(ControlManager::kAudioList); }

    DeckChannelParts parts;
    AudioSettings settings;
    MixerDeckTest::DeckEngine engine;
    std::vector<std::pair<int32_t, bool>> unloads;
    AppControls app;
    std::unique_ptr<AppMixerDeck::ChannelRequests> requests;
    std::unique_ptr<SorvaneAudio> audio;
};

} // namespace AppControlsTest
