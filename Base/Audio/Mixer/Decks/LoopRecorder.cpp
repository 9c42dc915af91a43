#include "Base/Audio/Mixer/Decks/LoopRecorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "Base/Audio/Mixer/Crossfader.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/ChangeCount.h"
#include "libs/gp/DebugOutput.h"

namespace {

float loadSample(const float* p)
{
    return std::atomic_ref<float>(*const_cast<float*>(p)).load(std::memory_order_relaxed);
}
void storeSample(float* p, float v) { std::atomic_ref<float>(*p).store(v, std::memory_order_relaxed); }

// How long stop waits for a step before it takes no block to be running.
constexpr auto kNoBlockTimeout = std::chrono::milliseconds(20);
// Pass commands and traces in flight at once; more than a GUI tick ever posts.
constexpr int32_t kCommandSlots = 64;
constexpr int32_t kTraceSlots = 256;

} // namespace

// The loop and its undo copy: audio in memory whose samples the audio thread
// writes while the loop player's loader reads them on the refresh thread, so
// both sides go through relaxed atomic accesses (a sample read during its
// write is the old or the new value, and the range is read again once
// written).
//
// Its length is the capacity from the start, so that the loop player is set
// up with it while no block runs, but its samples are made by the first
// recording (a recorder never used holds none of its 42 MB at 44.1 kHz):
// until the audio thread adopts them every frame reads as silence. The
// arrays are the buffer's own from then on and go with it, on whichever
// thread lets go of it last (never the audio thread, which holds no
// reference of its own). The memory stream's own vectors stay empty.
struct LoopRecorder::LoopBuffer : MemoryAudioStream {
    LoopBuffer(uint32_t rate, uint32_t frames) : MemoryAudioStream(rate), m_frames(frames) {}
    ~LoopBuffer() override
    {
        delete[] m_samples[0].load(std::memory_order_acquire);
        delete[] m_samples[1].load(std::memory_order_acquire);
    }

    uint32_t getTotalFrames() const override { return m_frames; }

    // Audio thread, once (or while no block runs): takes over both arrays
    // of getTotalFrames() frames, all silent.
    void adopt(std::unique_ptr<float[]>& left, std::unique_ptr<float[]>& right)
    {
        m_samples[0].store(left.release(), std::memory_order_release);
        m_samples[1].store(right.release(), std::memory_order_release);
    }
    // Null until adopted.
    float* samples(bool rightSide) const { return m_samples[rightSide ? 1 : 0].load(std::memory_order_acquire); }

    uint32_t readBlock(float* left, float* right) override
    {
        const uint32_t block = getCurrentBlock();
        const uint32_t total = getTotalFrames();
        if (!left || !right || block >= getBlockCount()) return 0;
        const uint32_t first = block * kBlockFrames;
        const uint32_t n = std::min(kBlockFrames, total - first);
        const float* l = samples(false);
        const float* r = samples(true);
        if (l && r) {
            for (uint32_t i = 0; i < n; ++i) {
                left[i] = loadSample(l + first + i);
                right[i] = loadSample(r + first + i);
            }
            std::fill(left + n, left + kBlockFrames, 0.0f);
            std::fill(right + n, right + kBlockFrames, 0.0f);
        } else {
            std::fill(left, left + kBlockFrames, 0.0f);
            std::fill(right, right + kBlockFrames, 0.0f);
        }
        seekToBlock(block + 1);
        return n;
    }
    float sample(uint32_t frame, bool rightSide) const
    {
        const float* data = samples(rightSide);
        if (frame >= getTotalFrames() || !data) return 0.0f;
        return loadSample(data + frame);
    }

private:
    const uint32_t m_frames;
    std::atomic<float*> m_samples[2] = {};
};

// ---- construction -------------------------------------------------------------------

LoopRecorder::LoopRecorder(JobThread* jobs)
    : Controllable(kName, kName, nullptr), m_sampler(std::make_shared<AudioSampler>(kHistorySeconds)),
      m_loopPlayer(std::make_shared<SamplePlayer>(0, static_cast<Controllable*>(this), nullptr, nullptr, jobs,
                                                  Hcy::GP::String(kName))),
      m_recordBuffer(std::make_shared<LoopBuffer>(44100, 0)), m_undoBuffer(std::make_shared<LoopBuffer>(44100, 0))
{
    // The sampler feeds nothing in the graph: without this the renderer
    // would take it for unheard and mix nothing into it.
    m_sampler->forceActive();
    m_commands.setGrowthMode(Hcy::GP::PreAllocatedAtomicStack<Command>::GrowNever);
    m_commands.reserve(kCommandSlots);
    m_traces.setGrowthMode(Hcy::GP::PreAllocatedAtomicStack<Trace>::GrowNever);
    m_traces.reserve(kTraceSlots);
    setDryWet(1.0f);
}

LoopRecorder::~LoopRecorder()
{
    if (m_appSinks) m_appSinks->removeSink(static_cast<IAppBaseSink*>(this));
}

void LoopRecorder::attachEngine(IAppBaseEngine* engine)
{
    m_engine = engine;
    CallbackSink* sinks = engine ? engine->getAppBaseSinks() : nullptr;
    if (sinks == m_appSinks) return;
    if (m_appSinks) m_appSinks->removeSink(static_cast<IAppBaseSink*>(this));
    m_appSinks = sinks;
    if (m_appSinks) m_appSinks->addSink(static_cast<IAppBaseSink*>(this));
}

void LoopRecorder::setStateCallback(StateCallback callback, void* user)
{
    m_stateCallback = callback;
    m_stateUser = user;
}

void LoopRecorder::setSampleRate(uint32_t sampleRate)
{
    deleteLoop();
    m_sampleRate.store(sampleRate, std::memory_order_relaxed);
    // Blocks are suspended: the buffers of the old rate, their samples and
    // a hand-over the audio thread has not taken go here. The new buffers
    // have the capacity of this rate but no samples until the first
    // recording makes them.
    const uint32_t capacity = AudioSampler::capacityFor(kHistorySeconds, sampleRate);
    auto record = std::make_shared<LoopBuffer>(sampleRate, capacity);
    auto undo = std::make_shared<LoopBuffer>(sampleRate, capacity);
    {
        std::lock_guard<std::mutex> hold(m_bufferLock);
        m_recordBuffer = std::move(record);
        m_undoBuffer = std::move(undo);
    }
    m_handOverReady.store(false, std::memory_order_relaxed);
    m_handOver = Storage();
    for (std::unique_ptr<float[]>& scratch : m_scratch) scratch.reset();
    m_scratchFrames = 0;
    m_buffersMade.store(false, std::memory_order_relaxed);
    // New buffers: a player set up before must read the new loop, not keep
    // the old one (one never armed waits for the first recording).
    m_playerNeedsSetup.store(true, std::memory_order_relaxed);
    if (m_playerWanted.load(std::memory_order_relaxed)) connectPlayer();
}

bool LoopRecorder::makeBuffers()
{
    if (m_buffersMade.load(std::memory_order_relaxed)) return true;
    // GUI thread, empty state: the samples of both buffers and the overdub
    // scratch, all silent, are made here and left for the audio thread,
    // which takes them over at its next step before it writes (the player
    // keeps the buffer it was set up with: nothing is loaded again while
    // blocks run). The slot is free: nothing was handed over at this rate.
    uint32_t capacity = 0;
    {
        std::lock_guard<std::mutex> hold(m_bufferLock);
        capacity = m_recordBuffer->getTotalFrames();
    }
    if (capacity == 0) return false;
    Storage made;
    try {
        for (int side = 0; side < 2; ++side) {
            made.record[side].reset(new float[capacity]());
            made.undo[side].reset(new float[capacity]());
            made.scratch[side].reset(new float[kOverdubScratchFrames]());
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_handOver = std::move(made);
    m_handOverReady.store(true, std::memory_order_release);
    Hcy::GP::countChange();
    m_buffersMade.store(true, std::memory_order_relaxed);
    return true;
}

void LoopRecorder::takeBuffers()
{
    if (!m_handOverReady.load(std::memory_order_acquire)) return;
    // No allocation and no release here: the buffers have no samples yet
    // and the scratch is empty (one hand-over per rate), so only pointers
    // move.
    m_recordBuffer->adopt(m_handOver.record[0], m_handOver.record[1]);
    m_undoBuffer->adopt(m_handOver.undo[0], m_handOver.undo[1]);
    for (int side = 0; side < 2; ++side) m_scratch[side] = std::move(m_handOver.scratch[side]);
    m_scratchFrames = kOverdubScratchFrames;
    m_handOverReady.store(false, std::memory_order_release);
}

bool LoopRecorder::holdsLoopSamples() const
{
    std::lock_guard<std::mutex> hold(m_bufferLock);
    return m_recordBuffer->samples(false) != nullptr;
}

bool LoopRecorder::enterPlayer() const { return m_loopPlayer->tryEnterPlayer(); }

void LoopRecorder::leavePlayer() const { m_loopPlayer->leavePlayer(); }

bool LoopRecorder::connectPlayer()
{
    if (!m_playerNeedsSetup.load(std::memory_order_relaxed)) return true;
    if (!m_controlsAttached.load(std::memory_order_relaxed)) return false;
    std::shared_ptr<MemoryAudioStream> stream;
    {
        std::lock_guard<std::mutex> hold(m_bufferLock);
        stream = m_recordBuffer;
    }
    if (stream->getTotalFrames() == 0) return false;
    // The audio thread's and the refresh thread's calls into the player
    // keep out until it is loaded (they skip a block's update rather than
    // wait): the load holds the player's entry, its loader's open lock,
    // which they and the render of the player's own node try-enter.
    m_loopPlayer->setControlValue(MappedCommand::kGlobalLoopAutoDetectSize, ControlValue::fromInt(0));
    const bool loaded = m_loopPlayer->loadMemoryStream(stream, kPlayerTempo) == 0;
    if (loaded) m_playerNeedsSetup.store(false, std::memory_order_relaxed);
    return loaded;
}

bool LoopRecorder::registerControls(ControlManager* controls)
{
    setManager(controls);
    const bool ok = m_loopPlayer->registerControls(controls);
    m_controlsAttached.store(controls != nullptr, std::memory_order_relaxed);
    if (m_playerWanted.load(std::memory_order_relaxed)) connectPlayer();
    return ok;
}

void LoopRecorder::setSyncMaster(SyncUnit* master) { m_loopPlayer->setMaster(master); }

void LoopRecorder::update()
{
    if (!enterPlayer()) return;
    m_loopPlayer->update();
    leavePlayer();
}

void LoopRecorder::refresh(uint32_t elapsedMs)
{
    // The input history's rings, once its input first sounded.
    if (m_sampler->historyWanted()) m_sampler->makeHistory();
    // Not through the player's entry: holding the open lock here would
    // silence the player's render for the whole read. The loader's refresh
    // keeps out of a load itself (it try-enters the refresh lock, which
    // every install holds), as for every deck's player.
    m_loopPlayer->refresh(elapsedMs);
    flushTraces();
}

// Audio thread: no allocation, no lock.
bool LoopRecorder::restAllowed() const
{
    // Empty and still, and the input history never heard a sound: its
    // blocks of silence then change nothing a read of it can tell.
    return getState() == Empty && !isPlaying() && !playFlag() && !m_sampler->historyWanted() && m_traces.empty() &&
           !m_handOverReady.load(std::memory_order_acquire);
}

bool LoopRecorder::refreshWanted() const
{
    if (getState() != Empty || isPlaying() || playFlag()) return true;
    // The input first sounded: the refresh makes the history's rings.
    if (m_sampler->historyWanted() && !m_sampler->holdsHistory()) return true;
    return !m_traces.empty();
}

MixerStream& LoopRecorder::inputStream() { return *m_sampler; }

MixerStream& LoopRecorder::outputStream() { return *m_loopPlayer; }

void LoopRecorder::readSettings(SettingsStore& store)
{
    SettingValue value;
    if (store.tryGetValue(kLatencyKey, value)) {
        const double ms = value.type() == SettingValue::TypeInt ? double(value.intValue()) : double(value.floatValue());
        if (std::isfinite(ms)) m_latencyMs.store(int32_t(std::clamp(ms, -1e6, 1e6)), std::memory_order_relaxed);
    }
    if (store.tryGetValue(kOverdubDecayKey, value)) {
        const float percent = value.type() == SettingValue::TypeInt ? float(value.intValue()) : value.floatValue();
        if (std::isfinite(percent)) m_overdubDecay.store(percent * 0.01f, std::memory_order_relaxed);
    }
}

// ---- gains (audio thread) ----------------------------------------------------------

float LoopRecorder::sourceGain(int32_t source) const { return source == this->source() ? 1.0f : 0.0f; }

float LoopRecorder::passGain() const
{
    const bool mixed = m_playing.load(std::memory_order_relaxed) || source() == kSourceExt;
    return mixed ? m_dryGain.load(std::memory_order_relaxed) : 1.0f;
}

float LoopRecorder::returnGain() const
{
    const bool mixed = m_playing.load(std::memory_order_relaxed) || source() == kSourceExt;
    return mixed ? m_wetCrossGain.load(std::memory_order_relaxed) : 0.0f;
}

// ---- size, source, dry/wet (GUI thread) --------------------------------------------

void LoopRecorder::setSizeIndex(int32_t index)
{
    // A negative index would read before the table: refused like one past it.
    if (index < 0 || index >= int32_t(kSizes.size())) return;
    const int32_t beats = kSizes[size_t(index)];
    if (beats >= 1 && beats <= 32) m_selectedBeats.store(beats, std::memory_order_relaxed);
}

void LoopRecorder::setSource(int32_t source)
{
    if (source < 0 || source >= int32_t(kSourceNames.size())) return;
    m_source.store(source, std::memory_order_relaxed);
}

void LoopRecorder::setDryWet(float x)
{
    Crossfader fader;
    fader.setPosition(x);
    m_dryWetPosition.store(x, std::memory_order_relaxed);
    m_dryGain.store(fader.gainA(), std::memory_order_relaxed);
    m_wetCrossGain.store(fader.gainB(), std::memory_order_relaxed);
    // The volume law, as "Loop Recorder Dry/Wet" shows it in external mode.
    const float wet = x >= 0.0f && x <= 1.0f ? VolumeTable::instance().lookup(x) : 0.0f;
    m_wetGain.store(wet, std::memory_order_relaxed);
}

// ---- queries ------------------------------------------------------------------------

uint32_t LoopRecorder::lengthFrames(int32_t beats) const
{
    const double tempo = double(m_masterTempo.load(std::memory_order_relaxed));
    const double rate = double(sampleRate());
    if (!(tempo > 0.0) || !std::isfinite(tempo) || beats <= 0) return 0;
    const double frames = 60.0 / tempo * double(beats) * rate;
    // Beyond what the buffers hold (a tempo below the lowest one) is no
    // loop either.
    if (!(frames >= 0.0) || frames > double(AudioSampler::capacityFor(kHistorySeconds, sampleRate()) - kTailFrames))
        return 0;
    return uint32_t(frames);
}

bool LoopRecorder::isPlaying() const
{
    // A player being loaded (the first recording) is not playing.
    if (!enterPlayer()) return false;
    const bool running = m_loopPlayer->isTransportRunning();
    leavePlayer();
    return running;
}

bool LoopRecorder::isLoopReady() const
{
    return m_loopReady.load(std::memory_order_acquire) && loopFrames() > 0;
}

float LoopRecorder::getBeatPosition() const
{
    // The player is loaded by the first recording before it has a loop.
    if (!enterPlayer()) return 0.0f;
    const double tempo = m_loopPlayer->getReportedValue();
    const double seconds = m_loopPlayer->positionSeconds();
    leavePlayer();
    if (m_playing.load(std::memory_order_relaxed)) return float(tempo * seconds / 60.0);
    const uint32_t rate = sampleRate();
    const PassFields pass = passFields();
    if (pass.writeTarget != 0 && rate != 0) return float(tempo * (double(pass.writePos) / double(rate)) / 60.0);
    return 0.0f;
}

Hcy::GP::DateTime LoopRecorder::recordStartTime() const
{
    std::lock_guard<std::mutex> hold(m_bufferLock);
    return m_recordStartTime;
}

float LoopRecorder::loopSample(uint32_t frame, bool right) const
{
    std::lock_guard<std::mutex> hold(m_bufferLock);
    return m_recordBuffer->sample(frame, right);
}

float LoopRecorder::undoSample(uint32_t frame, bool right) const
{
    std::lock_guard<std::mutex> hold(m_bufferLock);
    return m_undoBuffer->sample(frame, right);
}

// ---- state ---------------------------------------------------------------------------

void LoopRecorder::setState(int32_t state)
{
    if (state == FirstPass || state == Overdub) m_overdubMode.store(state == Overdub, std::memory_order_relaxed);
    m_state.store(state, std::memory_order_release);
    if (m_stateCallback) m_stateCallback(*this, state, m_stateUser);
}

void LoopRecorder::setPlaying(bool on, bool onAudioThread)
{
    if (on == m_playing.load(std::memory_order_relaxed)) return;
    if (onAudioThread)
        m_pass.startCountdown = 0;
    else
        post(PassCommand::CancelCountdown);
    if (on) {
        m_loopPlayer->setControlValue(MappedCommand::kDeckSeek, ControlValue::fromFloat(0.0f));
        m_loopPlayer->setControlValue(MappedCommand::kDeckPlay, ControlValue::fromInt(1));
    } else {
        m_loopPlayer->setControlValue(MappedCommand::kDeckPlay, ControlValue::fromInt(0));
    }
    m_playing.store(on, std::memory_order_relaxed);
    // The gains read the playing flag and the dry/wet gains each block:
    // they follow from here on.
    if (getState() != Empty) setState(on ? Playing : Held);
}

void LoopRecorder::setPlay(bool on)
{
    m_playRequested.store(on, std::memory_order_relaxed);
    setPlaying(m_loopReady.load(std::memory_order_relaxed) && on, false);
}

// ---- record, stop, delete, undo (GUI thread) ---------------------------------------

void LoopRecorder::record(bool on)
{
    if (!on) {
        stop(true);
        return;
    }
    // Already recording: the Record control shows the state again after a
    // pass starts (its handler runs once more with "on"), which must not
    // start the pass over.
    const int32_t state = getState();
    if (state == FirstPass || state == Overdub) return;
    if (state == Empty) {
        const int32_t beats = selectedBeats();
        const uint32_t frames = lengthFrames(beats);
        // No loop without its buffers' samples (the heap refused them), nor
        // without the player set up with the loop buffer: both are made by
        // the first recording, here (a recorder never used holds neither).
        if (frames == 0 || !makeBuffers()) return;
        m_playerWanted.store(true, std::memory_order_relaxed);
        if (!connectPlayer()) return;
        m_loopBeats.store(beats, std::memory_order_relaxed);
        m_loopFrames.store(int32_t(frames), std::memory_order_relaxed);
        const double tempo = double(m_masterTempo.load(std::memory_order_relaxed));
        m_loopPlayer->setLoop(tempo, double(frames) / double(sampleRate()));
        Hcy::GP::DateTime now;
        Hcy::GP::DateTime::now(now);
        std::lock_guard<std::mutex> hold(m_bufferLock);
        m_recordStartTime = now;
    }
    startPass(getState() != Empty);
}

void LoopRecorder::startPass(bool overdub)
{
    if (overdub) {
        const uint32_t frames = uint32_t(loopFrames()) + kTailFrames;
        std::lock_guard<std::mutex> hold(m_bufferLock);
        LoopBuffer& from = *m_recordBuffer;
        LoopBuffer& to = *m_undoBuffer;
        const uint32_t n = std::min({frames, from.getTotalFrames(), to.getTotalFrames()});
        for (bool side : {false, true}) {
            const float* x = from.samples(side);
            float* y = to.samples(side);
            if (!x || !y) continue;
            for (uint32_t i = 0; i < n; ++i) storeSample(y + i, loadSample(x + i));
        }
        m_undoState.store(UndoPossible, std::memory_order_relaxed);
    }
    if (overdub != m_loopReady.load(std::memory_order_relaxed)) {
        m_loopReady.store(overdub, std::memory_order_release);
        setPlaying(overdub && m_playRequested.load(std::memory_order_relaxed), false);
    }
    m_playRequested.store(true, std::memory_order_relaxed);
    setPlaying(m_loopReady.load(std::memory_order_relaxed), false);
    const int32_t state = overdub ? Overdub : FirstPass;
    if (state != getState()) setState(state);
    post(overdub ? PassCommand::StartOverdub : PassCommand::StartFirstPass);
}

void LoopRecorder::stop(bool wait)
{
    uint32_t cleared = 0;
    if (getState() == FirstPass) {
        // An unfinished first pass is discarded.
        m_playRequested.store(false, std::memory_order_relaxed);
        setPlaying(false, false);
        cleared = post(PassCommand::Clear);
        setState(Held);
        if (wait) waitServed(cleared);
        deleteLoop();
        return;
    }
    cleared = post(PassCommand::Clear);
    if (getState() == Overdub) {
        setState(m_playing.load(std::memory_order_relaxed) ? Playing : Held);
        if (wait) waitServed(cleared);
        invalidateWhole(false);
        return;
    }
    if (wait) waitServed(cleared);
}

void LoopRecorder::deleteLoop()
{
    stop(true);
    m_loopFrames.store(0, std::memory_order_relaxed);
    if (getState() != Empty) setState(Empty);
    m_undoState.store(NoUndo, std::memory_order_relaxed);
    if (m_loopReady.exchange(false, std::memory_order_acq_rel)) setPlaying(false, false);
}

bool LoopRecorder::switchBuffer()
{
    if (getUndoState() == NoUndo) return false;
    stop(true);
    {
        // No write is under way (stop waited for it); the loader may be
        // reading, and reads the range again below.
        std::lock_guard<std::mutex> hold(m_bufferLock);
        LoopBuffer& a = *m_recordBuffer;
        LoopBuffer& b = *m_undoBuffer;
        const uint32_t n = std::min(a.getTotalFrames(), b.getTotalFrames());
        for (bool side : {false, true}) {
            float* x = a.samples(side);
            float* y = b.samples(side);
            if (!x || !y) continue;
            for (uint32_t i = 0; i < n; ++i) {
                const float keep = loadSample(x + i);
                storeSample(x + i, loadSample(y + i));
                storeSample(y + i, keep);
            }
        }
    }
    invalidateWhole(false);
    m_undoState.store(getUndoState() == UndoPossible ? RedoPossible : UndoPossible, std::memory_order_relaxed);
    return true;
}

// ---- pass commands ---------------------------------------------------------------------

uint32_t LoopRecorder::post(PassCommand kind)
{
    const uint32_t sequence = m_posted.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (m_commands.push(Command{kind, sequence})) {
        // The audio thread's next step serves it: a resting engine wakes.
        Hcy::GP::countChange();
        return sequence;
    }
    // Every slot is taken (no block has run for a long while): carried out
    // here, in order, once no step is inside.
    bool expected = false;
    while (!m_gate.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
        expected = false;
        std::this_thread::yield();
    }
    serveCommands();
    apply(kind);
    m_served.store(sequence, std::memory_order_release);
    show(m_shownPass, m_pass);
    m_gate.store(false, std::memory_order_release);
    return sequence;
}

void LoopRecorder::waitServed(uint32_t sequence)
{
    auto served = [this, sequence] {
        return int32_t(m_served.load(std::memory_order_acquire) - sequence) >= 0;
    };
    uint64_t steps = m_steps.load(std::memory_order_relaxed);
    auto lastProgress = std::chrono::steady_clock::now();
    while (!served()) {
        const uint64_t now = m_steps.load(std::memory_order_relaxed);
        if (now != steps) {
            steps = now;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > kNoBlockTimeout) {
            // No block runs: the commands are carried out here, under the
            // gate, so that a block starting meanwhile keeps out of them.
            bool expected = false;
            if (m_gate.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
                serveCommands();
                show(m_shownPass, m_pass);
                m_gate.store(false, std::memory_order_release);
                continue;
            }
        }
        std::this_thread::yield();
    }
}

void LoopRecorder::serveCommands()
{
    Command command;
    while (m_commands.tryPop(command)) {
        apply(command.kind);
        m_served.store(command.sequence, std::memory_order_release);
    }
}

void LoopRecorder::apply(PassCommand kind)
{
    switch (kind) {
    case PassCommand::StartFirstPass:
        preparePass(false);
        break;
    case PassCommand::StartOverdub:
        preparePass(true);
        break;
    case PassCommand::Clear:
        // What the pass wrote since the last re-read is read again before
        // the fields go: a first pass that started playing is ended by the
        // Record control, often before its tail reached the re-read at the
        // target, and the player would go on with what its loader read
        // before the loop was written.
        if (m_pass.writeTarget != 0 && m_pass.writtenSinceInvalidate > 0)
            rereadWritten(isOverdubMode() ? std::min(m_pass.writeTarget, loopFrames()) : m_pass.writeTarget);
        clearPass();
        break;
    case PassCommand::CancelCountdown:
        m_pass.startCountdown = 0;
        break;
    }
}

void LoopRecorder::show(ShownPass& shown, const PassFields& p)
{
    const int32_t values[] = {p.writeTarget, p.writePos, p.preRoll, p.skip, p.carry, p.startCountdown,
                              p.writtenSinceInvalidate};
    for (size_t i = 0; i < shown.size(); ++i) shown[i].store(values[i], std::memory_order_relaxed);
}

LoopRecorder::PassFields LoopRecorder::load(const ShownPass& shown)
{
    PassFields p;
    p.writeTarget = shown[0].load(std::memory_order_relaxed);
    p.writePos = shown[1].load(std::memory_order_relaxed);
    p.preRoll = shown[2].load(std::memory_order_relaxed);
    p.skip = shown[3].load(std::memory_order_relaxed);
    p.carry = shown[4].load(std::memory_order_relaxed);
    p.startCountdown = shown[5].load(std::memory_order_relaxed);
    p.writtenSinceInvalidate = shown[6].load(std::memory_order_relaxed);
    return p;
}

void LoopRecorder::preparePass(bool overdub)
{
    clearPass();
    const uint32_t rate = sampleRate();
    const float tempo = m_masterTempo.load(std::memory_order_relaxed);
    const double framesPerBeat = tempo > 0.0f ? 60.0 / double(tempo) * double(rate) : 0.0;
    const int32_t frames = loopFrames();
    if (!overdub) {
        const double phase = double(m_masterPhase.load(std::memory_order_relaxed));
        if (phase >= 0.0) {
            m_pass.preRoll = int32_t(phase * framesPerBeat);
        } else {
            m_pass.skip = int32_t(-phase * framesPerBeat);
        }
        m_pass.startCountdown = frames + m_pass.skip - m_pass.preRoll;
    } else {
        // The published play head: this may run on the GUI thread (no block running).
        m_pass.writePos = int32_t(m_loopPlayer->playhead().positionSeconds * double(rate));
        if (m_pass.writePos < 0 || m_pass.writePos >= frames) m_pass.writePos = 0;
    }
    if (source() == kSourceExt) m_pass.skip += int32_t(double(latencyMs()) * double(rate) * 0.001);
    if (m_pass.skip < 0) m_pass.skip = 0;
    m_pass.writeTarget = frames + int32_t(kTailFrames);
    show(m_shownPrepared, m_pass);
    const bool ready = m_pass.startCountdown == 0;
    if (ready != m_loopReady.load(std::memory_order_relaxed)) {
        m_loopReady.store(ready, std::memory_order_release);
        setPlaying(ready && m_playRequested.load(std::memory_order_relaxed), true);
    }
}

// ---- the per-block step (audio thread) -------------------------------------------------

void LoopRecorder::setMasterClock(float tempo, float phase)
{
    m_masterTempo.store(tempo, std::memory_order_relaxed);
    m_masterPhase.store(phase, std::memory_order_relaxed);
}

void LoopRecorder::processBlock(uint32_t frames)
{
    // The GUI thread stands in for a step only while no block runs; should a
    // block start just then, it leaves the pass alone for this once.
    bool expected = false;
    if (!m_gate.compare_exchange_strong(expected, true, std::memory_order_acquire)) return;
    serveCommands();
    // After the commands: a first pass is posted after its samples were
    // handed over, so the step that starts it finds them here.
    takeBuffers();
    step(int32_t(std::min<uint32_t>(frames, 1u << 20)));
    show(m_shownPass, m_pass);
    m_gate.store(false, std::memory_order_release);
    m_steps.fetch_add(1, std::memory_order_relaxed);
}

void LoopRecorder::step(int32_t frames)
{
    PassFields& p = m_pass;
    int32_t n = frames;
    if (p.writeTarget != 0) {
        m_writing.store(true, std::memory_order_release);
        const int32_t state = getState();
        // An overdub goes round the loop: it wraps at the loop's end so that
        // what it adds lands where the player plays it. Whether this pass is
        // one is the overdub mode its start set, not the state: a stop moves
        // the state on before its clear reaches this step.
        const bool overdub = isOverdubMode();
        const int32_t wrapAt = overdub ? std::min(p.writeTarget, loopFrames()) : p.writeTarget;
        for (;;) {
            int32_t k = n + p.preRoll;
            const int32_t room = std::max(wrapAt - p.writePos, 0);
            if (room < k) {
                p.carry += k - room;
                k = room;
            }
            const int32_t preRoll = p.preRoll;
            p.preRoll = 0;
            const int32_t d = writeBlock(k, p.writePos);
            p.writePos += d;
            p.writtenSinceInvalidate += d;
            // The block's own frames used: the pre-roll lies before it.
            n = std::max(n - std::max(k - preRoll, 0), 0);
            const bool reached = p.writePos >= wrapAt;
            if ((reached || p.writtenSinceInvalidate > int32_t(kInvalidateFrames)) && p.writtenSinceInvalidate > 0)
                rereadWritten(wrapAt);
            if (!reached) break;
            if (state == FirstPass) {
                p.writePos = 0;
                p.writeTarget = 0;
                setState(Held);
                break;
            }
            if (state == Overdub) {
                p.writePos = 0;
                if (n > 0) continue;
            }
            break;
        }
        m_writing.store(false, std::memory_order_release);
    }
    if (p.startCountdown != 0) {
        if (frames < p.startCountdown) {
            p.startCountdown -= frames;
        } else {
            p.startCountdown = 0;
            if (!m_loopReady.load(std::memory_order_relaxed)) {
                m_loopReady.store(true, std::memory_order_release);
                setPlaying(m_playRequested.load(std::memory_order_relaxed), true);
            }
        }
    }
}

int32_t LoopRecorder::writeBlock(int32_t count, int32_t position)
{
    PassFields& p = m_pass;
    if (p.skip >= count) {
        p.skip -= count;
        return 0;
    }
    count -= p.skip;
    p.skip = 0;
    LoopBuffer& record = *m_recordBuffer;
    const int32_t total = int32_t(record.getTotalFrames());
    // Before the audio thread took the samples over there is nothing to
    // write into: the frames are dropped (a pass starts after the hand-over,
    // so this is only a pass of a recorder that could not make them).
    const int32_t scratch = int32_t(m_scratchFrames);
    // What lies beyond the loop's storage is dropped (the target never
    // reaches it at a tempo the recorder accepts).
    const int32_t n = std::clamp(std::min(count, total - position), 0, count);
    const float keep = 1.0f - overdubDecay();
    // The mode the pass was started in (see step): an overdub stopped a
    // moment ago still mixes, never overwrites the loop.
    const bool overdub = isOverdubMode();
    float* left = record.samples(false);
    float* right = record.samples(true);
    float* scratchLeft = m_scratch[0].get();
    float* scratchRight = m_scratch[1].get();
    int32_t done = 0;
    while (done < n && scratch > 0 && left && right) {
        const int32_t chunk = std::min(n - done, scratch);
        // The frames of this chunk end (n - done - chunk) + carry frames
        // before the newest one.
        const uint32_t delay = uint32_t(n - done - chunk) + uint32_t(std::max(p.carry, 0));
        if (m_sampler->readDelayed(uint32_t(chunk), scratchLeft, scratchRight, delay) !=
            AudioSampler::ReadOk)
            break;
        float* l = left + position + done;
        float* r = right + position + done;
        const float* sl = scratchLeft;
        const float* sr = scratchRight;
        if (overdub) {
            for (int32_t i = 0; i < chunk; ++i) {
                storeSample(l + i, keep * loadSample(l + i) + sl[i]);
                storeSample(r + i, keep * loadSample(r + i) + sr[i]);
            }
        } else {
            for (int32_t i = 0; i < chunk; ++i) {
                storeSample(l + i, sl[i]);
                storeSample(r + i, sr[i]);
            }
        }
        done += chunk;
    }
    // The frames past the loop's end are what follows it, the next lap's
    // start (the first pass writes them so): an overdub, which wraps before
    // them, keeps them equal to the start it has just written.
    const int32_t loop = loopFrames();
    if (overdub && left && right && position < int32_t(kTailFrames) && loop + int32_t(kTailFrames) <= total) {
        const int32_t last = std::min(position + done, int32_t(kTailFrames));
        for (int32_t i = position; i < last; ++i) {
            storeSample(left + loop + i, loadSample(left + i));
            storeSample(right + loop + i, loadSample(right + i));
        }
    }
    p.carry = 0;
    return count;
}

// ---- re-reads and their traces -------------------------------------------------------

void LoopRecorder::invalidate(int32_t from, int32_t to, bool onAudioThread)
{
    if (to > from) {
        if (DeckStreamReader* reader = m_loopPlayer->reader())
            reader->loader().requestRange(uint32_t(from), uint32_t(to - 1));
    }
    if (onAudioThread) {
        // Written by the refresh thread: no output from here. A trace that
        // finds no room is lost; the re-read itself is not.
        m_traces.push(Trace{from, to});
        return;
    }
    // Those the audio thread left first, so that the traces keep their order.
    std::lock_guard<std::mutex> hold(m_traceLock);
    Trace trace;
    while (m_traces.tryPop(trace)) Hcy::GP::debugPrintf(kInvalidateTrace, trace.from, trace.to);
    Hcy::GP::debugPrintf(kInvalidateTrace, from, to);
}

void LoopRecorder::rereadWritten(int32_t wrapAt)
{
    PassFields& p = m_pass;
    const int32_t start = p.writePos - p.writtenSinceInvalidate;
    invalidate(std::max(start, 0), p.writePos, true);
    if (start < 0) invalidate(wrapAt + start, wrapAt, true);
    // An overdub's copy of the loop's start past its end is read again with
    // the start (no trace: it is part of the range traced).
    if (isOverdubMode() && wrapAt == loopFrames())
        rereadTail(std::max(start, 0), std::min(p.writePos, int32_t(kTailFrames)));
    p.writtenSinceInvalidate = 0;
}

void LoopRecorder::invalidateWhole(bool onAudioThread)
{
    invalidate(0, loopFrames(), onAudioThread);
    rereadTail(0, int32_t(kTailFrames));
}

void LoopRecorder::rereadTail(int32_t from, int32_t to)
{
    const int32_t loop = loopFrames();
    if (to <= from || loop <= 0) return;
    if (DeckStreamReader* reader = m_loopPlayer->reader())
        reader->loader().requestRange(uint32_t(loop + from), uint32_t(loop + to - 1));
}

void LoopRecorder::flushTraces()
{
    std::lock_guard<std::mutex> hold(m_traceLock);
    Trace trace;
    while (m_traces.tryPop(trace)) Hcy::GP::debugPrintf(kInvalidateTrace, trace.from, trace.to);
}

// ---- copy into a sample slot (load thread) -----------------------------------------------

bool LoopRecorder::copyToSampleSlot(SamplePlayer& player)
{
    const int32_t frames = loopFrames();
    if (frames <= 0) return false;
    auto copy = std::make_shared<MemoryAudioStream>(sampleRate());
    Hcy::GP::DateTime time;
    {
        std::lock_guard<std::mutex> hold(m_bufferLock);
        LoopBuffer& record = *m_recordBuffer;
        const float* left = record.samples(false);
        const float* right = record.samples(true);
        if (!left || !right || uint32_t(frames) > record.getTotalFrames() || !copy->resize(uint32_t(frames)))
            return false;
        for (int32_t i = 0; i < frames; ++i) {
            copy->leftData()[i] = loadSample(left + i);
            copy->rightData()[i] = loadSample(right + i);
        }
        time = m_recordStartTime;
    }
    // The copy starts in phase with the loop it came from.
    player.setPendingStartFromSlot(m_loopPlayer);
    return player.loadCapture(*copy, 0, uint32_t(frames), m_loopPlayer->getReportedValue(), time);
}
