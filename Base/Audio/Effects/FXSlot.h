#pragma once
// One of the three places of an effect unit: owns the effect in use, keeps
// the five knob and five button values the place gives its effect, and takes
// over a newly chosen effect on the render side without a lock.
//
// Hand-over: a new effect is made off the render side and pushed on
// `pending` (a pre-allocated lock-free stack); one still waiting there is
// overtaken and deleted where the new one is made. At its next block the
// render side pops the newest, prepares it (mode, knob and button values,
// activate), moves any older ones to `retired` unused, and swaps it in with a
// 32-frame crossfade from the outgoing effect's sound; the replaced effect
// goes to `retired` too. Nothing is deleted on the render side: `retired` is
// emptied on the GUI thread.
//
// Switching the place off fades its effect's sound out over 32 frames; the
// effect is then reset on the GUI thread (deactivate, sample rate, mode,
// values, activate) so that it comes back without old tails. While that reset
// is pending the place stays off, takes no new effect, and knob, button and
// mode writes are only stored: the reset gives them to the effect, none lost.
// Switching on again fades in from the dry sound.
//
// Threads:
// - process: the render side (the audio thread or a mixer render thread);
//   no allocation, no lock, no deletion.
// - the setters: the thread that handles the engine controls (the audio
//   thread's per-block control update, before the render pass; the wiring
//   thread at start-up). None allocates but requestEffect off the audio
//   thread; made on the audio thread, it leaves the making of the effect to
//   the GUI thread.
// - the texts: the GUI thread.
// - setFormat: while processing is suspended (engine start, a new rate).
// A place lives as long as its unit and every GUI job posted for it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/SampleArray.h"
#include "Base/Utils/PreAllocatedAtomicStack.h"
#include "libs/fx4/FX4Effect.h"
#include "libs/gp/ChangeCount.h"
#include "libs/gp/String.h"

class FXSlot {
public:
    static constexpr uint32_t kKnobs = 5;
    static constexpr uint32_t kButtons = 5;
    // Frames of every transition: blocks are at least this long (the engine's
    // rint(rate / 44100 x 128) at 11025 Hz); a shorter one keeps its
    // transition inside the block.
    static constexpr uint32_t kCrossfadeFrames = 32;
    // Nodes each hand-over stack holds from the start; either grows by its
    // total when a push finds none free, off the render side.
    static constexpr int32_t kReservedNodes = 8;

    // A place with no effect until setFormat installs the empty one. The
    // holder releases the place; GUI jobs still queued for it keep it alive.
    static std::shared_ptr<FXSlot> create();

    FXSlot(const FXSlot&) = delete;
    FXSlot& operator=(const FXSlot&) = delete;

    // Asks for an effect of the type. False, with nothing changed, when the
    // type has no effect, it cannot be made or handed over, or it would have
    // to be made on the audio thread while no GUI thread exists. On the
    // audio thread (and after such a request, until the GUI thread made it)
    // the effect is made on the GUI thread, in the order of the requests;
    // elsewhere at once. The render side takes it at its next block; of
    // several requests before a block the last one wins.
    bool requestEffect(int32_t type);

    // Stores the format, installs the empty effect when there is none, then
    // prepares the effect in use and every one waiting for the render side
    // at this rate; sizes the transition buffer. Processing suspended.
    void setFormat(float sampleRate, uint32_t blockSize);
    float sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    uint32_t blockSize() const { return m_blockSize; }

    // Group form (knob 0 and button 0 reach the effect) or single form
    // (knobs and buttons 1..4); the effect is told and given the values of
    // the new form.
    void setGroupMode(bool group);
    bool groupMode() const { return m_groupMode.load(std::memory_order_relaxed); }

    // Whether the place may process; the render side fades at its next block.
    // Every hand-over to the render side (this, the values, the form, an
    // effect, a reset's end) counts a change when it changes something: a
    // resting engine asks its effects whether they rest only after one.
    void setEnabled(bool enabled)
    {
        if (m_enabled.exchange(enabled, std::memory_order_relaxed) != enabled) Hcy::GP::countChange();
    }
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }

    // Store the value (index 0..4; others ignored) and give it to the effect
    // when the index belongs to the current form.
    void setKnob(uint32_t index, float value);
    void setButton(uint32_t index, int32_t value);
    // Stored values; 0 for an index outside 0..4.
    float knob(uint32_t index) const;
    int32_t button(uint32_t index) const;

    // GUI thread: the value text, knob label and button label of an index,
    // widened into `out` (empty before setFormat), of the effect last handed
    // over, else the one in use: a place whose unit is off or not routed
    // takes nothing over until it processes again, and its panel names the
    // effect chosen for it meanwhile.
    void valueText(uint32_t index, Hcy::GP::String& out) const;
    void knobName(uint32_t index, Hcy::GP::String& out) const;
    void buttonName(uint32_t index, Hcy::GP::String& out) const;

    // One count over every place of every unit, moved on after any change
    // of what the names above describe: an effect handed over, taken over,
    // installed or let go, a type chosen (FXUnit::selectEffect), a unit
    // made. An effect's names are fixed by its type, so a reader who reads
    // the count first and finds it where it was knows that every place's
    // names stand, without their lock (the GUI tick's button check). Any
    // thread; the render side's take-over moves it by one atomic increment.
    static uint32_t nameChanges();
    static void noteNameChange();

    // Asks the effect to restart its modulation; nothing while a reset is
    // pending (the reset restarts it).
    void resetLfo();

    // No effect waits to be made, taken over or deleted.
    bool isSettled() const;
    // A reset after a switch-off is pending on the GUI thread.
    bool isDeactivating() const { return (m_resetState.load(std::memory_order_acquire) & kResetPending) != 0; }
    // The type index of the effect in use; kNoEffect before setFormat.
    static constexpr int32_t kNoEffect = -2;
    int32_t currentType() const;

    // Render side: the block through the place (see above). `block` carries
    // the timing; its pointers and frame count are set here.
    void process(AudioWavePair& buffer, Hcy::FX4::FX4ProcessBlock& block);
    // Render side: a block of silence would change nothing here: no effect
    // waits to be taken over, no switch to fade, and the place is off or
    // its effect at rest (FX4Effect::isAtRest).
    bool isAtRest() const;
    // Render side, while isAtRest: the block of silence passed the effect by
    // (FX4Effect::passSilence).
    void passSilence(uint32_t frames);

private:
    // m_resetState: this bit while a reset is pending, plus a count (in steps
    // of kResetWrite) of writes stored meanwhile, so the reset can tell it
    // must give the values again.
    static constexpr uint32_t kResetPending = 1;
    static constexpr uint32_t kResetWrite = 2;

    FXSlot();
    ~FXSlot();
    void retain() { m_references.fetch_add(1, std::memory_order_relaxed); }
    void release();

    bool forwards(uint32_t index) const;
    // Gives the stored values of the current form to the effect.
    void transfer(Hcy::FX4::FX4Effect& effect) const;
    // Runs `apply` on the effect in use now, or, while a reset is pending,
    // leaves the write to the reset. Control thread.
    template <class Apply>
    void applyOrLeaveToReset(Apply apply);

    // Off the render side, under m_configLock: makes, rates and pushes.
    bool makeAndHandOver(int32_t type);
    void makeOnGuiThread(int32_t type);
    // GUI thread jobs.
    void finishDeactivation(Hcy::FX4::FX4Effect* effect);
    void deleteRetiredEffects();
    // Render side: posts; false when there is no GUI thread.
    bool postDeactivation(Hcy::FX4::FX4Effect* effect);
    void postDeleteRetired();

    std::atomic<int32_t> m_references{1};
    Hcy::GP::PreAllocatedAtomicStack<Hcy::FX4::FX4Effect*> m_pending;
    Hcy::GP::PreAllocatedAtomicStack<Hcy::FX4::FX4Effect*> m_retired;
    // Effects handed over or retired and not yet deleted: each ends on
    // `retired` once (itself, or the one it replaces), so `retired` is kept
    // with a node for every one of them before it reaches `pending`.
    std::atomic<int32_t> m_retiredDemand{0};
    std::atomic<int32_t> m_creationsQueued{0};
    std::atomic<bool> m_deleteQueued{false};
    std::atomic<Hcy::FX4::FX4Effect*> m_current{nullptr};
    // The effect last pushed on `pending`, under m_configLock: waiting there,
    // in use, or retired unused (pushed while the render side took an older
    // one over), in which case its deletion clears it.
    Hcy::FX4::FX4Effect* m_handedOver = nullptr;
    std::atomic<float> m_knobs[kKnobs] = {};
    std::atomic<int32_t> m_buttons[kButtons] = {};
    std::atomic<uint32_t> m_resetState{0};
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_groupMode{false};
    std::atomic<float> m_sampleRate{0.0f};
    uint32_t m_blockSize = 0;
    bool m_wasActive = false; // render side only
    AudioWavePair m_tail;
    SampleArray m_crossfade{kCrossfadeFrames};
    // Serialises the threads that configure effects off the render side: the
    // GUI thread (making, resetting) and setFormat. Never the audio thread.
    // The texts hold it too while they read the effect last handed over.
    mutable std::mutex m_configLock;
    // Under m_configLock: the effect the texts describe.
    const Hcy::FX4::FX4Effect* shownEffect() const;
};
