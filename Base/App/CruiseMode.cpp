#include "Base/App/CruiseMode.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Base/App/AppControls.h"
#include "Base/App/SorvaneApp.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/Control.h"
#include "Base/GUI/Frame/BrowserTreeSelection.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"

using namespace EngineControl;

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// The browser tree's node kinds whose lists cruise mode plays.
constexpr int32_t kCruiseNodeKinds[] = {1, 14};
constexpr const char* kNoDeckPlaying = "IDS_NO_DECK_IS_PLAYING";
constexpr const char* kCannotCruiseOnNode = "IDS_CANNOT_APPLY_CRUISE_ON_SELECTED_NODE";
constexpr const char* kCrossfadeTimeKey = "Mixer.CrossfadeTime";

} // namespace

// One deck of the pair as the step sees it. The channel and the track deck
// hold the player for the whole run: the raw pointer is only used inside
// the step.
struct CruiseMode::Deck {
    int32_t index = -1;
    MixerDeckChannel* channel = nullptr;
    TrackPlayer* player = nullptr;
    // The track deck's load count, read before anything else of the deck:
    // what the step reads after it is at least as new.
    uint32_t loads = 0;

    // Audio thread: the pointers and the load count only.
    bool take(SorvaneApp& app, int32_t deck)
    {
        index = deck;
        channel = app.getDeckChannel(deck);
        if (!channel) return false;
        const std::shared_ptr<TrackDeck> trackDeck = channel->getTrackDeck();
        if (!trackDeck) return false;
        loads = trackDeck->loadSerial();
        player = trackDeck->getPlayer().get();
        return player != nullptr;
    }
    // An empty deck has nothing left.
    double remainingSeconds() const { return player->hasStream() ? player->getRemainingSeconds() : 0.0; }
    bool nearlyOver() const { return remainingSeconds() < kNearlyOverSeconds; }
};

namespace {

Control* controlOf(SorvaneApp& app, int32_t id) { return app.SorvaneEngine::getControls()->control(id); }

void setControl(SorvaneApp& app, int32_t id, int32_t channel, const ControlValue& v)
{
    if (Control* c = controlOf(app, id)) c->setValue(channel, v, true);
}

double controlValue(SorvaneApp& app, int32_t id, int32_t channel)
{
    const Control* c = controlOf(app, id);
    return c ? c->currentValue(channel).toDouble() : 0.0;
}

} // namespace

void CruiseMode::start(int32_t deck, float crossfadeSeconds)
{
    m_crossfadeSeconds.store(crossfadeSeconds, std::memory_order_relaxed);
    // A fade cut short when cruise mode last ended must not carry over.
    m_fade.store(NoFade, std::memory_order_relaxed);
    m_level.store(1.0f, std::memory_order_relaxed);
    m_deck.store(deck, std::memory_order_relaxed);
    for (std::atomic<int64_t>& asked : m_askedAt) asked.store(kNotAsked, std::memory_order_relaxed);
    m_state.store(StartPending, std::memory_order_relaxed);
}

void CruiseMode::askForNext(const Deck& deck, bool always)
{
    static_assert(kAskedDecks >= size_t(SorvaneEngine::kMaxDecks));
    if (deck.index < 0 || size_t(deck.index) >= kAskedDecks) return;
    // Loading, then nearly over, read after the load count: a load that
    // ended in between shows in them, never a count older than the deck.
    if (isLoading(deck.index)) return;
    if (!always && !deck.nearlyOver()) return;
    const int64_t loads = int64_t(deck.loads);
    if (m_askedAt[size_t(deck.index)].exchange(loads, std::memory_order_relaxed) == loads) return;
    setControl(m_app, kForcedLoadNext, deck.index, I(1));
}

bool CruiseMode::isOn() const { return m_app.getCruiseMode() == 1; }

bool CruiseMode::isLoading(int32_t deck) const
{
    const auto* mixer = dynamic_cast<const MixerDeck*>(m_app.mixerDeck());
    return mixer && mixer->isLoading(deck);
}

bool CruiseMode::awaitsTrack(int32_t deck) const
{
    if (isLoading(deck)) return false;
    MixerDeckChannel* channel = m_app.getDeckChannel(deck);
    const std::shared_ptr<TrackDeck> trackDeck = channel ? channel->getTrackDeck() : nullptr;
    const std::shared_ptr<TrackPlayer> player = trackDeck ? trackDeck->getPlayer() : nullptr;
    return !player || !player->hasStream();
}

void CruiseMode::onEngineBlock(int32_t rate, int32_t frames)
{
    if (!isOn() || rate <= 0) return;
    step(float(double(frames) * 1000.0 / double(rate)));
}

// Audio thread: control sets, atomics and the players' position queries.
void CruiseMode::step(float blockMs)
{
    const int32_t index = deck();
    if (index < 0) return;
    Deck current, other;
    if (!current.take(m_app, index) || !other.take(m_app, index ^ 1)) return;
    switch (state()) {
    case StartPending:
        if (!isLoading(index)) stepStart(current, other);
        break;
    case Running:
        if (!isLoading(index)) stepRunning(current, other, blockMs);
        break;
    case Switching: stepSwitch(current, other); break;
    default: break;
    }
}

void CruiseMode::stepStart(Deck& current, Deck& other)
{
    for (int32_t i = 0; i < m_app.deckCount(); ++i) setControl(m_app, kDeckPlay, i, I(i == current.index ? 1 : 0));
    // The partner must hold a track that is still to come.
    askForNext(other, m_app.isDeckAudible(other.index, true));
    setControl(m_app, kVolumeFader, current.index, F(1.0f));
    setControl(m_app, kVolumeFader, other.index, F(0.0f));
    m_level.store(1.0f, std::memory_order_relaxed);
    m_app.startAutoCrossfade(kCentreSeconds, kCentre);
    m_state.store(Running, std::memory_order_relaxed);
}

void CruiseMode::stepRunning(Deck& current, Deck& other, float blockMs)
{
    if (controlValue(m_app, kDeckPlay, current.index) == 0.0) {
        // The DJ stopped the current deck: cruise mode is over.
        setControl(m_app, AppControls::kCruiseMode, 0, I(0));
        return;
    }
    float level = this->level();
    float g = float(controlValue(m_app, kVolumeFader, current.index));
    float m = float(controlValue(m_app, kVolumeFader, other.index));
    if (fade() == NoFade) {
        // A hand on one fader moves the other to the complement.
        if (std::fabs(level - g) > kFaderDeadBand) {
            level = g;
            m = 1.0f - g;
            setControl(m_app, kVolumeFader, other.index, F(m));
        } else if (std::fabs(1.0f - level - m) > kFaderDeadBand) {
            level = 1.0f - m;
            g = 1.0f - m;
            setControl(m_app, kVolumeFader, current.index, F(g));
        }
        m_level.store(level, std::memory_order_relaxed);
    }
    if (g < kSilence) {
        m_state.store(Switching, std::memory_order_relaxed);
        return;
    }
    const bool otherPlays = controlValue(m_app, kDeckPlay, other.index) != 0.0;
    if (m > kSilence && !otherPlays) {
        setControl(m_app, kDeckPlay, other.index, I(1));
    } else if (m <= kSilence && otherPlays) {
        // Faded back out: it waits at its cue for its turn.
        setControl(m_app, kJumpToActiveCue, other.index, I(1));
        setControl(m_app, kDeckPlay, other.index, I(0));
    }
    askForNext(other, false);

    float fadeSeconds = std::max(crossfadeSeconds(), kMinimumFadeSeconds);
    const double remaining = current.remainingSeconds();
    const int32_t fading = fade();
    if (fading != NoFade) {
        if (fading == ForcedFade) fadeSeconds = kForcedFadeSeconds;
        // Never longer than what is left of the current track; a track at or
        // past its end has no time left to fade in.
        const double span = std::min(double(fadeSeconds), remaining);
        level = span > 0.0 ? level - float(double(blockMs) / (span * 1000.0)) : 0.0f;
        const bool ended = level <= kFaderDeadBand;
        if (ended) level = 0.0f;
        m_level.store(level, std::memory_order_relaxed);
        setControl(m_app, kVolumeFader, current.index, F(std::min(1.0f, 2.0f * level)));
        setControl(m_app, kVolumeFader, other.index, F(std::min(1.0f, 2.0f * (1.0f - level))));
        if (ended) m_fade.store(NoFade, std::memory_order_relaxed);
    } else {
        // A next track shorter than the fade would end inside it: the
        // change-over then takes the shortest fade.
        const double lead = fadeSeconds > other.remainingSeconds() ? kMinimumFadeSeconds : fadeSeconds;
        if (lead >= remaining) m_fade.store(TimedFade, std::memory_order_relaxed);
    }
}

void CruiseMode::stepSwitch(Deck& current, Deck& other)
{
    setControl(m_app, kDeckPlay, current.index, I(0));
    askForNext(current, true);
    setControl(m_app, kVolumeFader, other.index, F(1.0f));
    setControl(m_app, kVolumeFader, current.index, F(0.0f));
    m_deck.store(other.index, std::memory_order_relaxed);
    m_level.store(1.0f, std::memory_order_relaxed);
    setControl(m_app, AppControls::kDeckFocusSelect, 0, I(other.index));
    m_fade.store(NoFade, std::memory_order_relaxed);
    m_state.store(Running, std::memory_order_relaxed);
}

void CruiseMode::fadeOutCuePassed(int32_t deck)
{
    if (isOn() && deck == this->deck() && state() == Running) m_fade.store(TimedFade, std::memory_order_relaxed);
}

void CruiseMode::onLoadNext(int32_t deck, const std::function<bool(int32_t)>& loadNext)
{
    if (isOn()) {
        if (deck == this->deck()) {
            // The DJ wants the next track now: fade over to it.
            m_fade.store(ForcedFade, std::memory_order_relaxed);
            return;
        }
        if (isLoading(deck)) return;
        // The end of the list ends cruise mode.
        if (!loadNext(deck)) setControl(m_app, AppControls::kCruiseMode, 0, I(0));
        return;
    }
    if (!isLoading(deck)) loadNext(deck);
}

void CruiseMode::onLoadPrev(int32_t deck, const std::function<bool(int32_t)>& loadPrevious)
{
    if (isOn() && deck == this->deck()) return;
    if (isLoading(deck)) return;
    loadPrevious(deck);
}

// ---- the application's side ----

void SorvaneApp::setCruiseMode(int32_t mode)
{
    const int32_t current = getCruiseMode();
    if (mode == current) {
        SorvaneEngine::setCruiseMode(mode);
        return;
    }
    if (current == 1) {
        // Cruise mode ends: every deck is heard again.
        for (int32_t i = 0; i < deckCount(); ++i) setControl(*this, kVolumeFader, i, F(1.0f));
        m_cruise->end();
        SorvaneEngine::setCruiseMode(mode);
        return;
    }
    if (mode != 1) {
        SorvaneEngine::setCruiseMode(mode);
        return;
    }
    const auto refuse = [this](const char* reason) {
        writeLog(kLogWarning, StringTable::lookup(reason));
        setControl(*this, AppControls::kCruiseMode, 0, I(0));
    };
    if (const std::optional<int32_t> kind = selectedBrowserTreeNodeKind()) {
        if (std::find(std::begin(kCruiseNodeKinds), std::end(kCruiseNodeKinds), *kind) == std::end(kCruiseNodeKinds)) {
            refuse(kCannotCruiseOnNode);
            return;
        }
    }
    int32_t deck = getFocusDeck();
    if (!isDeckAudible(deck, true)) {
        deck = -1;
        for (int32_t i = 0; i < deckCount() && deck < 0; ++i)
            if (isDeckAudible(i, true)) deck = i;
    }
    if (deck < 0) {
        refuse(kNoDeckPlaying);
        return;
    }
    float crossfadeSeconds = 3.0f;
    SettingValue time;
    if (const SettingsStore* settings = getSettings(); settings && settings->getValue(kCrossfadeTimeKey, time))
        crossfadeSeconds = time.floatValue();
    m_cruise->start(deck, crossfadeSeconds);
    SorvaneEngine::setCruiseMode(1);
}

int32_t SorvaneApp::getCruiseDeck() const { return m_cruise->deck(); }

void SorvaneApp::onLoadNext(int32_t deck, const ControlValue&)
{
    m_cruise->onLoadNext(deck, [this](int32_t d) { return loadNextEntry(d); });
}

void SorvaneApp::onLoadPrev(int32_t deck, const ControlValue&)
{
    m_cruise->onLoadPrev(deck, [this](int32_t d) { return loadPreviousEntry(d); });
}

void SorvaneApp::bindLoadCommands()
{
    ControlManager& controls = *SorvaneEngine::getControls();
    // The mixer deck's "Load Next Track" (a controller's, or a track's end
    // with auto-load) arrives as "Forced Load Next" of the deck.
    for (int32_t id : {kLoadNextControl, kForcedLoadNext})
        if (Control* c = controls.control(id))
            c->setCallback([this](int32_t deck, const ControlValue& v) { onLoadNext(deck, v); });
    if (Control* c = controls.control(kLoadPrevControl))
        c->setCallback([this](int32_t deck, const ControlValue& v) { onLoadPrev(deck, v); });
}
