#pragma once
// The node of the audio graph: every producer or bus of audio (track
// players, live inputs, channel strips, the master, cue, monitor and record
// buses, clicks, the device inputs and outputs) is a mixer stream. Each
// block the renderer (AudioMixer) has it produce its own audio, mixes its
// inputs into its work buffer, applies its gain, runs its effect chain,
// applies its balance and feeds its meters.
//
// Gain and balance changes are linear ramps over 64 frames from where the
// ramp stands, advanced by the renderer block by block.
//
// Threads: wiring (addEffect, setOwner, setFormat) happens outside the
// audio thread and outside any render. setGain and setBalance run where the
// engine's controls are handled (the audio thread, before the render) or on
// any other thread (settings applied on the GUI thread while blocks run):
// they only leave the new target, which the node's next render turns into a
// ramp. So a ramp is only ever started by the thread that moves it, never
// from a value a render is moving meanwhile; a handler's write before the
// render still sounds in the same block.
// processBlock, processEffects and updateMeters run in the render pass on
// whichever thread claimed the node (no allocation, no lock); afterRender on
// the audio thread. The meters are read by the GUI, which tolerates the
// value of the previous block.

#include <atomic>
#include <cstdint>
#include <functional>
#include <typeinfo>
#include <vector>

#include "Base/Audio/Effects/MixerEffect.h"
#include "Base/Audio/Mixer/GraphNode.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "libs/gp/String.h"

class FXUnit;

class MixerStream : public GraphNode<MixerStream> {
public:
    // Length of every gain ramp, and 1/64, the step per frame of a whole change.
    static constexpr uint32_t kRampFrames = 64;
    static constexpr float kRampScale = 0.015625f;
    // A gain at or below this is inaudible.
    static constexpr float kInaudible = 0.0001f;

    using EnableFunction = std::function<bool()>;
    struct EffectSlot {
        MixerEffect* effect = nullptr; // not owned
        EnableFunction enabled;
        uint32_t tag = 0;
    };
    struct MeterLevels {
        float left;
        float right;
    };
    struct ClipFlags {
        bool left;
        bool right;
    };

    explicit MixerStream(Hcy::GP::String name = {}, Hcy::GP::String group = {});
    ~MixerStream() override;

    // Stores both; buffered kinds also size their buffer (allocates: never
    // on the audio thread).
    virtual void setFormat(uint32_t blockSize, uint32_t sampleRate);
    // Called on every listed node when the renderer stops its threads.
    virtual void shutdown() {}
    // The buffer consumers read, and the one inputs are mixed into and the
    // node processes in; the same buffer for every kind here.
    virtual AudioWavePair& getOutputBuffer() = 0;
    virtual AudioWavePair& getWorkBuffer() = 0;
    // A 64-frame ramp from the current gain to x; nothing when x is the
    // current gain.
    virtual void setGain(float gain);
    // Produces the node's own audio into the work buffer. Render pass.
    virtual void processBlock() {}
    // Whether processBlock would only write silence (+0.0) into the work
    // buffer and change nothing else (no position moves, no control is
    // written, no fade or tail is still to come): the renderer then clears
    // the buffer instead of calling it. False unless a kind knows better.
    // Render side: the thread that claimed the node, or the audio thread
    // before the block's passes.
    virtual bool isAtRest() const { return false; }
    // Whether processBlock makes sound worth sharing with the render
    // threads (a player) while the node is not at rest. True unless the
    // wiring says the node's processBlock does nothing or only bookkeeping
    // (buses, channels, device ends): a block in which no such node works
    // and every enabled effect is at rest runs on the audio thread alone.
    // Set while wiring.
    void setMakesSound(bool makes) { m_makesSound = makes; }
    bool makesSound() const { return m_makesSound; }
    // Once per block on the audio thread after every node was rendered.
    virtual void afterRender() {}
    // Whether the node holds something to play (a player's track or
    // sample, or one being installed): the engine does not rest then.
    // Audio thread.
    virtual bool holdsContent() const { return false; }
    // -1 left .. +1 right. x > 0: left 1 - x, right 1 + x/2; x < 0: left
    // 1 - x/2, right 1 + x; else both 1 (NaN too). Each side whose target
    // differs from where its ramp stands starts a 64-frame ramp.
    virtual void setBalance(float balance);

    // Takes min(steps, frames) steps of the gain and both balance ramps.
    void advanceRamps(uint32_t frames);
    // Runs, in order, every effect whose enable function answers true.
    // Render pass.
    void processEffects(AudioWavePair& buffer, const MixerEffectTiming& timing);
    // The same, for a buffer that holds exact silence (+0.0 throughout):
    // the effects at rest it meets before any other effect ran leave it as
    // it is and are passed over. True when every enabled effect was passed
    // over. Render pass.
    bool processEffectsOnSilence(AudioWavePair& buffer, const MixerEffectTiming& timing);
    // Blocks in which the renderer left processBlock out (the node at rest)
    // and in which it left the whole effect chain out (a silent buffer
    // through effects at rest). Written by the thread that renders the node; read
    // anywhere.
    uint64_t restingSourceBlocks() const { return m_restingSourceBlocks.load(std::memory_order_relaxed); }
    uint64_t restingEffectBlocks() const { return m_restingEffectBlocks.load(std::memory_order_relaxed); }
    // Blocks in which the node was settled: its buffer exact silence from
    // the start of the block, every input silent, its ramps and its inputs'
    // ramps standing. The renderer then left out its sums, gains, clears and
    // silence scans, which would have changed nothing. Written by the
    // thread that renders the node.
    uint64_t settledBlocks() const { return m_settledBlocks.load(std::memory_order_relaxed); }
    // Feeds the left and right meters the work buffer's peaks (zeros when
    // onlyWhenActive is set and the node is inactive). Render pass.
    void updateMeters(float timeScale, bool onlyWhenActive);
    MeterLevels getMeterLevels() const;
    ClipFlags getClipFlags() const;

    // Appends an effect slot. False (nothing added) for a null effect or an
    // empty enable function, which would otherwise throw in the render.
    bool addEffect(MixerEffect* effect, EnableFunction enabled, uint32_t tag = 0);
    // The first slot's effect of that type as an effect unit; null when
    // there is none or it is not a unit.
    FXUnit* findEffect(uint32_t type) const;
    const std::vector<EffectSlot>& effects() const { return m_effects; }

    // The object that stands for this stream (a deck player's channel);
    // the stream itself when none is set.
    MixerStream* getOwner() { return m_owner ? m_owner : this; }
    void setOwner(MixerStream* owner) { m_owner = owner; }
    // processBlock runs only while set (initially set); otherwise the
    // renderer clears the work buffer instead. Any thread: a deck switched
    // by a GUI-list control changes it while the renderer reads it.
    void setProcessEnabled(bool enabled) { m_processEnabled.store(enabled, std::memory_order_relaxed); }
    bool isProcessEnabled() const { return m_processEnabled.load(std::memory_order_relaxed); }

    const GainRamp& gainRamp() const { return m_gainRamp; }
    // Where the gain is heading: the target left by another thread and not
    // yet taken by a render, else the end of the running ramp.
    float gainTarget() const;
    // Render side (the thread that renders the node, before it reads the
    // ramps): starts the ramps towards targets other threads left.
    void takePendingTargets();
    const GainRamp& balanceLeft() const { return m_balanceLeft; }
    const GainRamp& balanceRight() const { return m_balanceRight; }
    const LevelMeter& meterLeft() const { return m_meterLeft; }
    const LevelMeter& meterRight() const { return m_meterRight; }
    // The meter the wiring may attach to one of the node's input edges.
    StereoLevelMeter& inputMeter() { return m_inputMeter; }

    const Hcy::GP::String& name() const { return m_name; }
    const Hcy::GP::String& group() const { return m_group; }
    void setName(const Hcy::GP::String& name) { m_name = name; }
    void setGroup(const Hcy::GP::String& group) { m_group = group; }
    uint32_t blockSize() const { return m_blockSize; }
    uint32_t sampleRate() const { return m_sampleRate; }

private:
    friend class AudioMixer;

    std::vector<EffectSlot> m_effects;
    GainRamp m_balanceLeft;
    GainRamp m_balanceRight;
    GainRamp m_gainRamp;
    // Targets set off the audio thread, with a bit per ramp that has one.
    static constexpr uint32_t kGainPending = 1;
    static constexpr uint32_t kBalancePending = 2;
    std::atomic<uint32_t> m_pending{0};
    std::atomic<float> m_pendingGain{1.0f};
    std::atomic<float> m_pendingBalanceLeft{1.0f};
    std::atomic<float> m_pendingBalanceRight{1.0f};
    LevelMeter m_meterLeft;
    LevelMeter m_meterRight;
    Hcy::GP::String m_name;
    Hcy::GP::String m_group;
    StereoLevelMeter m_inputMeter;
    std::atomic<bool> m_processEnabled{true};
    bool m_makesSound = true;
    // One writer at a time (the node's renderer), so a plain increment.
    std::atomic<uint64_t> m_restingSourceBlocks{0};
    std::atomic<uint64_t> m_restingEffectBlocks{0};
    // Set by the node's renderer when the whole work buffer is known to hold
    // +0.0 in this block (cleared by the renderer, or found so once the node
    // was finished); its consumers, which read it after the node is done,
    // then add nothing and scan nothing for it.
    bool m_silentOutput = false;
    // Set by the node's renderer when the node ended its block with a
    // silent output and balances that keep +0.0.
    bool m_settled = false;
    std::atomic<uint64_t> m_settledBlocks{0};
    MixerStream* m_owner = nullptr;
    uint32_t m_blockSize = 0;
    uint32_t m_sampleRate = 0;
};

// A stream that owns its buffer, sized to one block by setFormat.
class BufferedMixerStream : public MixerStream {
public:
    using MixerStream::MixerStream;

    // Also gives the buffer the rate and blockSize frames, all silent.
    void setFormat(uint32_t blockSize, uint32_t sampleRate) override;
    AudioWavePair& getOutputBuffer() override { return m_buffer; }
    AudioWavePair& getWorkBuffer() override { return m_buffer; }
    // A bus of this very kind does nothing in processBlock: with inputs,
    // which the renderer clears the buffer for, its block is that clear
    // alone. Without inputs its buffer keeps what others wrote into it. A
    // kind built on it answers for itself (not at rest unless it says so).
    bool isAtRest() const override { return !m_inputs.empty() && typeid(*this) == typeid(BufferedMixerStream); }

protected:
    AudioWavePair m_buffer;
};

// A stream working on a buffer owned elsewhere (the engine's device input
// and output buffers). Without one it shows an empty buffer of no frames.
class WrappedMixerStream : public MixerStream {
public:
    explicit WrappedMixerStream(AudioWavePair* external = nullptr, Hcy::GP::String name = {},
                                Hcy::GP::String group = {})
        : MixerStream(std::move(name), std::move(group)), m_external(external)
    {
    }

    // Not while a render runs.
    void setExternalBuffer(AudioWavePair* external) { m_external = external; }
    AudioWavePair* externalBuffer() const { return m_external; }
    AudioWavePair& getOutputBuffer() override { return m_external ? *m_external : m_none; }
    AudioWavePair& getWorkBuffer() override { return m_external ? *m_external : m_none; }
    // As for a plain buffered bus: an end with inputs (a device output) is
    // only cleared and mixed into; one without (a device input) keeps the
    // audio the device wrote.
    bool isAtRest() const override { return !m_inputs.empty() && typeid(*this) == typeid(WrappedMixerStream); }

private:
    AudioWavePair* m_external;
    AudioWavePair m_none;
};
