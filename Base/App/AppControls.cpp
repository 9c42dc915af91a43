/*
 * Registers the application's controls on the engine's control manager and implements the
 * reactions that belong to no single component: focus, clock and taps, crossfading, deck commands,
 * channel swapping and timecode. registerControls must run first; it walks the control table,
 * attaches the callback handlerFor picks for each id, then adds links, labels and starting values.
 * From then on a control change enters through its callback, and the handlers mostly answer by
 * writing other controls, whose own handlers carry the effect further. The Services functions are
 * optional, and handlers check for them before use.
 */
#include "Base/App/AppControls.h"

#include "Base/App/SorvaneMidi.h"

#include <string>
#include <utility>
#include <vector>

#include "Base/App/AppControlTable.h"
#include "Base/App/ControlLinks.h"
#include "Base/App/LoadLoopPlay.h"
#include "Base/App/LoopRecorderControls.h"
#include "Base/App/RecorderControls.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Mixer/Multicore.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAdapter.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Utils/GlobalConfig.h"

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// Lives outside the class so that showSliderValues can answer from it alone; onShowSliderValues is
// the writer. Relaxed ordering is enough because no other data is published along with the flag.
std::atomic<bool> g_showSliderValues{false};

// "Deck A", "Deck B", ... with the prefix given.
Hcy::GP::String lettered(const char16_t* prefix, int32_t index)
{
    Hcy::GP::String text(prefix);
    text += char16_t(u'A' + index);
    return text;
}

// A null control is skipped, so setLabelsAndFlags can pass lookups straight in without testing
// each one.
void setLabels(Control* control, std::initializer_list<std::pair<int32_t, const char16_t*>> labels)
{
    if (!control) return;
    for (const auto& [key, text] : labels) control->setLabel(key, text);
}

// The names go in before refreshDependents, so that whatever depends on the control is refreshed
// with the new names in place.
void setChannelNames(Control* control, const std::vector<Hcy::GP::String>& names)
{
    if (!control) return;
    control->setChannelNames(names);
    control->refreshDependents();
}

} // namespace

// getControls() is dereferenced without a test, so the engine must already have its control
// manager. Nothing is registered here. The callbacks made later capture this object, which
// therefore has to outlive their use by the manager.
AppControls::AppControls(SorvaneEngine& engine, Services services)
    : m_engine(engine), m_controls(*engine.getControls()), m_services(std::move(services))
{
}

bool AppControls::showSliderValues()
{
    return g_showSliderValues.load(std::memory_order_relaxed);
}

// ---- registration ----------------------------------------------------------------------

void AppControls::registerControls()
{
    using namespace AppControlTable;
    // The sample-slot rows from "Deck Play" to "Tempo Bend": mappings of
    // these address the first channel, not the focused deck.
    bool inSlotRows = false;
    for (const Row& row : kRows) {
        const uint32_t channels = channelCount(row.channels);
        Control* c = nullptr;
        switch (row.registration) {
        case Registration::Full:
        case Registration::ByKind:
            // An id without a handler yields an empty callback, and the control is still
            // registered so that its value can be read, written and mapped.
            c = registerRow(m_controls, row, handlerFor(row.id));
            break;
        case Registration::Adapter:
            c = m_controls.addControlAdapter(row.id, channels, row.commandKey, row.group);
            // Installed right after the adapter is registered.
            if (c && row.id == kSetToMaster)
                c->setCallback([this](int32_t ch, const ControlValue& v) { onSetToMaster(ch, v); });
            break;
        case Registration::Recorder:
            // The recorder controls register their three rows at once, here.
            if (m_services.recorder) {
                // Only the Audio Recorder On row triggers the registration of all three; the other
                // two recorder rows pass through without doing anything, since registering again
                // would ask for ids already taken.
                if (row.id == RecorderControls::kAudioRecorderOn) m_services.recorder->registerControls(m_controls);
            } else {
                // Without a recorder service the three ids still exist as plain controls with no
                // handler, so lookups by id keep working.
                m_controls.addControlByKind(row.list, row.name, row.id, channels, row.kind);
            }
            break;
        }
        // The opening test stands before the flag is used and the closing test after it, so ids
        // 241 and 274 both count as inside. Rows with one channel per sample deck that lie between
        // them, such as 242, 255 and 256, are covered as well; 2001 is the one exception.
        if (row.id == 241) inSlotRows = true;
        if (c && inSlotRows && row.id != 2001) c->setMultiChannel(false);
        if (row.id == 274) inSlotRows = false;
    }
    // After the microphone rows: the sequence command, then the links that
    // order the control lists.
    LoadLoopPlay::registerCommand(m_controls);
    ControlLinks::declare(m_controls);
    // The mixer deck's state controls that no table row lists.
    LoopRecorderControls::registerDeckStateControls(m_controls, m_engine.mixerDeck());
    // Labels, exclusions and starting values look controls up by id and quietly skip missing ones,
    // so these steps have to follow all registrations.
    setLabelsAndFlags();
    restrictScratchInputs();
    setInitialCrossfaderAssignment();
    m_controls.prepareUpdateLists();
}

// Picks the callback in three stages: the cases handled by this class, then the group controls of
// a concrete MixerDeck, then whatever the mixer deck offers through tableHandler. An id claimed by
// an earlier stage never reaches a later one, so adding a case here takes the control away from
// the mixer deck.
ControlManager::ChangeCallback AppControls::handlerFor(int32_t id)
{
    using CB = ControlManager::ChangeCallback;
    switch (id) {
    case kDeckFocusSelect: return [this](int32_t, const ControlValue& v) { onDeckFocusSelect(v); };
    case kMasterTempoClockSend: return [this](int32_t, const ControlValue& v) { onMidiClockSend(v); };
    case kMasterTempoClockSyncMidi: return [this](int32_t, const ControlValue&) { onMidiClockSync(); };
    case kMasterTempoBeatTap: return [this](int32_t, const ControlValue&) { onMasterTempoBeatTap(); };
    case kBeatTapIdleTimer: return [this](int32_t, const ControlValue& v) { onBeatTapIdleTimer(v); };
    case kPitchBendUp: return [this](int32_t, const ControlValue& v) { onMasterTempoBend(v, true); };
    case kPitchBendDown: return [this](int32_t, const ControlValue& v) { onMasterTempoBend(v, false); };
    case kAutoXFadeLeft: return [this](int32_t, const ControlValue&) { onAutoCrossfade(0.0f); };
    case kAutoXFadeRight: return [this](int32_t, const ControlValue&) { onAutoCrossfade(1.0f); };
    case kUnload: return [this](int32_t ch, const ControlValue&) { onUnload(ch); };
    case kPreviewUnload: return [this](int32_t, const ControlValue&) { onPreviewUnload(); };
    case kDeckJumpToStart: return [this](int32_t ch, const ControlValue&) { onDeckJumpToStart(ch); };
    case kDuplicateDeckA:
    case kDuplicateDeckA + 1:
    case kDuplicateDeckA + 2:
    case kDuplicateDeckA + 3:
        // The source is worked out once, when the callback is made: the ids run in deck order, so
        // the one for Deck C gives 2. The channel that arrives later is the deck that receives the
        // copy.
        return [this, source = id - kDuplicateDeckA](int32_t ch, const ControlValue&) {
            onDuplicateDeckSource(ch, source);
        };
    case kDeckPhaseAdjust: return [this](int32_t ch, const ControlValue& v) { onDeckPhaseAdjust(ch, v); };
    case kBpmDouble: return [this](int32_t ch, const ControlValue&) { onBpmScale(ch, true); };
    case kBpmHalve: return [this](int32_t ch, const ControlValue&) { onBpmScale(ch, false); };
    case kToggleLastFocus: return [this](int32_t, const ControlValue&) { onToggleLastFocus(); };
    case kShowSliderValues: return [this](int32_t, const ControlValue& v) { onShowSliderValues(v); };
    case EngineControl::kXFaderAssignLeft:
        return [this](int32_t ch, const ControlValue& v) { onCrossfaderAssign(ch, v, true); };
    case EngineControl::kXFaderAssignRight:
        return [this](int32_t ch, const ControlValue& v) { onCrossfaderAssign(ch, v, false); };
    case kMulticoreSupport: return [this](int32_t, const ControlValue& v) { switchMultiCore(v); };
    case kOptimizedProcessing: return [this](int32_t, const ControlValue& v) { onOptimizedProcessing(v); };
    case kSwapChannels: return [this](int32_t ch, const ControlValue& v) { onSwapChannels(ch, v); };
    case kResetTempoOffset: return [this](int32_t ch, const ControlValue&) { onResetTempoOffset(ch); };
    case EngineControl::kScratchMonitorTimecodeOk:
        return [this](int32_t ch, const ControlValue& v) { onTimecodeSignal(ch, v); };
    case kCruiseMode: return [this](int32_t, const ControlValue& v) { onCruiseModeControl(v); };
    case kSaveCollection:
        // Tested at registration and not at each press, so the service has to be present before
        // registerControls runs.
        if (!m_services.storeCollection) return CB{};
        return [this](int32_t, const ControlValue&) { m_services.storeCollection(); };
    default: break;
    }
    MixerDeckInterface* deck = m_engine.mixerDeck();
    if (!deck) return CB{};
    // The sample decks' group play and trigger (engine list).
    if (auto* mixer = dynamic_cast<MixerDeck*>(deck)) {
        // The callback keeps a plain pointer to the mixer, so the mixer deck must live as long as
        // these two controls can fire.
        if (id == EngineControl::kGroupPlay)
            return [mixer](int32_t ch, const ControlValue& v) { mixer->onGroupPlay(ch, v); };
        if (id == EngineControl::kGroupTrigger)
            return [mixer](int32_t ch, const ControlValue& v) { mixer->onGroupTrigger(ch, v); };
    }
    // The other rows whose behaviour is the mixer deck's: input select, beat
    // tick, the loop recorder and the microphone gain.
    return CB(deck->tableHandler(id));
}

void AppControls::setLabelsAndFlags()
{
    const GlobalConfig& config = GlobalConfig::instance();
    const int32_t decks = config.deckCount();

    // Sample slots: "Sample Deck d Slot s", deck by deck.
    std::vector<Hcy::GP::String> slotNames;
    // The inner loop runs over the slots, which matches the channel numbering. With four slots per
    // deck, channel 5 is slot 5 % 4 = 1 of deck 5 / 4 = 1, counted from zero, and gets the name
    // "Sample Deck 2 Slot 2".
    for (int32_t d = 1; d <= config.sampleDeckCount(); ++d)
        for (int32_t s = 1; s <= config.slotsPerSampleDeck(); ++s)
            slotNames.push_back(Hcy::GP::toWideString("Sample Deck " + std::to_string(d) + " Slot " + std::to_string(s)));
    for (int32_t id : {241, 246, 248, 244, 245, 247, 252, 251, 249, 250, 254, 257, 236, 259, 260, 261, 262, 263, 264,
                       265, 266, 267, 268, 2000, 269, 239, 238, 258, 274})
        setChannelNames(control(id), slotNames);
    setLabels(control(274), {{-1, u"Down"}, {0, u"---"}, {1, u"Up"}});
    setLabels(control(245), {{-1, u"-"}, {0, u"Deck A"}, {1, u"Deck B"}, {2, u"Deck C"}, {3, u"Deck D"}});
    std::vector<Hcy::GP::String> sampleDeckNames;
    for (int32_t i = 0; i < config.sampleDeckCount(); ++i) sampleDeckNames.push_back(lettered(u"Sample Deck ", i));
    for (int32_t id : {242, 255, 256}) setChannelNames(control(id), sampleDeckNames);
    for (int32_t id : {242, 265}) setLabels(control(id), {{0, u"One-Shot"}, {1, u"Looped"}});
    setLabels(control(247), {{0, u"Empty"}, {1, u"Loaded"}, {2, u"Playing"}});
    // Every set of the per-deck play mode notifies, also an unchanged one.
    if (Control* c = control(242)) c->setForce(true);
    // A quiet controller lets the slot's tempo bend go back.
    if (Control* c = control(274)) c->setReleaseFlag(true);

    // Loop recorder.
    setLabels(control(285), {{0, u"Main"}, {1, u"Cue"}, {2, u"Ext"}, {3, u"Aux"}});
    // The control holds an index and not the size shown: the value 2 reads as "16".
    setLabels(control(281), {{0, u"4"}, {1, u"8"}, {2, u"16"}, {3, u"32"}});
    setLabels(control(EngineControl::kLoopRecorderState),
              {{0, u"Empty"}, {1, u"Stopped"}, {2, u"Playing"}, {3, u"Initial Recording"}, {4, u"Overdub Recording"}});
    setLabels(control(EngineControl::kLoopRecorderUndoState), {{0, u"Empty"}, {1, u"Undo"}, {2, u"Redo"}});

    // Timecode.
    setLabels(control(EngineControl::kPlaybackMode), {{2, u"Internal Mode"}, {1, u"Relative Mode"}, {0, u"Absolute Mode"}});
    setLabels(control(EngineControl::kAssignDeckToScratchControl),
              {{-1, u"No Input"}, {0, u"Input Channel A"}, {1, u"Input Channel B"}, {2, u"Input Channel C"},
               {3, u"Input Channel D"}});

    // Focus.
    std::vector<Hcy::GP::String> deckNames;
    for (int32_t i = 0; i < decks; ++i) deckNames.push_back(lettered(u"Deck ", i));
    // Deck names serve in two ways here. Deck Focus Select has one channel whose value is a deck,
    // so they become value labels; HW Focus Select has one channel per deck, so they become
    // channel names.
    if (Control* focus = control(kDeckFocusSelect))
        for (int32_t i = 0; i < decks; ++i) focus->setLabel(i, deckNames[size_t(i)]);
    setChannelNames(control(kHwFocusSelect), deckNames);
    setLabels(control(kHwFocusSelect), {{0, u"Off"}, {1, u"Focus Type 1"}, {2, u"Focus Type 2"}});
    setLabels(control(kDeckPhaseAdjust), {{-1, u"decrease"}, {0, u"---"}, {1, u"increase"}});
    // A mapping may not hold "Lock BPM".
    if (Control* lock = control(kLockBpm)) lock->setFlag(InteractionHold, false);
}

void AppControls::restrictScratchInputs()
{
    Control* assign = control(EngineControl::kAssignDeckToScratchControl);
    if (!assign) return;
    // Each deck follows the input pair of its own index and no other: the
    // labels stay for display.
    const int32_t lo = assign->minValue().toInt();
    const int32_t hi = assign->maxValue().toInt();
    // On channel 2 of four decks the value is set to 2, and then -1, 0, 1 and 3 are excluded, so
    // "No Input" cannot be chosen either. The value is set first so that the channel does not
    // stand on a value that is being excluded. The test against lo and hi skips inputs beyond the
    // range, for instance 2 and 3 when there are two decks.
    for (int32_t c = 0; c < int32_t(assign->channelCount()); ++c) {
        assign->setValue(c, I(c), true);
        for (int32_t v = -1; v <= 3; ++v)
            if (v != c && v >= lo && v <= hi) assign->excludeValue(v, c);
    }
}

// Deck A starts on the left side and Deck B on the right, while further decks get 0 for both and
// so belong to neither side. Both controls are written for each deck, so no channel depends on an
// earlier value.
void AppControls::setInitialCrossfaderAssignment()
{
    for (int32_t i = 0; i < GlobalConfig::instance().deckCount(); ++i) {
        set(EngineControl::kXFaderAssignLeft, i, I(i == 0 ? 1 : 0));
        set(EngineControl::kXFaderAssignRight, i, I(i == 1 ? 1 : 0));
    }
}

// ---- helpers ---------------------------------------------------------------------------

Control* AppControls::control(int32_t id) const
{
    return m_controls.control(id);
}

// A control that is not registered reads as integer 0. Since 0 is also a real value, Absolute Mode
// for the playback mode for example, callers cannot use the result to find out whether the control
// exists.
ControlValue AppControls::value(int32_t id, int32_t channel) const
{
    const Control* c = control(id);
    return c ? c->currentValue(channel) : I(0);
}

void AppControls::set(int32_t id, int32_t channel, const ControlValue& v)
{
    if (Control* c = control(id)) c->setValue(channel, v, true);
}

// Meant for computed values that may fall outside the control's range, such as a tapped or doubled
// tempo. Code that needs the value actually stored has to read it back, as onMasterTempoBeatTap
// does.
void AppControls::setClamped(int32_t id, int32_t channel, const ControlValue& v)
{
    if (Control* c = control(id)) c->setValueClamped(channel, v);
}

void AppControls::reset(int32_t id, int32_t channel)
{
    if (Control* c = control(id)) c->resetToDefault(channel);
}

bool AppControls::deckPlaying(int32_t deck) const
{
    return value(EngineControl::kDeckPlay, deck).toBool();
}

// ---- focus, clock, taps ----------------------------------------------------------------

void AppControls::onDeckFocusSelect(const ControlValue& v)
{
    // The old focus has to be saved before the store replaces it, or onToggleLastFocus would have
    // nothing to return to. The notification comes last so that controls which follow the focus
    // see the new deck.
    m_previousFocusDeck = focusDeck();
    m_focusDeck.store(v.toInt(), std::memory_order_relaxed);
    m_controls.notifyAllControls();
}

// Goes through the focus control and not the members, so onDeckFocusSelect records the deck being
// left and a second toggle returns to it. If the remembered deck is the current one, deck 0
// switches to 1 and any other deck to 0.
void AppControls::onToggleLastFocus()
{
    const int32_t p = m_previousFocusDeck;
    const int32_t target = p == focusDeck() ? (p == 0 ? 1 : 0) : p;
    set(kDeckFocusSelect, 0, I(target));
}

void AppControls::onMidiClockSend(const ControlValue& v)
{
    // Switching on only arms the clock and sets its phase to zero; no start message is sent from
    // here. Switching off clears the pending start before the stop goes out, so an armed clock
    // does not start afterwards.
    if (v.toBool()) {
        m_clockStartPending = true;
        m_clockPhase = 0.0f;
        return;
    }
    m_clockStartPending = false;
    sendClockStop();
}

void AppControls::onMidiClockSync()
{
    // The stop clears the running flag, so if the clock control is off when its handler runs
    // again, the second stop request sends nothing.
    sendClockStop();
    // Its handler runs again on the next pass and re-arms a running clock.
    if (Control* send = control(kMasterTempoClockSend)) send->setChangedBits(0, ControlChange::Dispatch);
}

void AppControls::sendClockStop()
{
    // Reading and clearing the flag in one step means that one running clock produces one stop,
    // even if two callers get here together, and that a clock which is not running produces none.
    if (!m_clockOutputRunning.exchange(false, std::memory_order_relaxed)) return;
    // The MIDI service is preferred. The audio object is the fallback and receives the raw byte
    // 0xFC, the MIDI real-time Stop message.
    if (SorvaneMidi* midi = m_services.midi ? m_services.midi() : nullptr) {
        midi->sendClockStop();
        return;
    }
    SorvaneAudio* audio = m_engine.getAudio();
    if (!audio) return;
    // Every output, as the clock's pulses: a receiver left without its stop
    // would run on by itself.
    audio->sendMidiRealTime(0xFC, 0);
}

void AppControls::onMasterTempoBeatTap()
{
    m_tap.tap(0.0);
    reset(EngineControl::kMasterClockPhase, 0);
    float idle = kFirstTapIdleMs;
    // One tap gives no interval and thus no tempo, so it only marks tapping as engaged and starts
    // the longer-lived first countdown value.
    if (m_tap.tapCount() == 1) {
        set(kBeatTapEngaged, 0, I(1));
    } else {
        setClamped(EngineControl::kMasterTempo, 0, F(m_tap.getBpm()));
        // Reads the tempo back because it may have been clamped. The idle time is four beats in
        // milliseconds: at 120 BPM a beat lasts 0.5 s, which gives 2000.
        const float bpm = float(value(EngineControl::kMasterTempo, 0).toDouble());
        idle = 60.0f / bpm * 4000.0f;
    }
    set(kBeatTapIdleTimer, 0, F(idle));
}

// Counts down by writing its own control: each write brings the handler back with the lower value
// until the remainder reaches zero. The parameter hides the member function value within this
// method.
void AppControls::onBeatTapIdleTimer(const ControlValue& value)
{
    float v = float(value.toDouble());
    // Written as a negated comparison so that a NaN also ends the countdown, as zero and negative
    // values do.
    if (!(v > 0.0f)) return;
    v -= kIdleFallPerPass;
    // The timer is not written again, which ends the chain. Clearing the tap history makes the
    // next tap count as a first one instead of measuring the long pause as a beat.
    if (v <= 0.0f) {
        set(kBeatTapEngaged, 0, I(0));
        m_tap.reset();
    } else {
        set(kBeatTapIdleTimer, 0, F(v));
    }
}

// Pressing sets a fixed bend and releasing returns to the default. Both buttons share one bend
// control, so releasing either of them ends the bend even while the other is held.
void AppControls::onMasterTempoBend(const ControlValue& v, bool up)
{
    if (v.toBool())
        set(EngineControl::kMasterTempoPitchBend, 0, F(up ? kPitchBendStep : -kPitchBendStep));
    else
        reset(EngineControl::kMasterTempoPitchBend, 0);
}

// ---- crossfade, loading, decks ---------------------------------------------------------

void AppControls::onAutoCrossfade(float target)
{
    // While a crossfade runs, either button stops it, whichever direction it has; a further press
    // is needed to start one towards the other side. The target is 0 for left and 1 for right.
    if (value(EngineControl::kAutoXFade, 0).toInt() != 0) {
        m_engine.stopAutoCrossfade(true);
        return;
    }
    const float seconds = m_services.autoCrossfadeTime ? m_services.autoCrossfadeTime() : 5.0f;
    m_engine.startAutoCrossfade(seconds, target);
}

void AppControls::onUnload(int32_t channel)
{
    if (m_services.unloadDeck) m_services.unloadDeck(channel, false);
}

void AppControls::onPreviewUnload()
{
    if (m_services.unloadDeck) m_services.unloadDeck(m_engine.previewDeck(), false);
}

void AppControls::onDeckJumpToStart(int32_t channel)
{
    // The jump is made by putting the seek control back to its default, so it takes the same path
    // as any other seek.
    reset(kDeckSeek, channel);
}

void AppControls::onDuplicateDeckSource(int32_t channel, int32_t source)
{
    set(kDuplicateDeck, channel, I(source));
}

void AppControls::onSetToMaster(int32_t channel, const ControlValue& v)
{
    // Switching the control off, or choosing the deck that is already master, changes nothing. The
    // triggers below go to the other decks only: with deck 1 chosen and just deck 0 playing, deck
    // 0 gets 1 and the remaining decks get -1.
    if (!v.toBool() || value(EngineControl::kMasterTempoSelect, 0).toInt() == channel) return;
    set(EngineControl::kMasterTempoSelect, 0, I(channel));
    for (int32_t i = 0; i < m_engine.deckCount(); ++i)
        if (i != channel) set(kStartedTrigger, i, I(deckPlaying(i) ? 1 : -1));
}

void AppControls::onDeckPhaseAdjust(int32_t channel, const ControlValue& v)
{
    const int32_t step = v.toInt();
    // Zero is the neutral position between the two directions. Without this return it would fall
    // into the negative branch below and move the deck backwards.
    if (step == 0) return;
    set(kBeatjumpStayInLoop, channel, F(step > 0 ? kPhaseAdjustStep : -kPhaseAdjustStep));
}

void AppControls::onBpmScale(int32_t channel, bool doubled)
{
    const double f = value(kBpm, channel).toDouble();
    const double g = doubled ? f * 2.0 : f * 0.5;
    // Both limits are inclusive: 150 doubles to 300 and 80 halves to 40, but 160 doubled would be
    // 320 and leaves the tempo as it was. The quality is set to 1 in either case.
    if (doubled ? g <= 300.0 : g >= 40.0) setClamped(kBpm, channel, F(float(g)));
    set(kBpmQuality, channel, F(1.0f));
}

// ---- mixer, device, timecode -----------------------------------------------------------

void AppControls::onShowSliderValues(const ControlValue& v)
{
    g_showSliderValues.store(v.toBool(), std::memory_order_relaxed);
}

// The two assign switches exclude each other. Turning on the left one clears the right one and
// sets side -1; when the right control's handler then arrives with 0, it finds the left one on and
// returns, so it does not reset the side to 0. Side 0 is set only when both are off.
void AppControls::onCrossfaderAssign(int32_t channel, const ControlValue& v, bool left)
{
    const int32_t other = left ? EngineControl::kXFaderAssignRight : EngineControl::kXFaderAssignLeft;
    int32_t side = 0;
    if (v.toInt() == 1) {
        set(other, channel, I(0));
        side = left ? -1 : 1;
    } else if (value(other, channel).toBool()) {
        // The channel stays on the other side.
        return;
    }
    if (MixerDeckInterface* deck = m_engine.mixerDeck())
        if (MixerDeckChannelInterface* ch = deck->channel(channel)) ch->setCrossfaderSide(side);
}

void AppControls::switchMultiCore(const ControlValue& v)
{
    const bool on = v.toInt() == 1;
    applyMulticore(m_controls, on);
    if (on) {
        m_multiCore = true;
    }
}

void AppControls::onOptimizedProcessing(const ControlValue& v)
{
    m_optimizedProcessing = v.toBool();
}

void AppControls::onSwapChannels(int32_t channel, const ControlValue& v)
{
    AudioSettings* settings = m_engine.getAudioSettings();
    if (!settings) return;
    const int32_t a = channel, b = v.toInt();
    // Both numbers name stereo pairs and must lie within 0 to 3; anything else is ignored before a
    // setting is touched. Choosing the channel's own pair passes the test and swaps it with
    // itself, which changes nothing.
    if (a < 0 || a > 3 || b < 0 || b > 3) return;
    for (int32_t k = 0; k < 2; ++k) {
        // Pair p covers the single channels 2p and 2p + 1. Swapping pair 0 with pair 2 exchanges 0
        // with 4 and 1 with 5, for inputs and outputs alike.
        const int32_t x = 2 * a + k, y = 2 * b + k;
        const int32_t in = settings->inputChannel(x);
        settings->setInputChannel(x, settings->inputChannel(y));
        settings->setInputChannel(y, in);
        const int32_t out = settings->outputChannel(x);
        settings->setOutputChannel(x, settings->outputChannel(y));
        settings->setOutputChannel(y, out);
    }
    // The audio thread never sees a half-swapped routing.
    if (SorvaneAudio* audio = m_engine.getAudio()) {
        audio->interface().suspendProcessing(true);
        audio->applyChannelRouting();
        audio->interface().suspendProcessing(false);
    }
}

void AppControls::onResetTempoOffset(int32_t channel)
{
    if (channel < 0) return;
    // Acts only in mode 1, which setLabelsAndFlags labels "Relative Mode". Beat sync is switched
    // off before the sync factor is reset.
    if (value(EngineControl::kPlaybackMode, channel).toInt() != 1) return;
    set(EngineControl::kBeatSync, channel, I(0));
    set(kResetSyncFactor, channel, I(1));
}

void AppControls::onTimecodeSignal(int32_t channel, const ControlValue& v)
{
    using namespace EngineControl;
    // A lost signal puts the deck in internal mode at once, before any of the checks below, which
    // apply only when a signal appears.
    if (!v.toBool()) {
        set(kPlaybackMode, channel, I(kPlaybackModeInternal));
        return;
    }
    // A new signal takes over only a deck in deck mode 1 that stands still and is in internal
    // mode. A deck already in relative or absolute mode keeps it. If play is engaged the deck goes
    // to relative mode (1), otherwise to absolute mode (0).
    if (value(kDeckMode, channel).toInt() != 1) return;
    MixerDeckInterface* deck = m_engine.mixerDeck();
    MixerDeckChannelInterface* ch = deck ? deck->channel(channel) : nullptr;
    if (!ch) return;
    if (Transport* t = ch->transport(); t && t->isMoving()) return;
    if (value(kPlaybackMode, channel).toInt() != kPlaybackModeInternal) return;
    set(kPlaybackMode, channel, I(value(MixerControl::kPlayPause, channel).toInt() != 0 ? 1 : 0));
}

void AppControls::onCruiseModeControl(const ControlValue& v)
{
    m_engine.setCruiseMode(v.toBool() ? 1 : 0);
}
