// The application's judgement of its decks: which channel a deck is, whether
// it is heard, which deck has the focus, and putting a deck's controls back.

#include "Base/App/SorvaneApp.h"

#include "Base/App/AppControls.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/MappedControlIds.h"

namespace {

using namespace EngineControl;

// Deck controls of the engine table that EngineControlIds.h does not name.
constexpr int32_t kDeckReverse = 109;
constexpr int32_t kDeckKey = 402; // adapter of the deck's "Key"
constexpr int32_t kFilter = 320;

// What a mixer reset puts back after the volume fader, in this order: key,
// equaliser bands and their kills, gain, filter, balance.
constexpr int32_t kMixerResets[] = {kDeckKey,      kEqLow,       kEqLowKill, kEqMid, kEqMidLow, kEqMidKill,
                                    kEqMidLowKill, kEqHigh,      kEqHighKill, kGain, kFilter,   kDeckBalance};

} // namespace

MixerDeckChannel* SorvaneApp::getDeckChannel(int32_t n)
{
    MixerDeckInterface* mixer = mixerDeck();
    if (!mixer) return nullptr;
    // The application's mixer deck is built from MixerDeckChannels only.
    MixerDeckChannelInterface* channel = mixer->channel(n);
    return channel ? channel->asDeckChannel() : nullptr;
}

int32_t SorvaneApp::getFocusDeck()
{
    const Control* focus = SorvaneEngine::getControls()->control(AppControls::kDeckFocusSelect);
    return focus ? focus->currentValue(0).toInt() : 0;
}

// Audio thread too: lookups and atomic reads only.
bool SorvaneApp::isDeckAudible(int32_t deck, bool considerMixer)
{
    MixerDeckChannel* channel = getDeckChannel(deck);
    if (!channel || !channel->queryActiveDeck()) return false;
    if (!channel->transport()->getControlFlag()) return false;
    if (getMixerMode() || !considerMixer) return true;
    const ControlManager& controls = *SorvaneEngine::getControls();
    const Control* fader = controls.control(kVolumeFader);
    if (fader && fader->currentValue(deck).toDouble() == 0.0) return false;
    const Control* crossfader = controls.control(kXFader);
    const double x = crossfader ? crossfader->currentValue(0).toDouble() : 0.5;
    // Decks A and B sit on the crossfader's two ends; C and D bypass it.
    if (deck == 0 && x >= 1.0) return false;
    if (deck == 1 && x <= 0.0) return false;
    return true;
}

void SorvaneApp::resetDeckControls(int32_t deck, bool resetTempo, bool resetMixer)
{
    MixerDeckChannel* channel = getDeckChannel(deck);
    if (!channel) return;
    ControlManager& controls = *SorvaneEngine::getControls();
    const auto reset = [&](int32_t id) {
        if (Control* c = controls.control(id)) c->resetToDefault(deck);
    };
    if (resetTempo) {
        // A deck following the master keeps the tempo the sync gave it.
        const std::optional<ControlValue> beatSync = channel->controlValue(MappedCommand::kDeckTempoSyncSlave);
        if (beatSync && beatSync->payload.i == 0) {
            reset(kTempoFader);
            reset(kDeckReverse);
        }
    }
    if (resetMixer) {
        // Cruise mode moves the volume faders itself.
        if (getCruiseMode() != 1)
            if (Control* fader = controls.control(kVolumeFader)) fader->setValue(deck, ControlValue::fromFloat(1.0f), true);
        for (int32_t id : kMixerResets) reset(id);
    }
}
