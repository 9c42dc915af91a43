#include "Base/Audio/Mixer/AudioMixer.h"

#include <algorithm>
#include <xmmintrin.h>
#include <typeinfo>

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Mixer/MixerArithmetic.h"
#include "Base/Audio/Mixer/RenderThread.h"

namespace {

std::atomic<int32_t> g_renderWorkerBaseCount{0};
// The audio thread's scheduling, packed; 0 until a render woke workers.
std::atomic<uint64_t> g_prioritySnapshot{0};

MixerStream& stream(GraphNodeBase* node) { return *static_cast<MixerStream*>(node); }

// Takes a free node for the calling thread. Shared: other threads walk the
// list too, so the take is a compare-exchange; alone, a plain store does.
bool claim(std::atomic<int32_t>& state, bool shared)
{
    // A plain read first: most nodes a thread meets are taken already, and
    // failing compare-exchanges would bounce the cache line among threads.
    if (state.load(std::memory_order_relaxed) != GraphNodeBase::Free) return false;
    if (!shared) {
        state.store(GraphNodeBase::Claimed, std::memory_order_relaxed);
        return true;
    }
    int32_t expected = GraphNodeBase::Free;
    return state.compare_exchange_strong(expected, GraphNodeBase::Claimed, std::memory_order_acquire,
                                         std::memory_order_relaxed);
}

uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

} // namespace

// ---- render threads -----------------------------------------------------

bool RenderThread::startRendering()
{
    m_running.store(true, std::memory_order_release);
    if (start("RenderThread", PriorityNormal)) return true;
    m_running.store(false, std::memory_order_release);
    return false;
}

void RenderThread::run()
{
    while (m_running.load(std::memory_order_acquire)) {
        m_mixer.m_wake.wait();
        if (!m_running.load(std::memory_order_acquire)) break;
        m_mixer.workerStep(*this);
    }
}

// ---- the process-wide count ---------------------------------------------

void AudioMixer::setRenderWorkerBaseCount(int32_t count)
{
    g_renderWorkerBaseCount.store(count, std::memory_order_relaxed);
}

int32_t AudioMixer::renderWorkerBaseCount() { return g_renderWorkerBaseCount.load(std::memory_order_relaxed); }

uint32_t AudioMixer::workersFor(int32_t baseCount)
{
    if (baseCount < 1) return 0;
    return smaller(uint32_t(baseCount - 1), kRenderThreads);
}

ThreadSchedule AudioMixer::prioritySnapshot()
{
    return ThreadSchedule::unpack(g_prioritySnapshot.load(std::memory_order_relaxed));
}

// ---- construction ----------------------------------------------------------

AudioMixer::AudioMixer()
{
    m_renderData.scratch.setRateAndResize(kInitialBlockSize, int32_t(kInitialSampleRate));
    for (std::unique_ptr<RenderThread>& thread : m_threads) {
        thread = std::make_unique<RenderThread>(*this);
        thread->renderData().scratch.setRateAndResize(kInitialBlockSize, int32_t(kInitialSampleRate));
        if (thread->startRendering()) m_runningThreads.fetch_add(1, std::memory_order_relaxed);
    }
    EffectsManager& effects = EffectsManager::instance();
    effects.buildCatalogue();
    effects.setFormat(kInitialSampleRate, kInitialBlockSize);
}

AudioMixer::~AudioMixer()
{
    // Threads left running would wake into a destroyed mixer.
    stopThreads();
}

void AudioMixer::stopThreads()
{
    // No pass wakes a worker from here on. A pass already running may have
    // posted wake-ups that a stopping worker takes without rendering: the
    // audio thread takes such unclaimed tasks back at the end of the pass
    // (runParallel), so it never waits for a worker that is gone.
    m_runningThreads.store(0, std::memory_order_release);
    for (std::unique_ptr<RenderThread>& thread : m_threads) thread->requestStop();
    for (uint32_t i = 0; i < kRenderThreads; ++i) m_wake.post();
    for (std::unique_ptr<RenderThread>& thread : m_threads) thread->join();
}

void AudioMixer::stopRenderThreads()
{
    stopThreads();
    for (GraphNodeBase* node : m_nodes) stream(node).shutdown();
}

uint32_t AudioMixer::liveRenderThreads() const
{
    uint32_t live = 0;
    for (const std::unique_ptr<RenderThread>& thread : m_threads)
        if (thread->isRunning()) ++live;
    return live;
}

uint32_t AudioMixer::activeWorkers() const
{
    return smaller(workersFor(renderWorkerBaseCount()), m_runningThreads.load(std::memory_order_acquire));
}

// ---- wiring ----------------------------------------------------------------

EdgeGain* AudioMixer::attachEntry(GraphNodeBase* source, GraphNodeBase* destination)
{
    if (!source || !destination) return nullptr;
    GraphNodeBase::Edge* edge = destination->findInput(source);
    if (!edge) return nullptr;
    // An edge kept from before a clear whose nodes are not listed again
    // stays out of the render: the render would wait for its source, which
    // no thread renders.
    const auto listed = [this](const GraphNodeBase* node) {
        return std::find(m_nodes.begin(), m_nodes.end(), node) != m_nodes.end();
    };
    if (!listed(source) || !listed(destination)) return nullptr;
    EdgeGain& entry = m_gainTable[{source, destination}];
    edge->entry = &entry;
    return &entry;
}

bool AudioMixer::connect(GraphNodeBase* source, GainFunction gain, GraphNodeBase* destination)
{
    // Only streams have buffers to render.
    if ((source && !dynamic_cast<MixerStream*>(source)) || (destination && !dynamic_cast<MixerStream*>(destination)))
        return false;
    m_standing = false;
    const bool added = Graph<MixerStream>::connect(source, std::move(gain), destination);
    // The entry exists from the moment the edge does: a render never
    // inserts into the table (that would allocate on the audio thread).
    attachEntry(source, destination);
    return added;
}

void AudioMixer::connect(MixerStream* source, GainFunction gain, MixerStream* destination, StereoLevelMeter* meter)
{
    m_standing = false;
    Graph<MixerStream>::connect(source, std::move(gain), destination);
    if (EdgeGain* entry = attachEntry(source, destination)) {
        entry->ramp = GainRamp{1.0f, 0.0f, 0};
        entry->meter = meter;
    }
}

void AudioMixer::clear()
{
    m_standing = false;
    for (auto& [pair, entry] : m_gainTable)
        if (GraphNodeBase::Edge* edge = const_cast<GraphNodeBase*>(pair.second)->findInput(pair.first))
            edge->entry = nullptr;
    m_gainTable.clear();
    Graph<MixerStream>::clear();
}

const EdgeGain* AudioMixer::gainEntry(const MixerStream* source, const MixerStream* destination) const
{
    auto found = m_gainTable.find({source, destination});
    return found == m_gainTable.end() ? nullptr : &found->second;
}

void AudioMixer::setFormat(uint32_t sampleRate, uint32_t blockSize)
{
    m_standing = false;
    if (sampleRate == m_sampleRate && blockSize == m_blockSize) return;
    m_sampleRate = sampleRate;
    m_blockSize = blockSize;
    EffectsManager::instance().setFormat(sampleRate, blockSize);
    m_renderData.scratch.setRateAndResize(blockSize, int32_t(sampleRate));
    for (std::unique_ptr<RenderThread>& thread : m_threads)
        thread->renderData().scratch.setRateAndResize(blockSize, int32_t(sampleRate));
    if (m_orderValid)
        for (GraphNodeBase* node : m_nodes) stream(node).setFormat(blockSize, sampleRate);
}

// ---- the render --------------------------------------------------------------

void AudioMixer::process(float tempo, float phase)
{
    m_tempo = tempo;
    m_phase = phase;
    m_lastBlockStood = false;
    if (!m_orderValid) return;

    m_skipRest = m_restSkipping.load(std::memory_order_relaxed);
    uint32_t workers = activeWorkers();
    const bool quiet = m_skipRest && isQuiet();
    m_lastBlockQuiet.store(quiet, std::memory_order_relaxed);
    if (workers > 0 && quiet) {
        workers = 0;
        m_quietBlocks.store(m_quietBlocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    if (workers > 0) {
        // Only workers use these, so a render without them reads nothing.
        g_prioritySnapshot.store(ThreadSchedule::ofCallingThread().pack(), std::memory_order_relaxed);
        m_floatingPointMode.store(_mm_getcsr(), std::memory_order_relaxed);
    }
    m_timeScale = m_sampleRate ? float(m_blockSize) / float(m_sampleRate) * 50.0f : 0.0f;
    m_timing.beatPhase = phase < 0.0f ? double(phase) + 1.0 : double(phase);
    m_timing.tempo = tempo * 0.016666668f;

    // A block that may stand still renders its sources as ever (a node's
    // bookkeeping may wake another), only without the clears of buffers
    // known to hold +0.0.
    const bool mayStand = quiet && m_standing;
    m_standing = false;
    m_standingSources = mayStand;
    m_sourceWorked = false;
    resetNodes();
    runParallel(Pass::Sources, workers);
    m_standingSources = false;
    resetNodes();
    updateActivity();
    for (GraphNodeBase* node : m_nodes) node->m_activeAfterBlock.store(node->m_active, std::memory_order_relaxed);
    if (mayStand && !m_sourceWorked && finishFedFromOutside() && stillStands()) {
        m_standing = finishStandingBlock();
        for (GraphNodeBase* node : m_nodes) stream(node).afterRender();
        m_standingBlocks.store(m_standingBlocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m_lastBlockStood = true;
        return;
    }
    runParallel(Pass::Mixing, workers);
    for (GraphNodeBase* node : m_nodes) stream(node).afterRender();
    m_standing = quiet && graphStands();
}

bool AudioMixer::graphStands() const
{
    const auto meterAtZero = [](const LevelMeter& m) { return m.standsAtSilence(); };
    for (GraphNodeBase* node : m_nodes) {
        const MixerStream& s = stream(node);
        if (!s.m_settled || s.m_gainRamp.steps > 0 || s.m_balanceLeft.steps > 0 || s.m_balanceRight.steps > 0)
            return false;
        // A node fed from outside is finished in full every block (its
        // meters move as ever), and its output is looked at then.
        if (isFedFromOutside(s)) continue;
        if (!meterAtZero(s.m_meterLeft) || !meterAtZero(s.m_meterRight)) return false;
        for (const GraphNodeBase::Edge& edge : node->m_inputs) {
            if (!edge.entry) continue;
            if (edge.entry->ramp.steps > 0) return false;
            if (const StereoLevelMeter* m = edge.entry->meter; m && (!meterAtZero(m->left()) || !meterAtZero(m->right())))
                return false;
        }
    }
    return true;
}

bool AudioMixer::isFedFromOutside(const MixerStream& node)
{
    return node.m_inputs.empty() && node.isProcessEnabled() && !node.isAtRest();
}

bool AudioMixer::finishFedFromOutside()
{
    // A node without inputs at work in a quiet block makes no sound of its
    // own: a device input, whose audio is the device's, or a click, which
    // the mixer deck writes before the block. It is finished here as the
    // mixing pass would finish it (its sources pass is done, and it waits
    // for nothing), and taken, so that a mixing pass after this leaves it
    // alone. The graph can stand only while every one of them gives +0.0:
    // unheard ones are cleared, heard ones are scanned.
    bool silent = true;
    for (GraphNodeBase* node : m_nodes) {
        MixerStream& s = stream(node);
        if (!isFedFromOutside(s)) continue;
        finishNode(s, -1);
        node->m_renderState.store(GraphNodeBase::Done, std::memory_order_relaxed);
        if (!s.m_silentOutput) silent = false;
    }
    return silent;
}

bool AudioMixer::stillStands()
{
    for (GraphNodeBase* node : m_nodes) {
        MixerStream& s = stream(node);
        if (!s.m_settled || s.m_pending.load(std::memory_order_relaxed) != 0) return false;
        for (const GraphNodeBase::Edge& edge : node->m_inputs)
            if (edge.entry && edge.entry->ramp.steps > 0) return false;
    }
    return true;
}

bool AudioMixer::finishStandingBlock()
{
    // What the mixing pass would give: every sum adds +0.0 to +0.0, every
    // meter reads the silence it reads already, every ramp stands. Left to
    // do are the effects at rest, which are passed the silence.
    bool stands = true;
    for (GraphNodeBase* node : m_nodes) {
        node->m_renderState.store(GraphNodeBase::Done, std::memory_order_relaxed);
        MixerStream& s = stream(node);
        AudioWavePair& work = s.getWorkBuffer();
        // Finished already (finishFedFromOutside).
        if (isFedFromOutside(s)) continue;
        s.m_silentOutput = true;
        if (s.m_effects.empty()) continue;
        if (s.processEffectsOnSilence(work, m_timing)) {
            s.m_restingEffectBlocks.store(s.m_restingEffectBlocks.load(std::memory_order_relaxed) + 1,
                                          std::memory_order_relaxed);
            continue;
        }
        // An effect left its rest after the quiet check and processed the
        // silence: the node is finished from its output as in the full
        // render, and the next block is a full one.
        finishOutput(s, s.isActive() && s.m_gainRamp.value > MixerStream::kInaudible, false);
        stands = false;
    }
    return stands;
}

bool AudioMixer::standsStill(std::array<MixerEffect*, kMaxRestingEffects>& effects, uint32_t& count)
{
    count = 0;
    if (!m_orderValid) return false;
    if (!m_lastBlockStood) return false;
    if (!m_standing) return false;
    for (GraphNodeBase* node : m_nodes) {
        const MixerStream& s = stream(node);
        // Finished in full every block (finishFedFromOutside). Its input is
        // the outside's, +0.0 in every block the engine leaves out (a device
        // input is calm then; a click is no node at work while the graph
        // stands): finishing +0.0 again changes nothing once its ramps
        // stand at a gain and balances that keep +0.0 as it is, and its
        // meters stand at silence.
        if (isFedFromOutside(s) && !finishesSilenceAsItIs(s)) return false;
        // The standing block passes silence to these in this order
        // (processEffectsOnSilence): all at rest, or it would not stand.
        for (const MixerStream::EffectSlot& slot : s.m_effects) {
            if (!slot.enabled()) continue;
            if (count == effects.size()) return false;
            effects[count++] = slot.effect;
        }
    }
    return true;
}

bool AudioMixer::finishesSilenceAsItIs(const MixerStream& s) const
{
    const auto keepsZero = [](const GainRamp& r) { return r.steps == 0 && r.value >= 0.0f; };
    return s.m_silentOutput && s.m_settled && s.m_pending.load(std::memory_order_relaxed) == 0 &&
           keepsZero(s.m_gainRamp) && keepsZero(s.m_balanceLeft) && keepsZero(s.m_balanceRight) &&
           s.m_meterLeft.standsAtSilence() && s.m_meterRight.standsAtSilence();
}

bool AudioMixer::effectsAtRest(MixerEffect* const* effects, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (!effects[i]->isAtRest()) return false;
    return true;
}

void AudioMixer::restBlock(float tempo, float phase, MixerEffect* const* effects, uint32_t count)
{
    m_tempo = tempo;
    m_phase = phase;
    for (uint32_t i = 0; i < count; ++i) effects[i]->passSilence(m_blockSize);
}

bool AudioMixer::isQuiet() const
{
    for (GraphNodeBase* node : m_nodes) {
        const MixerStream& s = stream(node);
        if (s.makesSound() && s.isProcessEnabled() && !s.isAtRest()) return false;
        for (const MixerStream::EffectSlot& slot : s.m_effects)
            if (!slot.effect->isAtRest() && slot.enabled()) return false;
    }
    return true;
}

void AudioMixer::resetNodes()
{
    for (GraphNodeBase* node : m_nodes) {
        node->m_renderState.store(GraphNodeBase::Free, std::memory_order_relaxed);
        node->m_active = false;
    }
}

void AudioMixer::runParallel(Pass pass, uint32_t workers)
{
    // Threads stopped since the block began get no task of this pass.
    workers = smaller(workers, m_runningThreads.load(std::memory_order_acquire));
    if (workers > 0) {
        m_pass.store(pass, std::memory_order_relaxed);
        m_pendingTasks.fetch_add(int32_t(workers), std::memory_order_relaxed);
        // Published with the node states and the pass: a worker that claims
        // a task sees them.
        m_unclaimedTasks.store(int32_t(workers), std::memory_order_release);
        for (uint32_t i = 0; i < workers; ++i) m_wake.post();
    }
    runPass(pass, m_renderData, workers > 0);
    if (workers == 0) return;
    // Every node is taken by now. Tasks no worker has claimed yet (it was
    // slow to wake, or it is stopping and leaves without rendering) are
    // taken back, so that only the workers inside the pass are waited for.
    // A wake-up left in the semaphore finds no task and costs one spin of a
    // worker.
    const int32_t unclaimed = m_unclaimedTasks.exchange(0, std::memory_order_acq_rel);
    m_pendingTasks.fetch_sub(unclaimed, std::memory_order_relaxed);
    // Only the tail of the pass: the workers took what this thread did not.
    while (m_pendingTasks.load(std::memory_order_acquire) > 0) _mm_pause();
}

void AudioMixer::workerStep(RenderThread& thread)
{
    // One task per wake-up, and only while one is on offer: a wake-up left
    // over from a pass that has ended claims nothing.
    int32_t tasks = m_unclaimedTasks.load(std::memory_order_relaxed);
    do {
        if (tasks <= 0) return;
    } while (!m_unclaimedTasks.compare_exchange_weak(tasks, tasks - 1, std::memory_order_acquire,
                                                     std::memory_order_relaxed));
    const uint64_t schedule = g_prioritySnapshot.load(std::memory_order_relaxed);
    if (schedule != thread.m_appliedSchedule) {
        // A refusal (no right to real-time scheduling) leaves the thread as
        // it is; it is not asked again until the audio thread's changes.
        ThreadSchedule::unpack(schedule).applyToCallingThread();
        thread.m_appliedSchedule = schedule;
    }
    // Flush-to-zero and rounding as on the audio thread, or denormal
    // results would differ with the thread that rendered a node. The low
    // six bits are sticky exception flags, not modes.
    constexpr uint32_t kModeBits = ~0x3fu;
    const uint32_t mode = m_floatingPointMode.load(std::memory_order_relaxed);
    if ((_mm_getcsr() & kModeBits) != (mode & kModeBits)) _mm_setcsr(mode);
    runPass(m_pass.load(std::memory_order_relaxed), thread.m_renderData, true);
    m_pendingTasks.fetch_sub(1, std::memory_order_release);
}

void AudioMixer::runPass(Pass pass, RenderData& data, bool shared)
{
    if (pass == Pass::Sources)
        renderSources(shared);
    else
        mixNodes(data, shared);
}

void AudioMixer::renderSources(bool shared)
{
    for (GraphNodeBase* node : m_nodes) {
        if (!claim(node->m_renderState, shared)) continue;
        MixerStream& s = stream(node);
        AudioWavePair& work = s.getWorkBuffer();
        // A settled node with inputs in a standing graph holds +0.0 already
        // in a buffer of its own (a node without may be written from
        // outside, as a device input is; a device end's buffer may be
        // handed over anew between blocks).
        const bool cleared = m_standingSources && s.m_settled && !s.m_inputs.empty() &&
                             typeid(s) != typeid(WrappedMixerStream);
        if (!s.isProcessEnabled()) {
            if (!cleared) work.clear(m_blockSize);
            s.m_silentOutput = work.frames() <= m_blockSize;
        } else if (m_skipRest && s.isAtRest()) {
            // What processBlock would have written.
            if (!cleared) work.clear(m_blockSize);
            s.m_silentOutput = work.frames() <= m_blockSize;
            s.m_restingSourceBlocks.store(s.m_restingSourceBlocks.load(std::memory_order_relaxed) + 1,
                                          std::memory_order_relaxed);
        } else {
            if (!s.m_inputs.empty() && !cleared) work.clear(m_blockSize);
            s.processBlock();
            s.m_silentOutput = false;
            // Only a block that may stand asks (it renders alone): render
            // threads never write it.
            if (m_standingSources && s.makesSound()) m_sourceWorked = true;
        }
        node->m_renderState.store(GraphNodeBase::Done, std::memory_order_release);
    }
}

void AudioMixer::updateActivity()
{
    // Consumers come after their producers, so walking backwards carries
    // activity from the sinks and forced nodes to everything that reaches
    // them through an audible gain.
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
        GraphNodeBase* node = *it;
        if (node->m_isSink) node->m_active = true;
        if (!node->isActive()) continue;
        for (GraphNodeBase::Edge& edge : node->m_inputs) {
            if (!edge.entry) continue;
            const float target = edge.gain();
            GainRamp& ramp = edge.entry->ramp;
            // A running ramp that already ends at the target is left alone.
            if (ramp.value + float(ramp.steps) * ramp.step != target && ramp.value != target) {
                ramp.steps = int32_t(MixerStream::kRampFrames);
                ramp.step = (target - ramp.value) * MixerStream::kRampScale;
            }
            // The gain at the block start decides: an edge rising from
            // silence makes its source active from the next block.
            if (ramp.value > MixerStream::kInaudible) edge.source->m_active = true;
        }
    }
}

void AudioMixer::mixNodes(RenderData& data, bool shared)
{
    // A node is claimed only once its sources are done, so that a thread
    // never sits waiting on one node while another further down could be
    // mixed; the walk repeats until every node is taken. Sources precede
    // their consumers, and every claimed node is finished by its claimer, so
    // some node is always ready until all are taken.
    for (bool left = true; left;) {
        left = false;
        bool took = false;
        for (GraphNodeBase* node : m_nodes) {
            if (node->m_renderState.load(std::memory_order_relaxed) != GraphNodeBase::Free) continue;
            bool ready = true;
            for (const GraphNodeBase::Edge& edge : node->m_inputs)
                if (edge.entry && edge.source->m_renderState.load(std::memory_order_acquire) != GraphNodeBase::Done) {
                    ready = false;
                    break;
                }
            if (!ready) {
                left = true;
                continue;
            }
            if (!claim(node->m_renderState, shared)) continue;
            took = true;
            MixerStream& destination = stream(node);
            int destinationSilent = destination.m_silentOutput ? 1 : -1;
            if (destinationSilent == 1 && staysSettled(destination)) {
                finishSettledNode(destination);
            } else {
                for (GraphNodeBase::Edge& edge : node->m_inputs)
                    if (edge.entry) mixEdge(edge, destination, data, destinationSilent);
                finishNode(destination, destinationSilent);
            }
            node->m_renderState.store(GraphNodeBase::Done, std::memory_order_release);
        }
        if (left && !took) _mm_pause();
    }
}

void AudioMixer::mixEdge(GraphNodeBase::Edge& edge, MixerStream& destination, RenderData& data,
                         int& destinationSilent)
{
    using namespace MixerArithmetic;
    EdgeGain& entry = *edge.entry;
    MixerStream& source = stream(edge.source);
    bool mixed = false;
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    if (destination.isActive() && source.isActive()) {
        AudioWavePair& in = source.getOutputBuffer();
        AudioWavePair& out = destination.getWorkBuffer();
        // +0.0 times a gain added to +0.0 gives +0.0 again, and the edge's
        // meter reads a peak of 0 either way: a silent source into a silent
        // destination changes no bit. (Into anything else it is added as
        // ever: x + 0 turns a -0.0 into +0.0.)
        if (m_skipRest && source.m_silentOutput) {
            if (destinationSilent < 0) destinationSilent = isSilent(out.left(), out.right(), out.frames()) ? 1 : 0;
            if (destinationSilent == 1) {
                advance(entry.ramp, m_blockSize);
                if (entry.meter) entry.meter->update(0.0f, 0.0f, m_timeScale);
                return;
            }
        }
        destinationSilent = 0;
        // Buffers of another length than the block are mixed over the
        // frames all of them hold.
        const uint32_t frames = smaller(smaller(in.frames(), out.frames()), m_blockSize);
        if (entry.meter) {
            AudioWavePair& scratch = data.scratch;
            const uint32_t n = smaller(frames, scratch.frames());
            scaleInto(scratch.left(), in.left(), n, entry.ramp);
            scaleInto(scratch.right(), in.right(), n, entry.ramp);
            peakLeft = peak(scratch.left(), n);
            peakRight = peak(scratch.right(), n);
            add(out.left(), scratch.left(), n);
            add(out.right(), scratch.right(), n);
        } else if (isUnity(entry.ramp)) {
            add(out.left(), in.left(), frames);
            add(out.right(), in.right(), frames);
        } else {
            // The same sums as through the scratch, without the round trip.
            mulAdd(out.left(), in.left(), frames, entry.ramp);
            mulAdd(out.right(), in.right(), frames, entry.ramp);
        }
        mixed = true;
    }
    advance(entry.ramp, m_blockSize);
    if (entry.meter) entry.meter->update(mixed ? peakLeft : 0.0f, mixed ? peakRight : 0.0f, m_timeScale);
}

void AudioMixer::finishNode(MixerStream& node, int destinationSilent)
{
    using namespace MixerArithmetic;
    AudioWavePair& work = node.getWorkBuffer();
    const uint32_t frames = smaller(work.frames(), m_blockSize);
    node.takePendingTargets();
    const bool audible = node.isActive() && node.m_gainRamp.value > MixerStream::kInaudible;
    // A buffer all of whose inputs were left out holds +0.0 still unless a
    // gain is applied (a gain below zero would make its zeros -0.0).
    const bool stillSilent = destinationSilent == 1 && (!audible || isUnity(node.m_gainRamp));
    if (audible && !isUnity(node.m_gainRamp)) {
        scale(work.left(), frames, node.m_gainRamp);
        scale(work.right(), frames, node.m_gainRamp);
    }
    node.advanceRamps(m_blockSize);
    // Effects run on inaudible nodes too, so that their state follows the
    // music; silence through effects at rest would change nothing.
    // Known to hold +0.0 throughout still: silent, and no effect has
    // processed it since.
    bool knownSilent = false;
    if (!m_skipRest || node.m_effects.empty() ||
        !(stillSilent || isSilent(work.left(), work.right(), work.frames()))) {
        node.processEffects(work, m_timing);
        knownSilent = m_skipRest && node.m_effects.empty() && stillSilent;
    } else if (node.processEffectsOnSilence(work, m_timing)) {
        node.m_restingEffectBlocks.store(node.m_restingEffectBlocks.load(std::memory_order_relaxed) + 1,
                                         std::memory_order_relaxed);
        knownSilent = true;
    }
    finishOutput(node, audible, knownSilent);
}

void AudioMixer::finishOutput(MixerStream& node, bool audible, bool knownSilent)
{
    using namespace MixerArithmetic;
    AudioWavePair& work = node.getWorkBuffer();
    const uint32_t frames = smaller(work.frames(), m_blockSize);
    if (audible) {
        // The balance ramps are advanced already: with blocks of 64 frames
        // or more a balance change is whole within its block.
        if (!isUnity(node.m_balanceLeft)) scale(work.left(), frames, node.m_balanceLeft);
        if (!isUnity(node.m_balanceRight)) scale(work.right(), frames, node.m_balanceRight);
    } else {
        work.clear(work.frames());
    }
    if (!m_skipRest) {
        node.updateMeters(m_timeScale, true);
        node.m_settled = false;
        return;
    }
    // Found once here, the silence spares this node's meters their peak
    // scans and its consumers their sums.
    // Unity balances leave +0.0 as it is: a buffer known silent needs no
    // scan.
    const bool balancesKeepSilence = isUnity(node.m_balanceLeft) && isUnity(node.m_balanceRight);
    node.m_silentOutput =
        !audible || (knownSilent && balancesKeepSilence) || isSilent(work.left(), work.right(), work.frames());
    if (node.m_silentOutput) {
        node.m_meterLeft.update(0.0f, m_timeScale);
        node.m_meterRight.update(0.0f, m_timeScale);
    } else {
        node.updateMeters(m_timeScale, true);
    }
    // Balances below zero would turn the +0.0 of a silent block into -0.0
    // once the node is audible.
    node.m_settled = node.m_silentOutput && node.m_balanceLeft.value >= 0.0f && node.m_balanceRight.value >= 0.0f;
}

bool AudioMixer::staysSettled(MixerStream& node)
{
    if (!m_skipRest || !node.m_settled) return false;
    // Taken before the sums rather than after them: the sums read no ramp
    // of the node's own.
    node.takePendingTargets();
    if (node.m_gainRamp.steps > 0 || node.m_balanceLeft.steps > 0 || node.m_balanceRight.steps > 0) return false;
    for (const GraphNodeBase::Edge& edge : node.m_inputs) {
        if (!edge.entry) continue;
        if (!stream(edge.source).m_silentOutput || edge.entry->ramp.steps > 0) return false;
    }
    return true;
}

void AudioMixer::finishSettledNode(MixerStream& node)
{
    // The buffer holds +0.0 from the first pass and nothing was added: a
    // standing gain above zero, the balances and the clear of an inaudible
    // node all leave it so, and the standing ramps take no step. The meters
    // read the peak of silence, as in the full render.
    node.m_settledBlocks.store(node.m_settledBlocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    for (const GraphNodeBase::Edge& edge : node.m_inputs)
        if (edge.entry && edge.entry->meter) edge.entry->meter->update(0.0f, 0.0f, m_timeScale);
    if (!node.m_effects.empty()) {
        if (!node.processEffectsOnSilence(node.getWorkBuffer(), m_timing)) {
            // An effect was not at rest after all and processed the silence.
            finishOutput(node, node.isActive() && node.m_gainRamp.value > MixerStream::kInaudible, false);
            return;
        }
        node.m_restingEffectBlocks.store(node.m_restingEffectBlocks.load(std::memory_order_relaxed) + 1,
                                         std::memory_order_relaxed);
    }
    node.m_meterLeft.update(0.0f, m_timeScale);
    node.m_meterRight.update(0.0f, m_timeScale);
}

