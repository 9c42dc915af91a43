#include "Base/Audio/Mixer/Decks/SamplePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Effects/GainKnob.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/Transaction.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/FileNameCheck.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "Base/Utils/Waveform/WaveformDataGenerator.h"
#include "libs/gp/FileSystem.h"

using namespace MappedCommand;

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(double v) { return ControlValue::fromFloat(float(v)); }

Hcy::GP::String slotName(int32_t index)
{
    Hcy::GP::String name(SamplePlayer::kNameFormat);
    const std::u16string number = Hcy::GP::W(std::to_string(index));
    const size_t at = name.find(u"%1%");
    if (at != Hcy::GP::String::npos) name.replace(at, 3, number);
    return name;
}

// The name of content: see SamplePlayer::contentName.
Hcy::GP::String nameOf(bool captured, const std::optional<Hcy::GP::DateTime>& time,
                       const SmartPtr<ContentEntryTrack>& source, const ContentEntryTrackCue& cue, bool forFile)
{
    if (captured) {
        Hcy::GP::String name(SamplePlayer::kLoopRecorderName);
        if (time) name += u" " + (forFile ? time->toFileStamp() : time->toText());
        return name;
    }
    if (!source) return {};
    Hcy::GP::String name = source->getTitle();
    if (forFile) name = Hcy::GP::String(source->getArtist() + u"-" + source->getTitle());
    if (cue.getLength() > 0.0) {
        char range[96];
        std::snprintf(range, sizeof range, " (%1.1fs - %1.1fs)", cue.getStart() * 0.001,
                      (cue.getStart() + cue.getLength()) * 0.001);
        name += Hcy::GP::W(range);
    }
    return name;
}

// A file of that name in the folder, made here and empty, that no other
// sample has: "<name>.wav", else "<name> (2).wav", "<name> (3).wav" and so
// on. Made exclusively, so that two saves (one loop saved twice, two
// captures of the same second) never write over each other. False when none
// could be made.
bool reserveSampleFile(const Hcy::GP::FileName& folder, const Hcy::GP::String& name, Hcy::GP::FileName& out)
{
    Hcy::GP::String base = folder.fullPath();
    while (base.size() > 1 && base.back() == u'/') base.pop_back();
    return Hcy::GP::createNewNumberedFile(Hcy::GP::FileName(base + u"/" + name + u".wav"), out, 0644);
}

void warn(const std::string& text) { writeLog(kLogWarning, std::string_view(text)); }

} // namespace

// ---- SlotRouting ---------------------------------------------------------------------

// Audio thread (the graph's gains): plain reads.
float SlotRouting::effectSendGain() const { return isEffectEnabled() && !isMuted() ? volume() : 0.0f; }

float SlotRouting::directGain() const { return !isEffectEnabled() && !isMuted() ? volume() : 0.0f; }

float SlotRouting::monitorGain() const { return isCued() && !everySlotCued() ? 1.0f : 0.0f; }

bool SlotRouting::isAudible() const { return !isMuted() && volume() > kAudibleVolume; }

// ---- construction --------------------------------------------------------------------

SamplePlayer::SamplePlayer(int32_t index, Controllable* parent, SampleDeck* deck, Transport* deckTransport,
                           JobThread* jobs, const Hcy::GP::String& name)
    : TrackPlayerWithDB(parent, ReaderOption::Sample, jobs, name.empty() ? slotName(index) : name), m_index(index),
      m_deck(deck), m_deckTransport(deckTransport), m_tempoBend(*this)
{
    for (int32_t i = 0; i < kSizeSteps; ++i) m_sizeFactors[size_t(i)] = float(std::exp2(double(i - kDefaultSizeIndex)));
    // A slot stands until it is played.
    setOwnControlRunning(false);
    m_slotCue.setType(ContentEntryTrackCue::TypeCue);
    if (deckTransport) setMaster(deckTransport);
}

SamplePlayer::~SamplePlayer() = default;

void SamplePlayer::setFilter(std::shared_ptr<FXUnit> filter) { m_filter = std::move(filter); }

bool SamplePlayer::registerControls(ControlManager* controls)
{
    if (!TrackPlayerWithDB::registerControls(controls)) return false;
    if (!m_tempoBend.registerControls(controls)) return false;
    connect(kSampleSlotPlayPrimary, [this](MappedControlValue&) { onPlayPrimary(); }, 1);
    connect(kSampleSlotPlaySecondary, [this](MappedControlValue&) { onPlaySecondary(); }, 1);
    connect(kSampleSlotRetriggerPlay, [this](MappedControlValue& v) { onRetriggerPlay(v.currentValue()); }, 1);
    m_retrigger = connect(kSampleSlotRetrigger, [this](MappedControlValue& v) { onRetrigger(v); }, 1);
    connect(kSampleSlotFxEnable, [this](MappedControlValue& v) { setEffectEnabled(v.currentValue().toBool()); }, 1);
    // Flag 0: the deck keeps its own cue and its slots' routing in step.
    connect(kMixerCue, [this](MappedControlValue& v) { setCue(v.currentValue().toBool()); }, 0);
    m_playMode = connect(kSampleSlotPlayMode, [this](MappedControlValue& v) { onPlayMode(v); }, 1);
    m_state = connect(kSampleSlotState, 1);
    connect(kFxFilterAmt,
            [this](MappedControlValue& v) {
                if (m_filter) m_filter->setSlotKnob(0, 0, float(v.currentValue().toDouble()));
            },
            1);
    connect(kFxFilterOn,
            [this](MappedControlValue& v) {
                if (m_filter) m_filter->setOn(v.currentValue().equalsInt(1));
            },
            1);
    // The channel gain law: 0 gives 0.25, 0.5 unity, 1 four times.
    connect(kMixerGain,
            [this](MappedControlValue& v) { setGain(float(std::pow(4.0, 2.0 * v.currentValue().toDouble() - 1.0))); },
            1);
    connect(kMixerVolume, [this](MappedControlValue& v) { setVolume(float(v.currentValue().toDouble())); }, 1);
    m_mute = connect(kMixerMute, [this](MappedControlValue& v) { setMuted(v.currentValue().toBool()); }, 1);
    // A handler on the audio thread for mapped input: the entry is written
    // on the GUI tick.
    connect(kSampleSlotUpdateTag, [this](MappedControlValue&) { postSampleType(playsAsLoop() ? 0 : 1); }, 1);
    m_levelLeft = connect(kMixerPreFaderLevelL, 1);
    m_levelRight = connect(kMixerPreFaderLevelR, 1);
    // Through "Slot Size" (its range ends them at 0 and 22): its handler
    // takes or refuses the size.
    connect(kSampleSlotLoopDouble, [this](MappedControlValue&) { setOwnValue(kSampleSlotLoopSize, I(sizeIndex() + 1)); },
            1);
    connect(kSampleSlotLoopHalf, [this](MappedControlValue&) { setOwnValue(kSampleSlotLoopSize, I(sizeIndex() - 1)); },
            1);
    connect(kSampleSlotLoopReset, [this](MappedControlValue&) { setOwnValue(kSampleSlotLoopSize, I(kDefaultSizeIndex)); },
            1);
    m_slotSize = connect(kSampleSlotLoopSize, [this](MappedControlValue& v) { onSize(v); }, 1);
    m_autosave = connect(kGlobalSampleSlotAutosave, 1);
    connect(kDeckTempoBend, [this](MappedControlValue& v) { setBendOffset(v.currentValue().toDouble()); }, 1);
    m_tempoBendButtons = connect(kDeckTempoBendFwdBack,
                                 [this](MappedControlValue& v) {
                                     const int32_t direction = v.currentValue().toInt();
                                     m_tempoBend.bend(direction);
                                     // A progressive bend grows once per block while held.
                                     if (direction != 0 && m_tempoBend.isProgressive())
                                         v.setChangedBits(ControlChange::Dispatch);
                                 },
                                 1);
    // The track player keeps "Deck Play" as a plain value; a slot plays and
    // stops by it.
    m_playValue = findValue(kDeckPlay);
    if (m_playValue) m_playValue->setCallback([this](MappedControlValue& v) { onPlay(v); });
    return true;
}

// ---- control handlers (audio thread for mapped input: no allocation, no lock) --------

void SamplePlayer::setOwnValue(int32_t id, const ControlValue& value)
{
    if (MappedControlValue* handle = findValue(id)) handle->setValue(value, true, true);
}

bool SamplePlayer::isOn(const MappedControlValue* handle) const { return handle && handle->currentValue().toBool(); }

SamplePlayer::SlotState SamplePlayer::slotState() const
{
    if (!hasContent()) return Empty;
    return isTransportRunning() ? Playing : Loaded;
}

bool SamplePlayer::isTransportRunning() const { return hasContent() && m_running.load(std::memory_order_acquire); }

void SamplePlayer::onPlayPrimary()
{
    switch (slotState()) {
    case Empty:
        setOwnValue(kSampleSlotLoadFromDefaultDeck, I(1));
        break;
    case Loaded:
        setOwnValue(kDeckPlay, I(1));
        break;
    case Playing:
        if (playsAsLoop()) {
            setOwnValue(kMixerMute, I(isOn(m_mute) ? 0 : 1));
        } else {
            setOwnValue(kDeckPlay, I(0));
            setOwnValue(kSampleSlotRetrigger, I(0));
        }
        break;
    }
}

void SamplePlayer::onPlaySecondary()
{
    switch (slotState()) {
    case Empty:
        setOwnValue(kDeckLoadFromList, I(1));
        break;
    case Loaded:
        setOwnValue(kDeckUnload, I(1));
        break;
    case Playing:
        setOwnValue(kDeckPlay, I(0));
        setOwnValue(kSampleSlotRetrigger, I(0));
        break;
    }
}

void SamplePlayer::onRetriggerPlay(const ControlValue& value)
{
    if (value.equalsInt(1)) {
        if (!hasContent()) {
            setOwnValue(kSampleSlotLoadFromDefaultDeck, I(1));
            return;
        }
        setOwnValue(kMixerMute, I(0));
    }
    setOwnValue(kSampleSlotRetrigger, value);
}

bool SamplePlayer::tryEnterPlayer()
{
    DeckStreamReader* head = reader();
    return head && head->loader().tryEnterOpenLock();
}

bool SamplePlayer::enterPlayer(MappedControlValue& value)
{
    if (tryEnterPlayer()) return true;
    // A load or unload holds the loader (it writes the same position, cue
    // and loop): the handler runs again in the next pass.
    value.setChangedBits(ControlChange::Dispatch);
    return false;
}

void SamplePlayer::leavePlayer()
{
    if (DeckStreamReader* head = reader()) head->loader().leaveOpenLock();
}

void SamplePlayer::onRetrigger(MappedControlValue& handle)
{
    if (!enterPlayer(handle)) return;
    if (handle.currentValue().equalsInt(1)) {
        seekSeconds(0.0, true, false);
        countStartOnAir();
    }
    applyPlayMode();
    leavePlayer();
}

void SamplePlayer::onPlay(MappedControlValue& handle)
{
    if (!enterPlayer(handle)) return;
    applyPlayMode();
    leavePlayer();
    if (handle.currentValue().equalsInt(1))
        countStartOnAir();
    else
        setOwnValue(kMixerMute, I(0));
}

void SamplePlayer::onPlayMode(MappedControlValue& handle)
{
    if (!enterPlayer(handle)) return;
    m_requestedMode.store(handle.currentValue().toInt() == 1 ? Loop : OneShot, std::memory_order_release);
    applyPlayMode();
    leavePlayer();
}

// With the loader's open lock held (enterPlayer): the player's loop and
// position are set here, not through its own handlers, which would run
// later without it.
void SamplePlayer::applyPlayMode()
{
    const int32_t mode = m_requestedMode.load(std::memory_order_acquire);
    const int32_t previous = m_currentMode.exchange(mode, std::memory_order_acq_rel);
    if (previous != mode && hasContent()) setOwnValue(kSampleSlotUpdateTag, I(1));
    const bool loop = mode == Loop;
    if (loop) {
        // "Loop Active" on, the loop region re-engaged, and a play head
        // outside it jumped into it.
        engageLoopRegion();
        reanchorIntoLoop();
    } else {
        engageLoop(false);
    }
    // The ratio and factor follow in the next sync step (update).
    m_syncMode.store(mode, std::memory_order_release);
    const bool run = isOn(m_playValue) || isOn(m_retrigger);
    setOwnControlRunning(run);
    m_running.store(run, std::memory_order_release);
    // Stopped: back to the start ("Seek Position" 0).
    if (!run) seekSeconds(0.0, true, false);
}

void SamplePlayer::engageLoopRegion()
{
    const int32_t index = std::clamp(sizeIndex(), 0, kSizeSteps - 1);
    setActiveCueRange(ContentEntryTrackCue::TypeLoop, m_loopStartMs.load(std::memory_order_acquire),
                      m_loopLengthMs.load(std::memory_order_acquire) * double(m_sizeFactors[size_t(index)]));
    engageLoop(true);
}

void SamplePlayer::onSize(MappedControlValue& handle)
{
    const int32_t index = handle.currentValue().toInt();
    const auto refuse = [this] {
        // The control shows the size in use again, unmarked: its handler is
        // what runs here.
        if (m_slotSize) m_slotSize->setValue(I(sizeIndex()), false, true);
    };
    if (index < 0 || index >= kSizeSteps) {
        refuse();
        return;
    }
    const double seconds = m_loopLengthMs.load(std::memory_order_acquire) * 0.001 * double(m_sizeFactors[size_t(index)]);
    const double beats = seconds * bpm() / 60.0;
    if (!(seconds >= kMinSizeSeconds && seconds <= kMaxSeconds && beats >= kMinSizeBeats && beats <= kMaxSizeBeats)) {
        refuse();
        return;
    }
    if (!enterPlayer(handle)) return;
    m_sizeIndex.store(index, std::memory_order_release);
    // "Set Loop Size in Beats": its step done here, under the lock.
    setLoopSizeBeats(beats);
    leavePlayer();
}

bool SamplePlayer::isOnAir() const
{
    const std::optional<ControlValue> onAir = controlValueInherited(kMixerOnAir);
    return onAir && onAir->toBool() && hasStream() && isAudible();
}

void SamplePlayer::countStartOnAir()
{
    if (isOnAir()) m_startsOnAir.fetch_add(1, std::memory_order_relaxed);
}

// Audio thread: no allocation, no lock.
void SamplePlayer::update()
{
    const int32_t mode = m_syncMode.exchange(kNoSyncMode, std::memory_order_acq_rel);
    if (mode == Loop) {
        // Follows the deck's tempo: the loop keeps the deck's beat.
        setDirectRatio(0);
        setFactor(1.0);
    } else if (mode == OneShot) {
        // Follows the deck's speed only, divided by its tempo speed: the
        // sample plays at its own speed while the deck runs.
        const double tempoSpeed = m_deckTransport ? m_deckTransport->getTempoSpeed() : 0.0;
        setDirectRatio(1);
        setFactor(tempoSpeed != 0.0 ? 1.0 / tempoSpeed : 1.0);
    }
    TrackPlayerWithDB::update();
}

// Audio thread: no allocation, no lock.
void SamplePlayer::afterRender()
{
    // The position and the length are the loader's: while a load or unload
    // replaces them the position display and the steps below wait for the
    // next block. The lock is taken once for all of them (twice a block for
    // every slot was a good part of an idle block's cost).
    DeckStreamReader* head = reader();
    const bool locked = head && head->loader().tryEnterOpenLock();
    if (locked || !head) updatePositionDisplayLocked();
    const MeterLevels levels = getMeterLevels();
    if (m_levelLeft) m_levelLeft->setValue(F(std::clamp(levels.left, 0.0f, 1.0f)), true, true);
    if (m_levelRight) m_levelRight->setValue(F(std::clamp(levels.right, 0.0f, 1.0f)), true, true);
    if (m_state) m_state->setValue(I(slotState()), true, true);
    if (!locked) return;
    const bool running = m_running.load(std::memory_order_acquire);
    if (running && hasStream() && m_currentMode.load(std::memory_order_acquire) == OneShot &&
        positionSeconds() > trackLengthSeconds()) {
        setOwnValue(kDeckPlay, I(0));
        setOwnValue(kSampleSlotRetrigger, I(0));
    }
    checkAutosave();
    head->loader().leaveOpenLock();
}

// Audio thread: no allocation, no lock.
void SamplePlayer::checkAutosave()
{
    const float position = float(positionSeconds());
    if (m_autosave && m_autosave->currentValue().equalsInt(1) && isModified() &&
        m_autosaveArmed.load(std::memory_order_acquire)) {
        if (playsAsLoop() && position < m_lastPosition && m_running.load(std::memory_order_acquire) && isOnAir())
            m_wrapsOnAir.fetch_add(1, std::memory_order_relaxed);
        if (startsOnAir() >= kAutosaveCount || loopWrapsOnAir() >= kAutosaveCount) {
            // One automatic save per content: "Save Sample" hands it to the
            // load thread.
            m_autosaveArmed.store(false, std::memory_order_release);
            setOwnValue(kSampleSlotExport, I(1));
        }
    }
    m_lastPosition = position;
}

// ---- loading ---------------------------------------------------------------------------

void SamplePlayer::setPendingStart(std::shared_ptr<TrackPlayer> source)
{
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    m_pendingStart = std::move(source);
}

void SamplePlayer::setPendingStartFromSlot(std::shared_ptr<SamplePlayer> source)
{
    setPendingStart(std::static_pointer_cast<TrackPlayer>(std::move(source)));
}

bool SamplePlayer::hasPendingStart() const
{
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    return m_pendingStart != nullptr;
}

std::shared_ptr<TrackPlayer> SamplePlayer::sourcePlayer()
{
    std::shared_ptr<SamplePlayer> self = weak_from_this().lock();
    return self ? std::static_pointer_cast<TrackPlayer>(self) : nullptr;
}

void SamplePlayer::setLoopRegion(double lengthMs)
{
    m_loopStartMs.store(0.0, std::memory_order_release);
    m_loopLengthMs.store(lengthMs, std::memory_order_release);
}

void SamplePlayer::fadeEnds(MemoryAudioStream& stream)
{
    const uint32_t frames = stream.getTotalFrames();
    float* left = stream.leftData();
    float* right = stream.rightData();
    if (frames == 0 || !left || !right) return;
    const uint32_t n = std::min(frames, kFadeFrames);
    for (uint32_t i = 0; i < n; ++i) {
        const float g = float(std::sqrt(double(i) / double(kFadeFrames)));
        left[i] *= g;
        right[i] *= g;
    }
    for (uint32_t j = 0; j < n; ++j) {
        const float g = float(std::sqrt(double(j) / double(kFadeFrames)));
        left[frames - 1 - j] *= g;
        right[frames - 1 - j] *= g;
    }
}

void SamplePlayer::buildOverview(MemoryAudioStream& stream)
{
    const uint32_t frames = stream.getTotalFrames();
    if (frames == 0) return;
    const float rate = float(stream.getSampleRate());
    WaveformDataGenerator generator(rate, double(frames) / double(rate));
    generator.addSamples(stream.leftData(), stream.rightData(), int32_t(frames));
    generator.finish();
    StripeData overview;
    generator.getStripeData(overview);
    setStripe(overview);
}

double SamplePlayer::masterTempo() const
{
    ControlManager* controls = manager();
    const Control* master = controls ? controls->control(EngineControl::kMasterTempo) : nullptr;
    return master ? master->currentValue(0).toDouble() : 120.0;
}

SmartPtr<ContentCollectionMgr> SamplePlayer::collection()
{
    if (IAppBaseEngine* engine = m_engine.load(std::memory_order_acquire))
        if (SmartPtr<ContentCollectionMgr> manager = engine->getCollectionMgr()) return manager;
    return collectionHandle();
}

double SamplePlayer::estimateTempo(double lengthSeconds, double master)
{
    const double whole = 60.0 / lengthSeconds;
    if (!(std::fabs(whole - master) < 1e8)) return 0.0;
    double tempo = whole;
    while (std::fabs(2.0 * tempo - master) < std::fabs(tempo - master)) tempo *= 2.0;
    return tempo;
}

Hcy::GP::String SamplePlayer::fileNameOf(const Hcy::GP::String& name)
{
    Hcy::GP::String out = name;
    for (char16_t& c : out)
        if (std::char_traits<char16_t>::find(kFileNameReplaced, std::char_traits<char16_t>::length(kFileNameReplaced), c))
            c = u'_';
    // Tags have no length limit; a name the system refuses would make every
    // save of the sample fail.
    return fileNameComponent(out, kMaxFileNameBytes);
}

void SamplePlayer::placeLoopRegion()
{
    DeckStreamReader* head = reader();
    if (!head) return;
    // The render stays out while the active cue changes here.
    head->loader().enterOpenLock();
    const int32_t index = std::clamp(sizeIndex(), 0, kSizeSteps - 1);
    setActiveCueRange(ContentEntryTrackCue::TypeLoop, m_loopStartMs.load(std::memory_order_acquire),
                      m_loopLengthMs.load(std::memory_order_acquire) * double(m_sizeFactors[size_t(index)]));
    engageLoop(m_requestedMode.load(std::memory_order_acquire) == Loop);
    head->loader().leaveOpenLock();
}

std::unique_ptr<Transaction> SamplePlayer::applyEntryTempo(const SmartPtr<ContentEntryTrack>& entry)
{
    std::unique_ptr<Transaction> edit;
    double tempo = double(entry->getBpm());
    if (!(tempo >= kMinimumBpm)) {
        tempo = estimateTempo(trackLengthSeconds(), masterTempo());
        // Stored for good: the estimate becomes the sample's tempo.
        edit = std::make_unique<Transaction>(SmartPtr<ContentEntry>(entry.get()));
        if (SmartPtr<ContentEntry> copy = edit->entry())
            if (SmartPtr<ContentEntryTrack> track = copy->asTrack()) {
                track->setAttr24Float(float(tempo));
                track->setUnitFloat(1.0f);
            }
    }
    setReportedValue(tempo);
    if (entry->hasAttr49() && tempo > 0.0) {
        const double lengthMs = double(entry->getAttr49()) * 60.0 / tempo * 1000.0;
        if (std::fabs(lengthMs - m_loopLengthMs.load(std::memory_order_acquire)) > kLoopLengthToleranceMs)
            setLoopRegion(lengthMs);
    }
    return edit;
}

std::unique_ptr<Transaction> SamplePlayer::postLoadSetup(const SmartPtr<ContentEntryTrack>& entry)
{
    std::unique_ptr<Transaction> tempoEdit;
    // The fades were made before the audio was installed: from then on the
    // loader reads it.
    if (entry) {
        const int32_t sampleType = entry->getAttr53State();
        if (sampleType == 0 || sampleType == 1) {
            m_requestedMode.store(sampleType == 0 ? Loop : OneShot, std::memory_order_release);
            setOwnValue(kSampleSlotPlayMode, I(sampleType == 0 ? 1 : 0));
        }
        tempoEdit = applyEntryTempo(entry);
    }
    // The play-mode handler runs for every load, also when the control
    // already shows the mode.
    if (m_playMode) m_playMode->markChanged();
    if (!hasGrid()) {
        ContentEntryTrackCue grid;
        grid.setType(ContentEntryTrackCue::TypeGrid);
        grid.setStart(0.0);
        grid.setLength(0.0);
        setCues({grid});
    }
    placeLoopRegion();

    std::shared_ptr<TrackPlayer> source;
    source.swap(m_pendingStart);
    if (!source) {
        setOwnValue(kMixerMute, I(0));
        setOwnValue(kDeckPlay, I(0));
        return tempoEdit;
    }
    // In phase with the running source, muted: "Play Primary" unmutes it.
    double seek = 0.0;
    const std::optional<ControlValue> inLoop = source->controlValue(kDeckIsInActiveLoop);
    const double loopSeconds = m_loopLengthMs.load(std::memory_order_acquire) * 0.001;
    if (inLoop && inLoop->equalsInt(1) && loopSeconds > 0.0) {
        const Playhead at = source->playhead();
        seek = std::clamp((at.positionSeconds - at.cueStartMs * 0.001) / loopSeconds, 0.0, 1.0);
    }
    // "Seek Position" and "Syncro Start" take their steps here, under the
    // loader's lock: run by their handlers on the audio thread, they would
    // move the play head while the next load moves it here.
    if (DeckStreamReader* head = reader()) {
        head->loader().enterOpenLock();
        seekSeconds(seek * trackLengthSeconds(), false, false);
        // The slot starts now: armed for the master's next beat.
        setSyncroCountdown(0);
        head->loader().leaveOpenLock();
    }
    if (MappedControlValue* seekValue = findValue(kDeckSeek)) seekValue->setValue(F(seek), false, true);
    setOwnValue(kMixerMute, I(1));
    setOwnValue(kDeckPlay, I(1));
    return tempoEdit;
}

int32_t SamplePlayer::loadEntry(const SmartPtr<ContentEntry>& entry)
{
    std::unique_ptr<Transaction> tempoEdit;
    {
        Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
        const int32_t result = loadEntryLocked(entry, tempoEdit);
        if (result != 0) return result;
    }
    // Off the collection's owner thread the commit waits for the owner to
    // take it: made under the slot lock, it would keep the slot until then,
    // and an owner that waited for the slot meanwhile would never take it.
    if (tempoEdit && !tempoEdit->commit())
        writeLog(kLogWarning, std::string_view("Sample slot: the tempo estimated for the loaded sample was not stored."));
    return 0;
}

int32_t SamplePlayer::loadEntryLocked(const SmartPtr<ContentEntry>& entry, std::unique_ptr<Transaction>& tempoEdit)
{
    m_lastLoadTooLong.store(false, std::memory_order_release);
    SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
    if (!track) return 1;
    const uint32_t key = entry->getLocationId();
    if (TrackPlayerWithDB::load(entry->getManager(), key) != 0) return 1;
    if (trackLengthSeconds() > kMaxSeconds) {
        unload();
        m_lastLoadTooLong.store(true, std::memory_order_release);
        return 3;
    }
    ++m_generation;
    m_sourceId.store(key, std::memory_order_release);
    const double lengthMs = trackLengthSeconds() * 1000.0;
    m_slotCue = ContentEntryTrackCue();
    m_slotCue.setType(ContentEntryTrackCue::TypeLoop);
    m_slotCue.setStart(0.0);
    m_slotCue.setLength(lengthMs);
    m_slotCueType.store(ContentEntryTrackCue::TypeLoop, std::memory_order_release);
    setLoopRegion(lengthMs);
    m_modified.store(false, std::memory_order_release);
    ControlManager* controls = manager();
    const Control* autoGain = controls ? controls->control(EngineControl::kAutoGain) : nullptr;
    if (autoGain && autoGain->currentValue(0).toBool() && track->hasPerceivedDb()) {
        setControlValueClamped(kMixerGain, F(gainToKnob(std::pow(10.0, 0.05 * double(track->getPerceivedDb())), 4.0)));
    }
    tempoEdit = postLoadSetup(track);
    return 0;
}

int32_t SamplePlayer::loadFromDeck(std::shared_ptr<AudioStream> stream, uint32_t sourceKey,
                                   const ContentEntryTrackCue& cue, double tempo)
{
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    std::shared_ptr<MemoryAudioStream> memory = std::dynamic_pointer_cast<MemoryAudioStream>(stream);
    if (memory) fadeEnds(*memory);
    const int32_t result = setStream(std::move(stream));
    if (result != 0) return result;
    ++m_generation;
    setReportedValue(tempo);
    m_modified.store(true, std::memory_order_release);
    m_sourceId.store(sourceKey, std::memory_order_release);
    m_slotCue = cue;
    m_slotCueType.store(cue.getType(), std::memory_order_release);
    setLoopRegion(cue.getLength());
    m_requestedMode.store(Loop, std::memory_order_release);
    setOwnValue(kSampleSlotPlayMode, I(1));
    m_sampleAudio = memory;
    m_holdsAudio.store(bool(memory), std::memory_order_release);
    if (memory) buildOverview(*memory);
    static_cast<void>(postLoadSetup(nullptr)); // no entry: no tempo to store
    return 0;
}

int32_t SamplePlayer::loadMemoryStream(std::shared_ptr<MemoryAudioStream> stream, double tempo)
{
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    if (!stream || !reader()) return 1;
    fadeEnds(*stream);
    const int32_t result = setStream(stream);
    if (result != 0) return result;
    // The install held the open lock itself (taken inside the entry lock,
    // which the unload before it takes first); from here to the end it is
    // held again, so callers through tryEnterPlayer skip until the tempo,
    // loop, cue and overview are set too.
    AudioStreamLoader& loader = reader()->loader();
    loader.enterOpenLock();
    struct Leave {
        AudioStreamLoader& loader;
        ~Leave() { loader.leaveOpenLock(); }
    } leave{loader};
    ++m_generation;
    setReportedValue(tempo);
    m_modified.store(true, std::memory_order_release);
    const double lengthMs = stream->lengthMs();
    m_slotCue = ContentEntryTrackCue();
    m_slotCue.setType(ContentEntryTrackCue::TypeLoop);
    m_slotCue.setStart(0.0);
    m_slotCue.setLength(lengthMs);
    m_slotCueType.store(ContentEntryTrackCue::TypeLoop, std::memory_order_release);
    setLoopRegion(lengthMs);
    m_requestedMode.store(Loop, std::memory_order_release);
    setOwnValue(kSampleSlotPlayMode, I(1));
    static_cast<void>(postLoadSetup(nullptr)); // no entry: no tempo to store
    m_sampleAudio = stream;
    m_holdsAudio.store(true, std::memory_order_release);
    buildOverview(*stream);
    return 0;
}

bool SamplePlayer::loadCapture(const MemoryAudioStream& source, uint32_t first, uint32_t count, double tempo,
                               const Hcy::GP::DateTime& time)
{
    auto capture = std::make_shared<MemoryAudioStream>(source.getSampleRate());
    if (!capture->appendRange(&source, first, count)) return false;
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    if (loadMemoryStream(capture, tempo) != 0) return false;
    m_captured.store(true, std::memory_order_release);
    m_captureTime = time;
    setOwnValue(kMixerGain, F(kCaptureGain));
    return true;
}

void SamplePlayer::setLoop(double tempo, double seconds)
{
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    setReportedValue(tempo);
    m_slotCue.setStart(0.0);
    m_slotCue.setLength(seconds * 1000.0);
    setLoopRegion(seconds * 1000.0);
    placeLoopRegion();
}

bool SamplePlayer::copyFrom(SamplePlayer& source)
{
    if (&source == this) return false;
    std::shared_ptr<MemoryAudioStream> copy;
    ContentEntryTrackCue cue;
    uint32_t id = 0;
    double tempo = 0.0;
    bool captured = false;
    std::optional<Hcy::GP::DateTime> time;
    {
        Hcy::GP::CriticalSectionGuard hold(&source.m_slotLock);
        if (!source.m_sampleAudio) return false;
        copy = std::make_shared<MemoryAudioStream>(source.m_sampleAudio->getSampleRate());
        if (!copy->appendStream(source.m_sampleAudio.get())) return false;
        cue = source.m_slotCue;
        id = source.sourceKey();
        tempo = source.getReportedValue();
        captured = source.isCaptured();
        time = source.m_captureTime;
    }
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    if (loadFromDeck(copy, id, cue, tempo) != 0) return false;
    if (captured && time) {
        m_captured.store(true, std::memory_order_release);
        m_captureTime = time;
        setOwnValue(kMixerGain, F(kCaptureGain));
    }
    return true;
}

void SamplePlayer::unload()
{
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    if (!hasContent()) return;
    ++m_generation;
    m_sampleAudio.reset();
    m_holdsAudio.store(false, std::memory_order_release);
    m_modified.store(false, std::memory_order_release);
    m_captured.store(false, std::memory_order_release);
    m_captureTime.reset();
    m_sourceId.store(0, std::memory_order_release);
    m_slotCue = ContentEntryTrackCue();
    m_slotCueType.store(m_slotCue.getType(), std::memory_order_release);
    setLoopRegion(0.0);
    m_startsOnAir.store(0, std::memory_order_relaxed);
    m_wrapsOnAir.store(0, std::memory_order_relaxed);
    m_autosaveArmed.store(true, std::memory_order_release);
    TrackPlayerWithDB::unload();
    m_sizeIndex.store(kDefaultSizeIndex, std::memory_order_release);
    setOwnValue(kDeckPlay, I(0));
    setOwnValue(kSampleSlotLoopReset, I(1));
}

// ---- content ---------------------------------------------------------------------------

std::optional<Hcy::GP::DateTime> SamplePlayer::captureTime() const
{
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    return m_captureTime;
}

ContentEntryTrackCue SamplePlayer::slotCue() const
{
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    return m_slotCue;
}

Hcy::GP::String SamplePlayer::contentName(bool forFile)
{
    bool captured;
    std::optional<Hcy::GP::DateTime> time;
    ContentEntryTrackCue cue;
    uint32_t id;
    {
        // The window's tick reads the name while a load may hold the slot
        // for the whole open of its file (seconds on a slow disk or a
        // share): the name given last stands in until the slot is free. A
        // file's name waits: it must name what the slot holds.
        if (forFile) m_slotLock.enter();
        else if (!m_slotLock.tryEnter()) {
            Hcy::GP::CriticalSectionGuard hold(&m_lastNameLock);
            return m_lastName;
        }
        struct Leave {
            Hcy::GP::CriticalSection& lock;
            ~Leave() { lock.leave(); }
        } leave{m_slotLock};
        captured = isCaptured();
        time = m_captureTime;
        cue = m_slotCue;
        id = sourceKey();
    }
    SmartPtr<ContentEntryTrack> source;
    if (!captured && id != 0)
        if (SmartPtr<ContentCollectionMgr> manager = collection())
            if (SmartPtr<ContentEntry> entry = manager->lookupEntry(id)) source = entry->asTrack();
    Hcy::GP::String name = nameOf(captured, time, source, cue, forFile);
    if (!forFile) {
        Hcy::GP::CriticalSectionGuard hold(&m_lastNameLock);
        m_lastName = name;
    }
    return name;
}

// ---- saving ------------------------------------------------------------------------------

bool SamplePlayer::exportSample()
{
    // 1. What is saved, taken at once: the slot may be loaded anew meanwhile.
    std::shared_ptr<MemoryAudioStream> copy;
    uint32_t sourceId = 0;
    ContentEntryTrackCue cue;
    bool captured = false;
    std::optional<Hcy::GP::DateTime> time;
    double tempo = 0.0;
    bool oneShot = false;
    uint64_t generation = 0;
    {
        Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
        if (!isModified() || !m_sampleAudio) return false;
        copy = std::make_shared<MemoryAudioStream>(m_sampleAudio->getSampleRate());
        if (!copy->appendStream(m_sampleAudio.get())) return false;
        sourceId = sourceKey();
        cue = m_slotCue;
        captured = isCaptured();
        time = m_captureTime;
        tempo = getReportedValue();
        oneShot = !playsAsLoop();
        generation = m_generation;
    }
    SmartPtr<ContentCollectionMgr> manager = collection();
    if (!manager) {
        warn("Saving the sample failed: there is no collection to enter it into.");
        return false;
    }
    // The source is looked up before anything is written: a save whose
    // source track left the collection fails without leaving a file behind.
    SmartPtr<ContentEntryTrack> source;
    if (sourceId != 0) {
        if (SmartPtr<ContentEntry> entry = manager->lookupEntry(sourceId)) source = entry->asTrack();
        if (!source) {
            warn("Saving the sample failed: its source track is no longer in the collection.");
            return false;
        }
    }
    const Hcy::GP::String display = nameOf(captured, time, source, cue, false);
    Hcy::GP::String fileName = fileNameOf(nameOf(captured, time, source, cue, true));
    if (fileName.empty()) fileName = kFallbackFileName;

    // 2. The loops folder, made when missing.
    SorvanePaths* paths = SorvanePaths::instance();
    const Hcy::GP::FileName folder = paths ? paths->path(SorvanePaths::Loops) : Hcy::GP::FileName();
    if (folder.isEmpty() || (!paths->exists(SorvanePaths::Loops) && !paths->createIfMissing(SorvanePaths::Loops))) {
        warn("Saving the sample failed: the loops folder could not be created.");
        return false;
    }

    // 3. The WAV file, 16 bits, never over another file.
    Hcy::GP::FileName file;
    if (!reserveSampleFile(folder, fileName, file)) {
        warn("Saving the sample failed: no file could be made in the loops folder.");
        return false;
    }
    const uint32_t rate = copy->getSampleRate();
    const uint32_t frames = copy->getTotalFrames();
    {
        WAVAudioStream out;
        AudioWavePair block;
        bool written = out.beginWrite(file, rate, 16);
        if (written) {
            if (copy->copyTo(block) != frames || out.writeBlock(block) != frames * out.blockAlign()) written = false;
            if (!out.finishWrite()) written = false;
        }
        if (!written) {
            Hcy::GP::deleteFile(file);
            warn("Saving the sample failed: the WAV file could not be written.");
            return false;
        }
    }

    // 4. The collection entry of the file.
    SmartPtr<ContentEntry> made;
    if (!createContentEntryOfKind(made, nullptr, ContentEntryTypeTrack, manager->getCollection(), file)) return false;
    SmartPtr<ContentEntryTrack> track = made->asTrack();
    if (!track) return false;
    track->setLocation(file, Hcy::GP::String());
    track->setPresent(true);
    if (rate > 0) track->setPlayTime(int32_t(frames / rate));
    track->setTitle(display);
    track->setCues({});
    track->setAttr50Float(float(cue.getStart() * 0.001));
    track->changeFlags(ContentEntryTrack::kFlagBpmLocked, true);
    track->setUnitFloat(1.0f);
    track->setAttr51Text(source ? source->getTitle() : (captured ? Hcy::GP::String(kLoopRecorderName) : Hcy::GP::String()));
    if (source) track->setAttr52Key(source->getAudioId());
    track->setAttr49Float(float(cue.getLength() * 0.001 * tempo / 60.0));
    track->setAttr53State(oneShot ? 1 : 0);
    track->setAudioId(ByteKey256());
    // 6. The tempo: the source track's, or the capture's own.
    if (source) {
        track->setAttr24Float(source->getBpm());
        track->setUnitFloat(std::min(source->getBpmQuality(), 1.0f));
        // Unanalysed levels (-1e8) read 0 dB.
        track->setPerceivedDb(source->getPerceivedDb());
        track->setAnalyzedDb(source->getAnalyzedDb());
    } else {
        track->setAttr24Float(float(tempo));
    }
    ContentEntryTrackCue grid;
    grid.setType(ContentEntryTrackCue::TypeGrid);
    grid.setStart(0.0);
    grid.setLength(0.0);
    const int32_t first = track->findCue(ContentEntryTrackCue::TypeGrid, 0);
    if (first >= 0)
        track->setCue(first, grid);
    else
        track->insertCue(grid, false);
    track->setUnitFloat(1.0f);
    track->changeFlags(ContentEntryTrack::kFlagBpmLocked, true);
    track->getAnalysisStatusText();
    if (!manager->commitChange(made, ContentCollectionMgr::CommitNoUpkeep | ContentCollectionMgr::CommitAdopt)) {
        warn("Saving the sample failed: the collection refused its entry.");
        return false;
    }

    // 5. At the end of the loops list.
    static const Hcy::GP::String kLoopsList = u"_LOOPS";
    SmartPtr<ContentList> loops = manager->getListByName(kLoopsList);
    if (!loops) {
        manager->createList(ContentListTypePlain, kLoopsList, false, Hcy::GP::String());
        loops = manager->getListByName(kLoopsList);
    }
    if (loops && loops->insertEntry(made, -1, false, false, nullptr, 0) >= 0 && !manager->isOwnerThread())
        manager->commitListChange(loops);

    // 7. Saved: unless the slot holds other content by now.
    Hcy::GP::CriticalSectionGuard hold(&m_slotLock);
    if (m_generation == generation) m_modified.store(false, std::memory_order_release);
    return true;
}
