/*
 * Keeps the gain, balance, effect chain and level meters of one audio stream in the mixer. Setters
 * on any thread only leave a target in an atomic and raise a pending bit; takePendingTargets turns
 * these into short ramps, and advanceRamps moves the ramps on by the frames rendered. Effects run
 * in the order they were added, each behind its own enable function. The buffered variant adds an
 * audio buffer sized to the block.
 */
#include "Base/Audio/Mixer/MixerStream.h"

#include "libs/gp/ChangeCount.h"

#include <utility>

#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/MixerArithmetic.h"

namespace {

// A 64-frame ramp from where the ramp stands to target, unless it stands there.
void rampTo(GainRamp& ramp, float target)
{
    if (target == ramp.value) return;
    // Replaces a ramp still under way: the new one starts from the value reached so far, so the
    // level does not jump.
    ramp.steps = int32_t(MixerStream::kRampFrames);
    ramp.step = (target - ramp.value) * MixerStream::kRampScale;
}

} // namespace

MixerStream::MixerStream(Hcy::GP::String name, Hcy::GP::String group)
    : m_name(std::move(name)), m_group(std::move(group))
{
}

MixerStream::~MixerStream() = default;

void MixerStream::setFormat(uint32_t blockSize, uint32_t sampleRate)
{
    m_blockSize = blockSize;
    m_sampleRate = sampleRate;
}

void MixerStream::setGain(float gain)
{
    // The value goes in before the bit is raised with release order; the acquire exchange in
    // takePendingTargets then cannot see the bit without the value.
    m_pendingGain.store(gain, std::memory_order_relaxed);
    m_pending.fetch_or(kGainPending, std::memory_order_release);
    // The next block takes it (whatever thread set it): not one to leave out.
    Hcy::GP::countChange();
}

float MixerStream::gainTarget() const
{
    // A target not yet taken wins; otherwise the end of the running ramp counts. At value 0.5 with
    // 10 steps of 0.05 left, that is 1.0.
    if (m_pending.load(std::memory_order_acquire) & kGainPending) return m_pendingGain.load(std::memory_order_relaxed);
    const GainRamp& r = m_gainRamp;
    return r.steps > 0 ? r.value + r.step * float(r.steps) : r.value;
}

void MixerStream::takePendingTargets()
{
    // Spares the exchange when nothing waits; a bit raised just after this test stays set for the
    // next call.
    if (m_pending.load(std::memory_order_relaxed) == 0) return;
    const uint32_t pending = m_pending.exchange(0, std::memory_order_acquire);
    if (pending & kGainPending) rampTo(m_gainRamp, m_pendingGain.load(std::memory_order_relaxed));
    if (pending & kBalancePending) {
        // Each side separately: a side already standing at its target keeps
        // its ramp.
        rampTo(m_balanceLeft, m_pendingBalanceLeft.load(std::memory_order_relaxed));
        rampTo(m_balanceRight, m_pendingBalanceRight.load(std::memory_order_relaxed));
    }
}

void MixerStream::setBalance(float balance)
{
    float left = 1.0f;
    float right = 1.0f;
    // The side turned away from fades to 0 while the other rises by half as much: 0.5 gives left
    // 0.5 and right 1.25, -1 gives left 1.5 and right 0.
    if (balance > 0.0f) {
        left = 1.0f - balance;
        right = 1.0f + balance / 2.0f;
    } else if (balance < 0.0f) {
        left = 1.0f - balance / 2.0f;
        right = 1.0f + balance;
    }
    m_pendingBalanceLeft.store(left, std::memory_order_relaxed);
    m_pendingBalanceRight.store(right, std::memory_order_relaxed);
    m_pending.fetch_or(kBalancePending, std::memory_order_release);
    Hcy::GP::countChange();
}

void MixerStream::advanceRamps(uint32_t frames)
{
    MixerArithmetic::advance(m_gainRamp, frames);
    MixerArithmetic::advance(m_balanceLeft, frames);
    MixerArithmetic::advance(m_balanceRight, frames);
}

void MixerStream::processEffects(AudioWavePair& buffer, const MixerEffectTiming& timing)
{
    for (const EffectSlot& slot : m_effects)
        if (slot.enabled()) slot.effect->process(buffer, timing);
}

bool MixerStream::processEffectsOnSilence(AudioWavePair& buffer, const MixerEffectTiming& timing)
{
    bool silent = true;
    for (const EffectSlot& slot : m_effects) {
        if (!slot.enabled()) continue;
        // An effect at rest is only told how many frames passed. Once one effect has processed the
        // buffer it may hold sound, so every enabled effect after it must process too.
        if (silent && slot.effect->isAtRest()) {
            slot.effect->passSilence(buffer.frames());
            continue;
        }
        slot.effect->process(buffer, timing);
        silent = false;
    }
    return silent;
}

void MixerStream::updateMeters(float timeScale, bool onlyWhenActive)
{
    float left = 0.0f;
    float right = 0.0f;
    // An inactive stream still feeds zeros to its meters.
    if (!onlyWhenActive || isActive()) {
        AudioWavePair& work = getWorkBuffer();
        left = MixerArithmetic::peak(work.left(), work.frames());
        right = MixerArithmetic::peak(work.right(), work.frames());
    }
    m_meterLeft.update(left, timeScale);
    m_meterRight.update(right, timeScale);
}

MixerStream::MeterLevels MixerStream::getMeterLevels() const
{
    return {m_meterLeft.displayValue(), m_meterRight.displayValue()};
}

MixerStream::ClipFlags MixerStream::getClipFlags() const
{
    return {m_meterLeft.isClipping(), m_meterRight.isClipping()};
}

bool MixerStream::addEffect(MixerEffect* effect, EnableFunction enabled, uint32_t tag)
{
    // An empty enable function would throw std::bad_function_call in the
    // render, on the audio thread: it never gets in.
    if (!effect || !enabled) return false;
    // Held as a plain pointer and not owned: the effect must outlive its use here.
    m_effects.push_back(EffectSlot{effect, std::move(enabled), tag});
    return true;
}

FXUnit* MixerStream::findEffect(uint32_t type) const
{
    // Only the first effect of this type is considered; if it is no FXUnit, the result is null.
    for (const EffectSlot& slot : m_effects)
        if (slot.effect->type() == type) return dynamic_cast<FXUnit*>(slot.effect);
    return nullptr;
}

void BufferedMixerStream::setFormat(uint32_t blockSize, uint32_t sampleRate)
{
    MixerStream::setFormat(blockSize, sampleRate);
    m_buffer.setRateAndResize(blockSize, int32_t(sampleRate));
    m_buffer.clear(blockSize);
}
