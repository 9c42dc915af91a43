#pragma once
// The audio graph with its renderer. Once per engine block, on the audio
// thread, `process` runs four passes over the nodes in processing order:
//
//   1. sources (parallel): every node clears its work buffer when it has
//      inputs and produces its own audio (processBlock);
//   2. activity (audio thread): from the sinks back to the producers, a node
//      is active when it is a sink, forced active, or feeds an active node
//      through an edge whose gain was audible (above 0.0001) at the block
//      start; every active node's edges get their new gain targets;
//   3. mixing (parallel): every node, once its sources are done, mixes its
//      inputs with their ramped gains, applies its own gain, runs its
//      effects, applies its balance (or is cleared when inaudible) and
//      feeds its meters;
//   4. after render (audio thread): every node's afterRender.
//
// Rest: a node that says it is at rest (MixerStream::isAtRest) gets its
// buffer cleared in pass 1 instead of its processBlock, and a node whose
// buffer is exact silence when its effects would run, with every enabled
// effect at rest (MixerEffect::isAtRest), keeps that silence without them.
// Both give the same bits the full work gives; an idle program then renders
// little more than a few clears, sums and meters per block. Once a whole
// block has left the graph standing (every node settled on +0.0 with its
// meters at their floor, no ramp running), the next quiet block is a
// standing block when its activity pass starts no ramp, no node holds a gain
// change and every node fed from outside (a device input, a click), which
// is finished in full, gives +0.0: its sources pass leaves out the clears of
// buffers holding +0.0 (the bookkeeping of channels and buses still runs),
// and the rest of its mixing pass is left out but for the effects at rest,
// which are passed the silence; the sums would add +0.0 to +0.0 and the
// meters read the silence they read. Such a quiet
// block (no node that makes sound at work, every enabled effect at rest)
// wakes no worker: the wake-ups would cost more than the work.
//
// The parallel passes run on the audio thread and on up to eight render
// threads. Each thread walks the whole list and claims any free node with a
// compare-exchange; in pass 3 it claims a node only once the node's sources
// are done, and walks the list again until every node is taken. The result
// does not depend on which thread rendered which node: it is the same, bit
// for bit, with any number of workers.
//
// Gains move in 64-frame ramps. An edge rising from an inaudible gain is
// mixed from the next block on, at its new value; a balance change is whole
// within a block of 64 frames or more.
//
// Workers: w = min(g - 1, 8) for the process-wide base count g >= 1, else 0,
// and never more than the render threads that are running. They sleep on a
// semaphore between passes and take the audio thread's scheduling and
// floating-point mode for every pass.
//
// Threads: wiring and setFormat run outside any render and never on the
// audio thread (they allocate). stopRenderThreads never runs on the audio
// thread (it joins); it may come while a render runs, which then finishes on
// the threads it has left. process runs on
// the audio thread: no allocation, no lock, no log; its only system calls
// read its own scheduling and wake workers.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "Base/Audio/Mixer/Graph.h"
#include "Base/Audio/Mixer/MixerStream.h"
#include "Base/Audio/Mixer/ThreadSchedule.h"
#include "Base/Audio/Mixer/WakeSemaphore.h"

class RenderThread;
class StereoLevelMeter;

class AudioMixer : public Graph<MixerStream> {
public:
    static constexpr uint32_t kRenderThreads = 8;
    static constexpr uint32_t kInitialSampleRate = 44100;
    static constexpr uint32_t kInitialBlockSize = 128;

    // One thread's scratch for the passes: a block of two channels.
    struct RenderData {
        AudioWavePair scratch;
    };

    // Starts the eight render threads and gives the effects manager the
    // initial format (44100 Hz, 128 frames).
    AudioMixer();
    // Stops render threads still running (without shutting the nodes down).
    ~AudioMixer() override;

    // ---- wiring ----
    // An edge renders while it has a gain entry. Both connects give the
    // edge from source into destination its entry once the edge exists and
    // both nodes are listed, also when the graph refused the pair as
    // connected already.
    //
    // The graph's connect for two streams (anything else is refused); a
    // missing entry is created as {0, 0, 0, none}, so a new edge fades in
    // from silence.
    bool connect(GraphNodeBase* source, GainFunction gain, GraphNodeBase* destination) override;
    // The graph's connect (its result not reported), then the entry set to
    // {1.0, 0, 0, meter}: the edge starts at full gain, and the meter (not
    // owned; may be null) shows its gained signal.
    void connect(MixerStream* source, GainFunction gain, MixerStream* destination, StereoLevelMeter* meter);
    // The graph's clear, and every gain entry dropped: the edges that stay
    // with their nodes no longer render. Every node must still exist.
    void clear() override;
    using Graph<MixerStream>::sort;

    // Nothing when both equal the current values. Otherwise stores them,
    // gives them to the effects manager, sizes every thread's scratch and
    // formats every listed node (when the order is valid).
    void setFormat(uint32_t sampleRate, uint32_t blockSize);
    // Ends the render threads, then calls shutdown on every listed node.
    void stopRenderThreads();

    // ---- audio thread ----
    // One block at this tempo (BPM) and beat phase.
    virtual void process(float tempo, float phase);

    // Whether blocks skip the sources and effect chains at rest (on
    // initially). Off, every node renders all of its work every block: to
    // compare the two. Any thread; taken at the next block.
    void setRestSkipping(bool on) { m_restSkipping.store(on, std::memory_order_relaxed); }
    bool restSkipping() const { return m_restSkipping.load(std::memory_order_relaxed); }
    // Blocks that had workers to wake and rendered alone, being quiet.
    uint64_t quietBlocks() const { return m_quietBlocks.load(std::memory_order_relaxed); }
    // Whether the last block was quiet (rest skipping on, no node that makes
    // sound at work, every enabled effect at rest); false before the first.
    // Any thread.
    bool lastBlockQuiet() const { return m_lastBlockQuiet.load(std::memory_order_relaxed); }
    // Blocks rendered as standing blocks (see above). Any thread.
    uint64_t standingBlocks() const { return m_standingBlocks.load(std::memory_order_relaxed); }

    // ---- the engine's rest (audio thread) ----
    // The most effects a resting graph passes its silence to.
    static constexpr uint32_t kMaxRestingEffects = 64;
    // Whether the block just rendered was a standing block after which the
    // next stands too, with no node fed from outside: every block from here
    // on, as long as nothing changes, would be the same standing block. It
    // then lists in `effects` what such a block does besides: the enabled
    // effects it passes the silence to (false when more than the capacity).
    bool standsStill(std::array<MixerEffect*, kMaxRestingEffects>& effects, uint32_t& count);
    // Whether every listed effect is still at rest: a standing block would
    // process one that is not.
    static bool effectsAtRest(MixerEffect* const* effects, uint32_t count);
    // A block left out while the graph stands still: tempo and phase as
    // process takes them, and the listed effects passed the block's
    // silence, as the standing block would.
    void restBlock(float tempo, float phase, MixerEffect* const* effects, uint32_t count);

    // ---- queries ----
    // The gain entry of (source, destination), or null.
    const EdgeGain* gainEntry(const MixerStream* source, const MixerStream* destination) const;
    size_t gainEntryCount() const { return m_gainTable.size(); }
    uint32_t sampleRate() const { return m_sampleRate; }
    uint32_t blockSize() const { return m_blockSize; }
    float tempo() const { return m_tempo; }
    float phase() const { return m_phase; }
    // Render threads started and not stopped: the most a pass wakes.
    uint32_t runningRenderThreads() const { return m_runningThreads.load(std::memory_order_acquire); }
    // Render threads whose body has not ended.
    uint32_t liveRenderThreads() const;
    // Workers the next process would wake.
    uint32_t activeWorkers() const;

    // ---- the process-wide render worker base count ----
    // Physical cores - 1 while multi-core processing is on, else 0.
    static void setRenderWorkerBaseCount(int32_t count);
    static int32_t renderWorkerBaseCount();
    // min(g - 1, 8) for g >= 1, else 0.
    static uint32_t workersFor(int32_t baseCount);
    // The audio thread's scheduling as the last render that woke workers
    // read it (invalid before).
    static ThreadSchedule prioritySnapshot();

private:
    friend class RenderThread;
    enum class Pass : uint8_t { Sources, Mixing };

    EdgeGain* attachEntry(GraphNodeBase* source, GraphNodeBase* destination);
    void resetNodes();
    void runParallel(Pass pass, uint32_t workers);
    // No node that makes sound works and every enabled effect rests.
    bool isQuiet() const;
    // shared: other threads run the pass at the same time.
    void runPass(Pass pass, RenderData& data, bool shared);
    void renderSources(bool shared);
    void updateActivity();
    void mixNodes(RenderData& data, bool shared);
    // destinationSilent: 1 while the destination's work buffer is known to
    // hold +0.0 throughout, 0 when it is not known to, -1 when not looked at
    // yet; mixEdge looks (once) when a silent source would be added.
    void mixEdge(GraphNodeBase::Edge& edge, MixerStream& destination, RenderData& data, int& destinationSilent);
    void finishNode(MixerStream& node, int destinationSilent);
    // The end of finishNode once the effects have run: balance or clear,
    // the output's silence, the meters, and whether the node is settled.
    void finishOutput(MixerStream& node, bool audible, bool knownSilent);
    // Whether a node cleared in this block's first pass stays settled: it
    // was settled at the end of the last block, no gain or balance change
    // waits or runs, and every rendered input is silent with a standing
    // ramp. Its sums and scans would then change no bit.
    bool staysSettled(MixerStream& node);
    // finishNode for such a node: its meters and its inputs' meters read
    // silence and its effects at rest are passed it (an effect that is not
    // at rest after all processes it, and the node is finished from its
    // output as ever).
    void finishSettledNode(MixerStream& node);
    // At the end of a full quiet block: whether the graph stands (see the
    // head of this file), so that the next block may be a standing one.
    bool graphStands() const;
    // After the sources and activity passes of a block that may stand:
    // whether it does (no ramp started, no gain change waits, every node
    // still settled).
    bool stillStands();
    // The mixing pass of a standing block; whether the graph stands still.
    bool finishStandingBlock();
    // Without inputs, at work in a quiet block: a device input or a click.
    static bool isFedFromOutside(const MixerStream& node);
    // Whether finishing such a node's block of +0.0 leaves node and
    // output as they are.
    bool finishesSilenceAsItIs(const MixerStream& node) const;
    // Finishes (and takes) every node fed from outside; whether all of
    // them gave +0.0.
    bool finishFedFromOutside();
    // A render thread's share of the current pass.
    void workerStep(RenderThread& thread);
    void stopThreads();

    std::unique_ptr<RenderThread> m_threads[kRenderThreads];
    // Read by the audio thread while another thread may stop the threads.
    std::atomic<uint32_t> m_runningThreads{0};
    // Tasks of the current pass: offered and not yet claimed by a worker,
    // and offered and not yet finished (claimed or not).
    std::atomic<int32_t> m_unclaimedTasks{0};
    std::atomic<int32_t> m_pendingTasks{0};
    WakeSemaphore m_wake;
    RenderData m_renderData;
    std::map<std::pair<const GraphNodeBase*, const GraphNodeBase*>, EdgeGain> m_gainTable;
    uint32_t m_sampleRate = 0;
    uint32_t m_blockSize = kInitialBlockSize;
    float m_tempo = 0.0f;
    float m_phase = 0.0f;

    // Of the block being rendered, read by every thread of a pass.
    float m_timeScale = 0.0f;
    MixerEffectTiming m_timing;
    bool m_skipRest = true;
    std::atomic<bool> m_restSkipping{true};
    std::atomic<uint64_t> m_quietBlocks{0};
    std::atomic<bool> m_lastBlockQuiet{false};
    // Audio thread; cleared by the wiring and setFormat (never during a
    // render).
    bool m_standing = false;
    // Of the sources pass: a standing graph's settled buffers need no
    // clear; a node that makes sound worked.
    bool m_standingSources = false;
    bool m_sourceWorked = false;
    std::atomic<uint64_t> m_standingBlocks{0};
    // Whether the last process was a standing block.
    bool m_lastBlockStood = false;
    std::atomic<Pass> m_pass{Pass::Sources};
    std::atomic<uint32_t> m_floatingPointMode{0};
};
