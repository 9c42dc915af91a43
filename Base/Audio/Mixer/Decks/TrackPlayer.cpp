#include "Base/Audio/Mixer/Decks/TrackPlayer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Audio/Streams/AudioStream.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Utils/GlobalConfig.h"

using namespace MappedCommand;

namespace {

// The on/off commands hold integers 0 and 1: a bool written to one would
// clamp to its maximum.
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(double v) { return ControlValue::fromFloat(float(v)); }

bool isFinite(double v) { return std::isfinite(v); }

// Equal to the bit (-0.0 is not +0.0 to a reader, a NaN is itself).
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// The reader and its loader count frames in 32 bits: a target outside that
// range (a beat jump of a huge count) is no place in any track.
bool isFrameInRange(double frames) { return std::fabs(frames) < 2147483647.0; }

// Whole frames of a millisecond value at a rate; what "inside the loop"
// compares.
int64_t wholeFrames(double ms, double rate) { return int64_t(ms * 0.001 * rate); }

// A frame index for the loader's buffers: negative and non-finite values
// become 0.
uint32_t bufferFrame(double frames)
{
    if (!(frames > 0.0)) return 0;
    return frames >= 4294967295.0 ? 4294967295u : uint32_t(frames);
}

// sampleRate() itself, for the paths every block takes: a member the
// product's other libraries may call is never inlined here (position
// independent code keeps it replaceable), and this is a load and a test.
double streamRate(const DeckStreamReader* reader)
{
    const uint32_t rate = reader ? reader->streamSampleRate() : 0;
    return rate > 0 ? double(rate) : 44100.0;
}

} // namespace

TrackPlayer::TrackPlayer(Controllable* parent, ReaderOption readerOption, JobThread* jobs, const Hcy::GP::String& name)
    : BufferedMixerStream(name), Controllable(name, parent ? parent->groupName() : Hcy::GP::String(), parent)
{
    const GlobalConfig& config = GlobalConfig::instance();
    const std::vector<float>& loops = config.loopSizeBeats();
    for (int32_t i = 0; i < kLoopSizes && i < int32_t(loops.size()); ++i) m_loopSizeBeats[i] = loops[size_t(i)];
    const std::vector<float>& moves = config.moveSizeBeats();
    for (int32_t i = 0; i < kMoveSizes - 1 && i < int32_t(moves.size()); ++i) m_moveSizeBeats[i] = moves[size_t(i)];
    createReader(readerOption, jobs);
    m_ownControl.setRunning(true);
    setTransportControl(&m_ownControl);
    setFlag(false);
}

TrackPlayer::~TrackPlayer() { m_alive->store(false); }

void TrackPlayer::createReader(ReaderOption option, JobThread* jobs)
{
    if (option == ReaderOption::None) {
        m_reader.reset();
        return;
    }
    m_reader = std::make_unique<DeckStreamReader>(nullptr, true, option == ReaderOption::Sample, jobs);
}

// ---- wiring -----------------------------------------------------------------------

bool TrackPlayer::registerControls(ControlManager* controls)
{
    if (!controls) return false;
    setManager(controls);
    // The commands that move the play position or change the active cue or
    // loop run with the stream held: a load or unload on the load thread
    // replaces the stream, the position, the active cue and the loop under
    // the loader's open lock, and a command meeting it is dropped (it was
    // meant for the track that is going, and the new one starts where its
    // load puts it). Try-entered: the audio thread never waits.
    const auto connectHeld = [this](int32_t id, MappedControlValue::Callback callback, int32_t flag) {
        return connect(
            id,
            [this, callback = std::move(callback)](MappedControlValue& v) {
                if (!tryHoldStream()) return;
                callback(v);
                releaseStream();
            },
            flag);
    };
    // Flag 0: the deck mirrors what the player publishes.
    m_seek = connectHeld(kDeckSeek, [this](MappedControlValue& v) { seekToFraction(v.currentValue().toDouble()); }, 0);
    m_loopActive = connectHeld(kDeckCueLoopActive, [this](MappedControlValue& v) { onLoopActive(v.currentValue()); }, 0);
    m_inActiveLoop = connect(kDeckIsInActiveLoop,
                             [this](MappedControlValue& v) {
                                 if (v.currentValue().toBool()) leaveAbsoluteMode();
                             },
                             0);
    connectHeld(kDeckCueMove, [this](MappedControlValue& v) { onMove(v.currentValue().toDouble()); }, 0);
    connectHeld(kDeckSetFastLoop, [this](MappedControlValue&) { onQuickLoop(); }, 0);
    m_loopSize = connectHeld(kDeckFastLoopMode, [this](MappedControlValue&) { onLoopSizeIndex(); }, 0);
    connectHeld(kDeckJumpIntoActiveLoop,
            [this](MappedControlValue& v) {
                if (v.currentValue().toDouble() != 0.0) reanchorIntoLoop();
            },
            0);
    connectHeld(kDeckCuePointSetIn, [this](MappedControlValue&) { onLoopIn(); }, 0);
    connectHeld(kDeckCuePointSetOut, [this](MappedControlValue&) { onLoopOut(); }, 0);
    connectHeld(kDeckCueSetLoopsizeBeats, [this](MappedControlValue& v) { setLoopSizeBeats(v.currentValue().toDouble()); }, 0);
    connectHeld(kDeckCueSelectJump, [this](MappedControlValue&) { selectAndJump(); }, 0);
    connectHeld(kDeckJumpToActiveCueDirect,
            [this](MappedControlValue&) {
                if (!m_reader) return;
                m_reader->seekPlain(m_activeCue.getStart() * 0.001 * sampleRate());
                leaveAbsoluteMode();
            },
            0);
    connectHeld(kDeckJumpToActiveCueQuant, [this](MappedControlValue&) { jumpToActiveCue(quantisedJumpWanted()); }, 0);
    connectHeld(kDeckCueBeatjump, [this](MappedControlValue& v) { moveByBeats(v.currentValue().toDouble(), false); }, 0);
    connectHeld(kDeckCueBeatjumpStayInLoop, [this](MappedControlValue& v) { moveByBeats(v.currentValue().toDouble(), true); },
            0);
    m_cueButton = connectHeld(kDeckCueSetCue, [this](MappedControlValue& v) { onCueButton(v.currentValue().toBool()); }, 0);
    connectHeld(kDeckCuePlay, [this](MappedControlValue& v) { onCuePlayButton(v.currentValue().toBool()); }, 0);
    m_selectHotcue =
        connectHeld(kDeckSelectHotcue, [this](MappedControlValue& v) { onSelectHotcue(v.currentValue().toInt()); }, 0);
    m_moveMode = connect(kDeckCueMoveMode, 0);
    m_moveSize = connect(kDeckCueQuantization, 0);
    m_startPosIsCue = connect(kDeckStartPosIsCue, 0);
    m_snapBeat = connect(kDeckSnapBeat, 0);
    m_quant = connect(kDeckQuant, 0);
    m_cueSelect = connect(kDeckCueSelect, 0);
    m_cupMode = connect(kDeckCupMode, 0);
    m_loopSizeSeconds = connect(kDeckLoopSizeSeconds, 0);
    m_transportMode = connect(kTransportMode, 0);
    m_scratchOn = connect(kDeckScratchOn, 0);
    m_mapHotcue = connect(kDeckMapHotcue, 0);
    m_assignHotcue =
        connectHeld(kDeckAssignHotcue, [this](MappedControlValue& v) { onAssignHotcue(v.currentValue().toInt()); }, 0);
    m_storeAsHotcue =
        connectHeld(kDeckStoreCueAsHotcue, [this](MappedControlValue& v) { onStoreAsHotcue(v.currentValue().toInt()); }, 0);
    // Play and start belong to the channel; a track player only keeps them.
    m_play = connect(kDeckPlay, 1);
    connect(kDeckStartStop, 1);
    m_autoLoopSize = connect(kGlobalLoopAutoDetectSize, 0);
    connect(kDeckScratchExternal, 0);
    connect(kDeckJogTouch, 0);
    m_keyOn = connect(kDeckTimeStretchMatch, [this](MappedControlValue& v) { onKeyOn(v.currentValue().toBool()); }, 0);
    m_keyLockValue =
        connect(kDeckTimeStretchOn, [this](MappedControlValue& v) { onKeyLock(v.currentValue().toBool()); }, 0);
    m_key = connect(kDeckKey,
                    [this](MappedControlValue& v) {
                        if (m_reader) m_reader->setKey(std::exp2(v.currentValue().toDouble()));
                    },
                    0);
    connect(kDeckPhaseSync,
            [this](MappedControlValue& v) {
                if (v.currentValue().toBool()) phaseSync();
            },
            0);
    connect(kDeckSyncroStart,
            [this](MappedControlValue& v) {
                if (v.currentValue().toBool()) syncOrArm();
            },
            0);
    connect(kDeckBaseBpm, [this](MappedControlValue& v) { setReportedValue(v.currentValue().toDouble()); }, 0);
    return true;
}

// ---- key ----------------------------------------------------------------------------

// The values are shown unmarked: each handler does the other's work, so that
// "Key Lock" and "Key On" never run each other in a circle.
void TrackPlayer::onKeyLock(bool on)
{
    m_keyLock = on;
    if (m_reader) m_reader->setTimeStretchEnabled(on);
    if (m_keyOn) m_keyOn->setValue(I(on ? 1 : 0), false, true);
    if (m_keyLockValue) m_keyLockValue->setValue(I(on ? 1 : 0), false, true);
}

void TrackPlayer::onKeyOn(bool on)
{
    if (on && !m_keyLock) {
        const double speed = isMoving() ? getSpeed() : 0.0;
        // The pitch heard now, so that key lock does not change it.
        if (speed > 0.0) setControlValueClamped(kDeckKey, F(12.0 * std::log2(speed) * 0.083333336));
        onKeyLock(true);
        return;
    }
    // "Key On" while key lock is on already keeps it.
    onKeyLock(on && m_keyLock);
}

// ---- loading ------------------------------------------------------------------------

std::shared_ptr<AudioStream> TrackPlayer::getAudioStream() const
{
    return m_reader ? m_reader->loader().stream() : nullptr;
}

bool TrackPlayer::copyStreamRange(double startMs, double lengthMs, AudioWavePair& out, const AudioStream* expected)
{
    if (!m_reader) return false;
    AudioStreamLoader& loader = m_reader->loader();
    return loader.copyFrames(startMs * 0.001, lengthMs * 0.001, out, expected);
}

void TrackPlayer::refresh(uint32_t elapsedMs)
{
    if (m_reader) m_reader->refresh(float(elapsedMs));
    if (guiTickWanted()) requestGuiTick();
}

void TrackPlayer::requestGuiTick()
{
    if (m_tickPosted.exchange(true, std::memory_order_acq_rel)) return;
    std::shared_ptr<std::atomic<bool>> alive = m_alive;
    const JobFunction tick = [alive, this] {
        if (!alive->load()) return;
        m_tickPosted.store(false, std::memory_order_release);
        onGuiTick();
    };
    // Without a GUI thread (a headless tool) the tick runs here.
    if (!invokeInGuiThread(tick)) tick();
}

void TrackPlayer::setReportedValue(double bpm)
{
    Transport::setReportedValue(bpm);
    if (MappedControlValue* own = findValue(kDeckBaseBpm))
        own->setValue(ControlValue::fromFloat(float(bpm)), false, true);
}

void TrackPlayer::notifyStripeChanged()
{
    m_sinks.notify([this](void* sink) { static_cast<TrackPlayerSink*>(sink)->onStripeChanged(*this, m_stripe); });
}

void TrackPlayer::setStripe(const StripeData& stripe)
{
    Hcy::GP::CriticalSectionGuard hold(&m_stripeLock);
    m_stripe = stripe;
    notifyStripeChanged();
}

StripeData TrackPlayer::getStripe() const
{
    Hcy::GP::CriticalSectionGuard hold(&m_stripeLock);
    return m_stripe;
}

bool TrackPlayer::readStripe(const ByteKey256& key)
{
    Hcy::GP::CriticalSectionGuard hold(&m_stripeLock);
    StripeData data;
    if (!StripeData::readFile(key, data, nullptr)) return false;
    m_stripe = std::move(data);
    notifyStripeChanged();
    return true;
}

int32_t TrackPlayer::loadFile(const Hcy::GP::FileName& location, const ByteKey256* stripeKey)
{
    unload();
    if (!m_reader) return 1;
    AudioStreamLoader& loader = m_reader->loader();
    if (!loader.openFile(location)) {
        loader.beatDetector().reset();
        return 1;
    }
    onStreamOpened();
    if (stripeKey) {
        readStripe(*stripeKey);
    } else {
        Hcy::GP::CriticalSectionGuard hold(&m_stripeLock);
        m_stripe.clear();
    }
    return 0;
}

int32_t TrackPlayer::setStream(std::shared_ptr<AudioStream> stream)
{
    if (!stream || !m_reader) return 1;
    setInstallingStream(true);
    unload();
    int32_t result = 1;
    if (m_reader->loader().setStream(std::move(stream))) {
        onStreamOpened();
        result = 0;
    } else {
        m_reader->loader().beatDetector().reset();
    }
    setInstallingStream(false);
    return result;
}

void TrackPlayer::onStreamOpened()
{
    AudioStreamLoader& loader = m_reader->loader();
    {
        loader.enterOpenLock();
        // The beat detector was set to this rate (and emptied) while the
        // stream was installed, under every load lock. Setting it again here
        // would race the refresh thread, which may already be detecting the
        // first onsets, and throw them away.
        const uint32_t rate = loader.sampleRate();
        m_reader->setSampleRate(rate);
        m_activeCue.setType(ContentEntryTrackCue::TypeCue);
        m_activeCue.setStart(0.0);
        m_activeCue.setLength(0.0);
        applyLoop();
        // Short samples loop by themselves: a track no longer than the
        // setting (whole seconds) becomes one loop over its whole length.
        const int32_t e = readInt(m_autoLoopSize, 0);
        const double length = trackLengthSeconds();
        if (e > 0 && length > 0.0 && e >= int32_t(length)) {
            m_activeCue.setStart(0.0);
            m_activeCue.setLength(length * 1000.0);
            m_activeCue.setType(kLoopCueType);
            m_loopEngaged = true;
            applyLoop();
            showOwn(m_loopActive, I(1));
        }
        loader.leaveOpenLock();
    }
    m_sinks.notify([this](void* sink) { static_cast<TrackPlayerSink*>(sink)->onTrackLoaded(*this); });
}

void TrackPlayer::unload()
{
    if (!m_reader) return;
    Hcy::GP::countChange();
    AudioStreamLoader& loader = m_reader->loader();
    loader.close();
    {
        Hcy::GP::CriticalSectionGuard hold(&m_stripeLock);
        if (!m_stripe.isEmpty()) {
            m_stripe.clear();
            notifyStripeChanged();
        }
    }
    loader.enterOpenLock();
    m_loopEngaged = false;
    // A phase sync asked for the track that goes is not the next one's.
    m_phaseSyncRequested.store(false, std::memory_order_relaxed);
    // Shown, its handler's work done: a handler run on the audio thread
    // would write the loop state while the next load writes it here.
    showOwn(m_loopActive, I(0));
    m_reader->seekPlain(0.0);
    resetActiveCueAtPosition();
    loader.leaveOpenLock();
}

// ---- rendering ------------------------------------------------------------------------

void TrackPlayer::setFormat(uint32_t blockSize, uint32_t rate)
{
    if (m_reader) m_reader->setEngineSampleRate(double(rate));
    BufferedMixerStream::setFormat(blockSize, rate);
}

// Audio thread: no allocation, no blocking lock.
void TrackPlayer::processBlock()
{
    AudioWavePair& out = getWorkBuffer();
    const uint32_t blockFrames = out.frames();
    if (!m_reader || !isProcessEnabled()) {
        out.clear(blockFrames);
        return;
    }
    AudioStreamLoader& loader = m_reader->loader();
    // The loader thread is opening, closing or refreshing: one block of
    // silence, the position stays.
    if (!loader.tryEnterOpenLock()) {
        out.clear(blockFrames);
        return;
    }
    if (!hasStream()) {
        out.clear(blockFrames);
        loader.leaveOpenLock();
        return;
    }
    const double rate = streamRate(m_reader.get());
    const double engineRate = MixerStream::sampleRate() > 0 ? double(MixerStream::sampleRate()) : 44100.0;

    const double offset = positionOffsetSum();
    if (offset != 0.0) {
        const bool wasInside = isLoopEngaged() && isInsideActiveLoop();
        double chain = 1.0;
        for (const SyncUnit* m = master(); m; m = m->master()) chain *= m->ownSpeed();
        const double r = chain != 0.0 ? speedRatio() / chain : speedRatio();
        const double target = (positionSeconds() + offset * r) * rate;
        if (isFinite(target) && isFrameInRange(target)) m_reader->seekPlain(target);
        if (wasInside) reanchorIntoLoop();
    }

    if (getFlag()) {
        const double target = getControlPosition();
        if (std::fabs(target - positionSeconds()) > 0.0001 && isFrameInRange(target * rate))
            m_reader->seekPlain(target * rate);
    } else if (m_transportMode && !m_transportMode->currentValue().equalsInt(2) && getControlPosition() <= 0.1 &&
               skipping()) {
        m_reader->seekPlain(0.0);
    }

    // The transport's speed, read once: the sync steps below move the
    // position, never the speed (the transport update sets it).
    const double transportSpeed = getSpeed();
    const bool moving = transportSpeed != 0.0;
    double speed = transportSpeed;
    if (moving) {
        if (m_syncroCountdown == 0) {
            const int32_t d = framesToMasterBeat();
            if (d > 0) {
                m_syncroCountdown = d;
            } else {
                m_syncroCountdown = -1;
                phaseSyncNow();
            }
        }
        if (m_syncroCountdown > 0) {
            m_syncroCountdown -= int32_t(std::min<uint32_t>(blockFrames, uint32_t(m_syncroCountdown)));
            if (m_syncroCountdown < 1) {
                m_syncroCountdown = -1;
                phaseSyncNow();
            } else {
                // The deck waits on its position for the master's beat.
                speed = 0.0;
            }
        }
    } else {
        speed = 0.0;
    }
    if (m_phaseSyncRequested.exchange(false, std::memory_order_relaxed)) phaseSyncNow();

    if (m_scratchOn) {
        if (moving && getPhaseSync() && getReportedValue() >= kMinimumBpm && canSync() &&
            m_scratchOn->currentValue().equalsInt(0))
            phaseSyncNow();
        if (m_loopEngaged) engageStoredLoops(speed, blockFrames);
        // Backwards the stretcher cannot follow: key lock waits 100 ms.
        if (speed < 0.0) m_reader->setKeyLockHoldOff(DeckStreamReader::kKeyLockHoldOffMs);
        int32_t mode = 0;
        if (m_keyLock && !(m_reader->keyLockHoldOff() > 0.0f)) mode = keyLockAllowsEfficientMode() ? 1 : 4;
        m_reader->setMode(mode);
        m_reader->tickCountdown(float(blockFrames * 1000.0 / engineRate));
        m_reader->setSpeed(speed);
        m_reader->setTempoMultiplier(1.0);
        m_reader->render(out);
    }
    loader.leaveOpenLock();
}

void TrackPlayer::engageStoredLoops(double speed, uint32_t blockFrames)
{
    if (!m_loopEngaged || m_reader->isInLoop()) return;
    const double rate = sampleRate();
    const double engineRate = MixerStream::sampleRate() > 0 ? double(MixerStream::sampleRate()) : 44100.0;
    const double from = positionSeconds() * rate;
    const double to = from + speed * blockFrames / engineRate * rate;
    const double lo = std::min(from, to), hi = std::max(from, to);
    for (const ContentEntryTrackCue& cue : getCues(kAudioCues)) {
        if (cue.getType() != kLoopCueType) continue;
        const double s = cue.getStart() * rate * 0.001;
        const double e = (cue.getStart() + cue.getLength()) * rate * 0.001;
        if (e < lo || s > hi) continue;
        if (cue.getStart() >= 0.0) m_activeCue.setStart(cue.getStart());
        if (cue.getLength() >= 0.0) m_activeCue.setLength(cue.getLength());
        m_activeCue.setType(kLoopCueType);
        applyLoop();
    }
}

// ---- phase --------------------------------------------------------------------------

void TrackPlayer::update()
{
    SyncUnit::update();
    setPhase(computePhase());
}

double TrackPlayer::computePhase()
{
    if (!m_reader || !hasStream()) return 0.0;
    // A load or unload replaces the position and the grid: the phase stays
    // until the next block.
    AudioStreamLoader& loader = m_reader->loader();
    if (!loader.tryEnterOpenLock()) return phase();
    const double r = computePhaseLocked();
    loader.leaveOpenLock();
    return r;
}

double TrackPlayer::computePhaseLocked()
{
    double pos = positionSeconds();
    const double tempo = bpm();
    if (pos < 0.0) {
        if (tempo > kMinimumBpm) {
            const double beat = 60.0 / tempo;
            pos -= std::floor(pos / beat) * beat;
        } else {
            pos = 0.0;
        }
    }
    // The caller holds the loader's open lock, which keeps the detector.
    if (!hasGrid()) {
        const double frame = double(int64_t(pos * streamRate(m_reader.get())));
        return m_reader->loader().beatDetector().beatPhase(frame, float(tempo));
    }
    double next = 0.0;
    if (!snapForward(pos, next) || !(tempo > kMinimumBpm)) return 0.0;
    double r = (pos - next) / (60.0 / tempo);
    while (r < -0.5) r += 1.0;
    return r;
}

int32_t TrackPlayer::framesToMasterBeat() const
{
    const double effective = getSpeed() * getReportedValue();
    if (!(effective > 0.0)) return 0;
    const double engineRate = MixerStream::sampleRate() > 0 ? double(MixerStream::sampleRate()) : 44100.0;
    const double frames = compareWithMaster(true) * 60.0 / effective * engineRate;
    return isFinite(frames) && isFrameInRange(frames) ? int32_t(frames) : 0;
}

void TrackPlayer::phaseSync()
{
    // A request from a control handler runs in the next render step: the
    // handlers run before the sync step has taken this block's phases, so
    // this player's phase (just updated by its channel) and the master's
    // (one block old) would be of different moments and the deck would land
    // a block off the beat. In the render step every phase is of the same
    // moment, the start of the block.
    m_phaseSyncRequested.store(true, std::memory_order_relaxed);
}

void TrackPlayer::phaseSyncNow()
{
    const double tempo = getReportedValue();
    if (!(tempo > 0.0)) return;
    const double delta = -compareWithMaster(true) * 60.0 / tempo;
    if (std::fabs(delta) > 0.00001) seekRelative(delta, true);
}

void TrackPlayer::syncOrArm()
{
    if (isMoving())
        phaseSync();
    else
        m_syncroCountdown = 0;
}

void TrackPlayer::addSink(TrackPlayerSink* sink)
{
    if (sink) m_sinks.addSink(sink);
}

void TrackPlayer::removeSink(TrackPlayerSink* sink)
{
    if (sink) m_sinks.removeSink(sink);
}

void TrackPlayer::onGuiTick()
{
    if (!m_cueChangePending.exchange(false, std::memory_order_acq_rel)) return;
    m_sinks.notify([this](void* sink) { static_cast<TrackPlayerSink*>(sink)->onCuesChanged(*this); });
}

bool TrackPlayer::hasStream() const { return m_reader && m_reader->loader().hasStream(); }

bool TrackPlayer::tryHoldStream() { return !m_reader || m_reader->loader().tryEnterOpenLock(); }

void TrackPlayer::releaseStream()
{
    if (m_reader) m_reader->loader().leaveOpenLock();
}

// ---- position ---------------------------------------------------------------------

double TrackPlayer::sampleRate() const { return streamRate(m_reader.get()); }

double TrackPlayer::positionSeconds() const
{
    if (!m_reader) return 0.0;
    const double frames = m_reader->isSeekPending() ? m_reader->targetPosition() : m_reader->position();
    return frames / streamRate(m_reader.get());
}

double TrackPlayer::trackLengthSeconds() const
{
    if (!m_reader || !m_reader->loader().hasStream()) return 0.0;
    return double(m_reader->loader().lengthMs()) * 0.001;
}

bool TrackPlayer::isLoopEngaged() const { return m_loopEngaged && m_activeCue.getType() == kLoopCueType; }

bool TrackPlayer::isInsideActiveLoop() const { return isInsideActiveLoopAt(positionSeconds()); }

bool TrackPlayer::isInsideActiveLoopAt(double seconds) const
{
    const double rate = streamRate(m_reader.get());
    const int64_t p = int64_t(seconds * rate);
    const int64_t s = wholeFrames(m_activeCue.getStart(), rate);
    const int64_t e = wholeFrames(m_activeCue.getStart() + m_activeCue.getLength(), rate);
    return p >= s && p <= e;
}

bool TrackPlayer::isBeingScratched() const
{
    return m_scratchOn && m_scratchOn->currentValue().toBool() && isInternalMode();
}

bool TrackPlayer::isInternalMode() const { return !m_transportMode || m_transportMode->currentValue().toInt() == 2; }

Controllable* TrackPlayer::transportOwner() const
{
    if (MixerDeckChannel* owner = channel()) return owner;
    return parent();
}

bool TrackPlayer::isPlayOn() const
{
    const Controllable* owner = transportOwner();
    const std::optional<ControlValue> play = owner ? owner->controlValueInherited(kDeckPlay) : std::nullopt;
    return play && play->toInt() == 1;
}

// ---- cue lists --------------------------------------------------------------------

// Not the audio thread: copies and frees.
void TrackPlayer::setCues(const std::vector<ContentEntryTrackCue>& cues)
{
    {
        Hcy::GP::CriticalSectionGuard hold(&m_cueLock);
        m_cues = cues;
        m_pendingCues = cues;
        m_cuesChanged.store(true, std::memory_order_release);
    }
    const bool grid = std::any_of(cues.begin(), cues.end(),
                                  [](const ContentEntryTrackCue& c) { return c.getType() == ContentEntryTrackCue::TypeGrid; });
    m_hasGrid.store(grid, std::memory_order_release);
    m_cueChangePending.store(true, std::memory_order_release);
}

// kAudioCues: audio thread, no allocation, never waits.
const std::vector<ContentEntryTrackCue>& TrackPlayer::getCues(int32_t which)
{
    if (which != kAudioCues) return m_cues;
    if (!m_cuesChanged.load(std::memory_order_acquire)) return m_audioCues;
    if (!m_cueLock.tryEnter()) return m_audioCues;
    m_audioCues.swap(m_pendingCues);
    m_cuesChanged.store(false, std::memory_order_release);
    m_cueLock.leave();
    return m_audioCues;
}

void TrackPlayer::copyCueList(std::vector<ContentEntryTrackCue>& out) const
{
    Hcy::GP::CriticalSectionGuard hold(&m_cueLock);
    out = m_cues;
}

// ---- jumps and seeks --------------------------------------------------------------

void TrackPlayer::leaveAbsoluteMode()
{
    // In the application the deck's mode lives in the engine's table, where
    // the timecode input and the widgets read it: the application switches
    // it there, and keeps the change visible to the mode's handlers.
    if (IAppBaseEngine* app = m_channel ? m_channel->application() : nullptr) {
        app->switchToRelativeMode(m_channel->applicationDeck(), true);
        return;
    }
    if (m_transportMode && m_transportMode->currentValue().equalsInt(0)) setOwn(m_transportMode, I(1));
}

void TrackPlayer::seekSeconds(double seconds, bool notify, bool loopAware)
{
    if (!m_reader || !isFinite(seconds)) return;
    const double target = seconds * sampleRate();
    if (!isFrameInRange(target)) return;
    if (loopAware)
        m_reader->seek(target, 1);
    else
        m_reader->seekPlain(target);
    if (notify) leaveAbsoluteMode();
}

void TrackPlayer::seekRelative(double delta, bool stayInLoop)
{
    if (!m_reader || !isFinite(delta) || delta == 0.0) return;
    const double position = positionSeconds();
    const double ms = position * 1000.0;
    const bool wasInside =
        ms >= m_activeCue.getStart() && ms <= m_activeCue.getStart() + m_activeCue.getLength();
    const double target = (position + delta) * sampleRate();
    if (!isFrameInRange(target)) return;
    m_reader->seek(target, 1);
    leaveAbsoluteMode();
    if (stayInLoop && wasInside && isLoopEngaged()) reanchorIntoLoop();
}

void TrackPlayer::moveByBeats(double beats, bool stayInLoop)
{
    const double tempo = bpm();
    if (!(tempo >= kMinimumBpm) || !isFinite(tempo) || !isFinite(beats)) return;
    seekRelative(beats * 60.0 / tempo, stayInLoop);
}

void TrackPlayer::reanchorIntoLoop()
{
    if (!m_reader || !isLoopEngaged()) return;
    const double rate = sampleRate();
    const double p = positionSeconds() * rate;
    const double s = m_activeCue.getStart() * 0.001 * rate;
    const double e = (m_activeCue.getStart() + m_activeCue.getLength()) * 0.001 * rate;
    const double length = e - s;
    if (!(length > 0.0)) return;
    double target;
    if (p > s) {
        target = s + std::fmod(p - s, length);
    } else {
        const double rest = std::fmod(s - p, length);
        target = rest > 0.001 ? e - rest : s;
    }
    m_reader->seekPlain(target);
    leaveAbsoluteMode();
}

void TrackPlayer::jumpToActiveCue(bool quantised)
{
    if (!m_reader) return;
    const double start = m_activeCue.getStart() * 0.001;
    const double tempo = bpm();
    if (quantised && tempo >= kMinimumBpm) {
        const double exact = (start - positionSeconds()) * tempo / 60.0;
        // Halves away from zero: 2.5 beats is 3, -2.5 is -3.
        const double beats = std::trunc(exact >= 0.0 ? exact + 0.5 : exact - 0.5);
        moveByBeats(beats, isLoopEngaged());
        return;
    }
    m_reader->seekPlain(start * sampleRate());
    leaveAbsoluteMode();
}

void TrackPlayer::seekToFraction(double fraction)
{
    if (!m_reader || !isFinite(fraction)) return;
    const double x = fraction * trackLengthSeconds();
    leaveAbsoluteMode();
    const double tempo = bpm();
    bool quantise = false;
    if (ControlManager* controls = manager())
        if (const Control* global = controls->control(EngineControl::kQuantOn))
            quantise = global->currentValue(0).equalsInt(1);
    if (quantise && isMoving() && tempo >= kMinimumBpm) {
        // Ties to even (the current rounding mode).
        const double beats = std::nearbyint((x - positionSeconds()) / (60.0 / tempo));
        moveByBeats(beats, false);
        return;
    }
    m_reader->seek(x * sampleRate(), 1);
    leaveAbsoluteMode();
}

// ---- cue and loop editing ---------------------------------------------------------

void TrackPlayer::setActiveCueRange(int32_t type, double startMs, double lengthMs)
{
    m_activeCue.setType(type);
    m_activeCue.setStart(startMs);
    m_activeCue.setLength(lengthMs);
    applyLoop();
}

void TrackPlayer::setActiveCue(const ContentEntryTrackCue& cue)
{
    m_activeCue.setType(cue.getType());
    m_activeCue.setStart(cue.getStart());
    m_activeCue.setLength(cue.getLength());
    applyLoop();
}

double TrackPlayer::currentPosition(bool snapped)
{
    const double position = positionSeconds();
    return snapped ? snapNearest(position, kSnapDistance) : position;
}

ContentEntryTrackCue TrackPlayer::makeCueAtPosition() const
{
    if (!m_startPosIsCue && !m_snapBeat) return ContentEntryTrackCue();
    // The audio thread moves the active cue and the position meanwhile:
    // both come from one published picture.
    const Playhead now = playhead();
    ContentEntryTrackCue cue = now.cue();
    const bool snap = m_snapBeat && m_snapBeat->currentValue().toBool();
    double position = now.positionSeconds;
    if (snap) {
        // Asked off the audio thread (a loop copied into a sample slot): the
        // grid comes from a copy of the cue list taken under its lock. The
        // audio thread's own list is only ever taken over by the audio
        // thread, which may be walking it right now.
        std::vector<ContentEntryTrackCue> cues;
        copyCueList(cues);
        position = const_cast<TrackPlayer*>(this)->snapNearest(position, kSnapDistance, cues);
    }
    cue.setStart(position * 1000.0);
    cue.setLength(0.0);
    cue.setType(ContentEntryTrackCue::TypeCue);
    return cue;
}

void TrackPlayer::resetActiveCueAtPosition()
{
    const bool snap = m_snapBeat && m_snapBeat->currentValue().toBool();
    m_activeCue.setType(ContentEntryTrackCue::TypeCue);
    m_activeCue.setStart(currentPosition(snap) * 1000.0);
    m_activeCue.setLength(0.0);
    applyLoop();
    setOwn(m_startPosIsCue, I(1));
}

// Audio thread: the active cue's numbers change in place (a copy of the
// record would copy its name on the heap).
void TrackPlayer::setCueHere()
{
    if (m_startPosIsCue || m_snapBeat) {
        const bool snap = m_snapBeat && m_snapBeat->currentValue().toBool();
        m_activeCue.setStart(currentPosition(snap) * 1000.0);
    } else {
        m_activeCue.setStart(0.0);
    }
    m_activeCue.setLength(0.0);
    m_activeCue.setType(ContentEntryTrackCue::TypeCue);
    applyLoop();
    setOwn(m_startPosIsCue, I(1));
}

void TrackPlayer::setLoopLengthSeconds(double seconds)
{
    if (!isFinite(seconds)) return;
    m_activeCue.setLength(seconds * 1000.0);
    m_activeCue.setType(seconds == 0.0 ? ContentEntryTrackCue::TypeCue : kLoopCueType);
    applyLoop();
}

void TrackPlayer::setLoopSizeBeats(double beats)
{
    if (!isFinite(beats)) return;
    const double tempo = bpm();
    if (!(tempo > kMinimumBpm)) {
        engageLoop(false);
        return;
    }
    const double position = positionSeconds();
    const double start = m_activeCue.getStart() * 0.001;
    const bool wasInside = position >= start && position <= start + m_activeCue.getLength() * 0.001;
    const double length = beats / tempo * 60.0;
    if (length * sampleRate() <= kMinimumLoopFrames) return;
    m_activeCue.setLength(length * 1000.0);
    m_activeCue.setType(kLoopCueType);
    applyLoop();
    if (wasInside && isLoopEngaged()) reanchorIntoLoop();
}

void TrackPlayer::setLoopOut()
{
    const bool snap = m_snapBeat && m_snapBeat->currentValue().toBool();
    const double length = currentPosition(snap) - m_activeCue.getStart() * 0.001;
    if (length > 0.0) {
        setLoopLengthSeconds(length);
        engageLoop(true);
    }
    reanchorIntoLoop();
}

void TrackPlayer::moveLoop(double d, bool moveStart, bool moveEnd)
{
    if (!isFinite(d) || m_activeCue.getType() != kLoopCueType) return;
    const bool wasInside = isInsideActiveLoop();
    const double rate = sampleRate();
    const double lengthSeconds = m_activeCue.getLength() * 0.001;
    if (moveStart && moveEnd) {
        m_activeCue.setStart(m_activeCue.getStart() + d * 1000.0);
    } else if (moveStart) {
        if (!((lengthSeconds - d) * rate > kMinimumLoopFrames)) return;
        const double newStart = m_activeCue.getStart() + d * 1000.0;
        // A start that would fall before the track keeps the loop whole.
        if (newStart < 0.0) return;
        m_activeCue.setStart(newStart);
        m_activeCue.setLength(m_activeCue.getLength() - d * 1000.0);
    } else if (moveEnd) {
        if (!((d + lengthSeconds) * rate > kMinimumLoopFrames)) return;
        m_activeCue.setLength(m_activeCue.getLength() + d * 1000.0);
    } else {
        return;
    }
    applyLoop();
    if (wasInside && isLoopEngaged()) reanchorIntoLoop();
}

void TrackPlayer::moveLoopByLoops(double x, bool moveStart, bool moveEnd)
{
    if (!isFinite(x)) return;
    const double length = m_activeCue.getLength() * 0.001;
    if (moveStart && moveEnd) {
        moveLoop(length * x, true, true);
        return;
    }
    if (x == 0.0) return;
    const double d = x >= 0.0 ? length * x : length / (2.0 * x);
    moveLoop(moveStart ? -d : d, moveStart, moveEnd);
}

void TrackPlayer::moveLoopByBeats(double x, bool moveStart, bool moveEnd)
{
    const double tempo = bpm();
    if (!(tempo >= kMinimumBpm) || !isFinite(x)) return;
    const int32_t k = readInt(m_moveSize, 0);
    moveLoop(60.0 / tempo * moveSizeBeats(k) * x, moveStart, moveEnd);
}

// Audio thread: the cue change is only flagged; the GUI tick tells the sinks.
void TrackPlayer::applyLoop()
{
    if (!m_reader) return;
    const double rate = sampleRate();
    const double start = rate * m_activeCue.getStart() * 0.001;
    const double end = rate * (m_activeCue.getStart() + m_activeCue.getLength()) * 0.001;
    m_reader->setLoop(start, end, m_activeCue.getRepeats(), isLoopEngaged());
    setOwn(m_loopSizeSeconds, F(m_activeCue.getLength() * 0.001));
    AudioStreamLoader& loader = m_reader->loader();
    if (loader.bufferCount() > AudioStreamLoader::LoopStartSlot)
        loader.setBufferPosition(bufferFrame(start), AudioStreamLoader::LoopStartSlot);
    if (m_activeCue.getType() == kLoopCueType && loader.bufferCount() > AudioStreamLoader::LoopEndSlot)
        loader.setBufferPosition(bufferFrame(end), AudioStreamLoader::LoopEndSlot);
    m_cueChangePending.store(true, std::memory_order_release);
    publishPlayhead();
}

void TrackPlayer::selectAndJump()
{
    const int32_t i = readInt(m_cueSelect, -1);
    const std::vector<ContentEntryTrackCue>& cues = getCues(kAudioCues);
    if (i < 0 || i >= int32_t(cues.size())) return;
    jumpToCue(cues[size_t(i)]);
}

void TrackPlayer::jumpToCue(const ContentEntryTrackCue& cue)
{
    setActiveCue(cue);
    jumpToActiveCue(quantisedJumpWanted());
    setOwn(m_startPosIsCue, I(1));
}

void TrackPlayer::selectCue(int32_t index)
{
    setOwn(m_cueSelect, I(index));
    selectAndJump();
}

bool TrackPlayer::findHotcue(int32_t hotcue)
{
    if (hotcue < 0) return false;
    const std::vector<ContentEntryTrackCue>& cues = getCues(kAudioCues);
    for (size_t i = 0; i < cues.size(); ++i) {
        if (cues[i].getHotcue() != hotcue) continue;
        // The cue found, from this list: asking for the list again (as
        // selectCue does) may take over one handed in meanwhile, in which
        // the index holds another cue.
        setOwn(m_cueSelect, I(int32_t(i)));
        jumpToCue(cues[i]);
        return true;
    }
    return false;
}

// ---- snapping ---------------------------------------------------------------------

const ContentEntryTrackCue* TrackPlayer::gridAnchor(double limitSeconds)
{
    return gridAnchor(getCues(kAudioCues), limitSeconds);
}

const ContentEntryTrackCue* TrackPlayer::gridAnchor(const std::vector<ContentEntryTrackCue>& cues,
                                                    double limitSeconds)
{
    const ContentEntryTrackCue* anchor = nullptr;
    for (const ContentEntryTrackCue& cue : cues) {
        if (cue.getType() != ContentEntryTrackCue::TypeGrid) continue;
        if (cue.getStart() * 0.001 > limitSeconds) break;
        anchor = &cue;
    }
    return anchor;
}

bool TrackPlayer::snapForward(double position, double& result)
{
    return snapForward(position, result, getCues(kAudioCues));
}

bool TrackPlayer::snapForward(double position, double& result, const std::vector<ContentEntryTrackCue>& cues)
{
    if (!isFinite(position)) return false;
    const double tempo = bpm();
    if (tempo >= kMinimumBpm) {
        const double beat = 60.0 / tempo;
        if (const ContentEntryTrackCue* anchor = gridAnchor(cues, position + beat)) {
            const double a = anchor->getStart() * 0.001;
            result = beat * std::ceil((position + 0.001 - a) / beat) + a;
            return true;
        }
    }
    if (!m_reader) return false;
    AudioStreamLoader& loader = m_reader->loader();
    if (!loader.hasStream() || loader.sampleRate() == 0 || !loader.tryEnterOpenLock()) return false;
    uint32_t frame = bufferFrame(position * sampleRate() + 0.5);
    const bool found = loader.beatDetector().findOnset(0, frame) >= 0;
    const double rate = double(loader.sampleRate());
    loader.leaveOpenLock();
    if (!found) return false;
    result = double(frame) / rate;
    return true;
}

bool TrackPlayer::snapBackward(double position, double& result)
{
    return snapBackward(position, result, getCues(kAudioCues));
}

bool TrackPlayer::snapBackward(double position, double& result, const std::vector<ContentEntryTrackCue>& cues)
{
    if (!isFinite(position)) return false;
    if (const ContentEntryTrackCue* anchor = gridAnchor(cues, position)) {
        const double tempo = bpm();
        if (!(tempo >= kMinimumBpm)) {
            result = position;
            return true;
        }
        const double beat = 60.0 / tempo;
        const double a = anchor->getStart() * 0.001;
        result = a - std::ceil((a + 0.001 - position) / beat) * beat;
        return true;
    }
    if (!m_reader) return false;
    AudioStreamLoader& loader = m_reader->loader();
    if (!loader.hasStream() || loader.sampleRate() == 0 || !loader.tryEnterOpenLock()) return false;
    uint32_t frame = bufferFrame(position * sampleRate());
    const bool found = loader.beatDetector().findPreviousOnset(0, frame) >= 0;
    const double rate = double(loader.sampleRate());
    loader.leaveOpenLock();
    if (!found) return false;
    result = double(frame) / rate;
    return true;
}

double TrackPlayer::snapNearest(double position, double maxDistance)
{
    return snapNearest(position, maxDistance, getCues(kAudioCues));
}

double TrackPlayer::snapNearest(double position, double maxDistance, const std::vector<ContentEntryTrackCue>& cues)
{
    if (!isFinite(position)) return position;
    if (position < 0.0) position = 0.0;
    double down = -1.0, up = -1.0;
    const bool downFound = snapBackward(position + 0.001, down, cues);
    const bool upFound = snapForward(std::max(position - 0.001, 0.0), up, cues);
    const double downDistance = downFound ? std::fabs(position - down) : maxDistance;
    const double upDistance = upFound ? std::fabs(up - position) : maxDistance;
    if (downFound && down >= 0.0 && upDistance > downDistance) return downDistance < maxDistance ? down : position;
    return upDistance < maxDistance ? up : position;
}

// ---- after every block ------------------------------------------------------------

void TrackPlayer::updatePositionDisplay()
{
    // A load or unload holds the open lock while it replaces the stream,
    // the cue and the loop: the display and the picture wait for the next
    // block rather than read them half changed.
    AudioStreamLoader* loader = m_reader ? &m_reader->loader() : nullptr;
    if (loader && !loader->tryEnterOpenLock()) return;
    updatePositionDisplayLocked();
    if (loader) loader->leaveOpenLock();
}

void TrackPlayer::updatePositionDisplayLocked()
{
    // The position, the loop state and the span test are worked out once
    // for the display and the picture: the values shown below change no
    // position (their handlers run in the next control pass).
    const double position = positionSeconds();
    if (m_seek && !m_seek->testChanged(ControlChange::Dispatch)) {
        const double length = trackLengthSeconds();
        const double fraction = length > 0.0 ? std::clamp(position / length, 0.0, 1.0) : 0.0;
        // Unmarked: the display must not run the seek handler.
        MappedControlValue* follower = m_seekFollower.load(std::memory_order_acquire);
        if (!follower)
            m_seek->setValue(F(fraction), false, true);
        else if (m_seek->showUnreported(F(fraction)) && !follower->testChanged(ControlChange::Dispatch))
            follower->mappedControl().setValueClamped(*follower, m_seek->currentValue());
    }
    const bool engaged = isLoopEngaged();
    const bool inside = isInsideActiveLoopAt(position);
    // Shown when it changes: it rarely does, and an equal write changes
    // nothing.
    const int32_t shownInside = engaged && inside ? 1 : 0;
    if (m_inActiveLoop && !m_inActiveLoop->currentValue().equalsInt(shownInside))
        setOwn(m_inActiveLoop, I(shownInside));
    publishPlayhead(position, engaged, inside);
}

// ---- the published playhead -------------------------------------------------------

ContentEntryTrackCue TrackPlayer::Playhead::cue() const
{
    ContentEntryTrackCue c;
    c.setType(cueType);
    c.setStart(cueStartMs);
    c.setLength(cueLengthMs);
    c.setRepeats(cueRepeats);
    return c;
}

// No allocation, no lock: the audio thread publishes after every block.
void TrackPlayer::publishPlayhead() { publishPlayhead(positionSeconds(), isLoopEngaged(), isInsideActiveLoop()); }

void TrackPlayer::publishPlayhead(double positionSeconds, bool loopEngaged, bool insideLoop)
{
    // One writer at a time; a publication another thread is making is not
    // waited for: the next block publishes again.
    bool idle = false;
    if (!m_playheadWriter.compare_exchange_strong(idle, true, std::memory_order_acquire)) return;
    // Each field is stored with release and loaded with acquire: a reader
    // that sees a field of this publication also sees the odd count before
    // it, and reads the count again after the fields.
    // The same publication again (a player at rest, every block) changes
    // nothing a reader could see: the writer alone stores these fields.
    if (m_publishedCueType.load(std::memory_order_relaxed) == m_activeCue.getType() &&
        sameBits(m_publishedCueStart.load(std::memory_order_relaxed), m_activeCue.getStart()) &&
        sameBits(m_publishedCueLength.load(std::memory_order_relaxed), m_activeCue.getLength()) &&
        m_publishedCueRepeats.load(std::memory_order_relaxed) == m_activeCue.getRepeats() &&
        sameBits(m_publishedPosition.load(std::memory_order_relaxed), positionSeconds) &&
        m_publishedLoopEngaged.load(std::memory_order_relaxed) == loopEngaged &&
        m_publishedInsideLoop.load(std::memory_order_relaxed) == insideLoop) {
        m_playheadWriter.store(false, std::memory_order_release);
        return;
    }
    const uint32_t sequence = m_playheadSequence.load(std::memory_order_relaxed);
    m_playheadSequence.store(sequence + 1, std::memory_order_relaxed);
    m_publishedCueType.store(m_activeCue.getType(), std::memory_order_release);
    m_publishedCueStart.store(m_activeCue.getStart(), std::memory_order_release);
    m_publishedCueLength.store(m_activeCue.getLength(), std::memory_order_release);
    m_publishedCueRepeats.store(m_activeCue.getRepeats(), std::memory_order_release);
    m_publishedPosition.store(positionSeconds, std::memory_order_release);
    m_publishedLoopEngaged.store(loopEngaged, std::memory_order_release);
    m_publishedInsideLoop.store(insideLoop, std::memory_order_release);
    m_playheadSequence.store(sequence + 2, std::memory_order_release);
    m_playheadWriter.store(false, std::memory_order_release);
}

TrackPlayer::Playhead TrackPlayer::playhead() const
{
    Playhead p;
    for (;;) {
        const uint32_t before = m_playheadSequence.load(std::memory_order_acquire);
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        p.cueType = m_publishedCueType.load(std::memory_order_acquire);
        p.cueStartMs = m_publishedCueStart.load(std::memory_order_acquire);
        p.cueLengthMs = m_publishedCueLength.load(std::memory_order_acquire);
        p.cueRepeats = m_publishedCueRepeats.load(std::memory_order_acquire);
        p.positionSeconds = m_publishedPosition.load(std::memory_order_acquire);
        p.loopEngaged = m_publishedLoopEngaged.load(std::memory_order_acquire);
        p.insideLoop = m_publishedInsideLoop.load(std::memory_order_acquire);
        if (m_playheadSequence.load(std::memory_order_relaxed) == before) return p;
    }
}

// ---- control handlers -------------------------------------------------------------

void TrackPlayer::setOwn(MappedControlValue* handle, const ControlValue& value)
{
    if (handle) handle->setValue(value, true, true);
}

void TrackPlayer::showOwn(MappedControlValue* handle, const ControlValue& value)
{
    if (!handle) return;
    handle->setValue(value, false, true);
    handle->setChangedBits(ControlChange::All & ~ControlChange::Dispatch);
}

void TrackPlayer::setTransportValue(int32_t id, const ControlValue& value)
{
    // The deck's own value too: it is the one the panels and mappings show
    // and set ("Deck Play" binds the track deck), and the channel mirrors
    // it. Set on the channel alone, the channel would stop while the deck's
    // value, and its play lamp, stayed on. The channel is set as well, for
    // a deck whose copy already held the value (one the channel's own input
    // changed) reports nothing to mirror.
    Controllable* deck = parent();
    if (deck && deck->findValue(id)) deck->setControlValue(id, value);
    if (Controllable* owner = transportOwner(); owner && owner != deck) owner->setControlValue(id, value);
}

int32_t TrackPlayer::readInt(const MappedControlValue* handle, int32_t fallback) const
{
    return handle ? handle->currentValue().toInt() : fallback;
}

double TrackPlayer::selectedLoopSizeBeats() const
{
    const MappedControlValue* size = m_loopSize ? m_loopSize : findValue(kDeckFastLoopMode);
    return loopSizeBeats(readInt(size, 0));
}

double TrackPlayer::loopSizeBeats(int32_t index) const
{
    return index >= 0 && index < kLoopSizes ? m_loopSizeBeats[index] : 0.0;
}

double TrackPlayer::moveSizeBeats(int32_t index) const
{
    return index >= 0 && index < kMoveSizes - 1 ? m_moveSizeBeats[index] : 0.0;
}

bool TrackPlayer::quantisedJumpWanted() const
{
    return m_quant && m_quant->currentValue().toBool() && isMoving() && !isBeingScratched();
}

void TrackPlayer::onLoopActive(const ControlValue& value)
{
    m_loopEngaged = value.toBool();
    if (m_loopEngaged) leaveAbsoluteMode();
    applyLoop();
}

// The loop switched from code: the control shows it, its handler (which
// runs again on the next pass and finds nothing to change) is done here.
void TrackPlayer::engageLoop(bool on)
{
    showOwn(m_loopActive, I(on ? 1 : 0));
    onLoopActive(I(on ? 1 : 0));
}

void TrackPlayer::onQuickLoop()
{
    if (!isLoopEngaged() || !isInsideActiveLoop()) {
        // The steps of "Loop In", "Set Loop Size in Beats", "Loop Active"
        // and "Jump Into Active Loop", in that order, within this handler:
        // written as commands they would run in command-id order instead.
        onLoopIn();
        const double size = loopSizeBeats(readInt(m_loopSize, 0));
        setLoopSizeBeats(size);
        engageLoop(true);
        if (size < kJumpIntoLoopBelowBeats) reanchorIntoLoop();
        return;
    }
    engageLoop(false);
}

void TrackPlayer::onLoopSizeIndex()
{
    if (!isLoopEngaged()) return;
    setLoopSizeBeats(loopSizeBeats(readInt(m_loopSize, 0)));
    reanchorIntoLoop();
}

void TrackPlayer::onLoopIn()
{
    if (isLoopEngaged() && isInsideActiveLoop()) engageLoop(false);
    setCueHere();
}

void TrackPlayer::onLoopOut()
{
    if (isLoopEngaged() && isInsideActiveLoop()) {
        engageLoop(false);
        return;
    }
    setLoopOut();
}

void TrackPlayer::onMove(double x)
{
    if (!isFinite(x) || x == 0.0) return;
    const int32_t mode = readInt(m_moveMode, 0);
    int32_t k = readInt(m_moveSize, -1);
    const bool loopSize = k == kMoveSizes - 1;
    if (mode == 0) {
        // The "Loop" size in position mode: the move size of the loop size's
        // length (move index = loop index + 1).
        if (loopSize) k = readInt(m_loopSize, 0) + 1;
        if (k >= 0 && k < kMoveSizes - 1) moveByBeats(moveSizeBeats(k) * x, k < 2);
        return;
    }
    if (mode < 1 || mode > 3) return;
    const bool moveStart = mode != 3;
    const bool moveEnd = mode != 2;
    if (loopSize)
        moveLoopByLoops(x, moveStart, moveEnd);
    else
        moveLoopByBeats(x, moveStart, moveEnd);
}

void TrackPlayer::onCueButton(bool pressed)
{
    if (pressed == m_cueHeld) return;
    m_cueHeld = pressed;
    if (!pressed) {
        if (!isPlayOn()) {
            jumpToActiveCue(false);
            setTransportValue(kDeckStartStop, I(0));
        }
        m_cueHeld = false;
        return;
    }
    if (!isMoving() || isBeingScratched()) {
        // A hair's breadth of rounding in the position's frames must not
        // turn a press on the cue into a new cue point.
        if (std::fabs(positionSeconds() - m_activeCue.getStart() * 0.001) > kCueTolerance + 1e-9) {
            onLoopIn();
            return;
        }
        jumpToActiveCue(false);
        setTransportValue(kDeckStartStop, I(1));
    } else {
        setTransportValue(kDeckPlay, I(0));
        jumpToActiveCue(false);
    }
    if (!isInternalMode()) m_cueHeld = false;
}

void TrackPlayer::onCuePlayButton(bool pressed)
{
    if (pressed == m_cueHeld) return;
    m_cueHeld = pressed;
    if (!pressed) {
        setTransportValue(kDeckPlay, I(1));
        return;
    }
    const int32_t mode = readInt(m_cupMode, 1);
    if (!isMoving() && std::fabs(positionSeconds() - m_activeCue.getStart() * 0.001) > kCueTolerance + 1e-9) {
        setCueHere();
        jumpToActiveCue(false);
        if (mode == 0) setTransportValue(kDeckPlay, I(1));
        return;
    }
    if (mode == 1) {
        jumpToActiveCue(false);
        setTransportValue(kDeckPlay, I(0));
        return;
    }
    jumpToActiveCue(quantisedJumpWanted());
    setTransportValue(kDeckPlay, I(1));
}

void TrackPlayer::onSelectHotcue(int32_t hotcue)
{
    if (m_mapHotcue && m_mapHotcue->currentValue().toBool()) {
        if (hotcue >= 0) {
            setOwn(m_assignHotcue, I(hotcue));
            if (m_mapHotcue) m_mapHotcue->resetToDefault(true);
        }
        return;
    }
    if (hotcue < 0) {
        setOwn(m_cueButton, I(0));
        return;
    }
    if (!findHotcue(hotcue)) {
        if (!isInsideActiveLoop()) resetActiveCueAtPosition();
        setOwn(m_storeAsHotcue, I(hotcue));
        // Silently: the reset is no button release.
        if (m_selectHotcue) m_selectHotcue->resetToDefault(false);
        return;
    }
    if (isMoving() && !isBeingScratched()) return;
    setOwn(m_cueButton, I(1));
}
