#include "Base/Audio/Effects/FXSlot.h"

#include <algorithm>
#include <vector>

#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/Thread.h"

using Hcy::FX4::FX4Effect;

namespace {
std::atomic<uint32_t> g_nameChanges{0};
} // namespace

uint32_t FXSlot::nameChanges() { return g_nameChanges.load(std::memory_order_acquire); }

// After the change it tells of, for readers who read the count first.
void FXSlot::noteNameChange() { g_nameChanges.fetch_add(1, std::memory_order_release); }

std::shared_ptr<FXSlot> FXSlot::create()
{
    return std::shared_ptr<FXSlot>(new FXSlot(), [](FXSlot* slot) { slot->release(); });
}

FXSlot::FXSlot()
{
    Hcy::FX4::initEffectFactory();
    for (auto* stack : {&m_pending, &m_retired}) {
        stack->setGrowthMode(Hcy::GP::PreAllocatedAtomicStack<FX4Effect*>::GrowDouble);
        stack->reserve(kReservedNodes);
    }
}

FXSlot::~FXSlot()
{
    // The last reference is gone: no other thread can reach the place.
    delete m_current.load(std::memory_order_acquire);
    FX4Effect* effect = nullptr;
    while (m_pending.pop(effect)) delete effect;
    while (m_retired.pop(effect)) delete effect;
}

void FXSlot::release()
{
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// ---- values ----

bool FXSlot::forwards(uint32_t index) const
{
    return groupMode() ? index == 0 : index >= 1 && index < kKnobs;
}

void FXSlot::transfer(FX4Effect& effect) const
{
    const bool group = groupMode();
    const uint32_t first = group ? 0 : 1;
    const uint32_t last = group ? 0 : kKnobs - 1;
    for (uint32_t i = first; i <= last; ++i) {
        const float value = m_knobs[i].load(std::memory_order_relaxed);
        effect.knobValues[i].store(value, std::memory_order_relaxed);
        effect.setKnob(int32_t(i), value);
        effect.setButton(int32_t(i), m_buttons[i].load(std::memory_order_relaxed));
    }
}

template <class Apply>
void FXSlot::applyOrLeaveToReset(Apply apply)
{
    // The reset on the GUI thread reconfigures the effect (a new sample rate
    // may reallocate its buffers): while it is pending the write only counts
    // itself, and the reset, seeing the count move, gives the stored values
    // again before it lets go.
    uint32_t state = m_resetState.load(std::memory_order_acquire);
    for (;;) {
        if (!(state & kResetPending)) {
            if (FX4Effect* effect = m_current.load(std::memory_order_acquire)) apply(*effect);
            return;
        }
        if (m_resetState.compare_exchange_weak(state, state + kResetWrite, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
            return;
    }
}

void FXSlot::setKnob(uint32_t index, float value)
{
    if (index >= kKnobs) return;
    const float before = m_knobs[index].exchange(value, std::memory_order_relaxed);
    if (!forwards(index)) return;
    applyOrLeaveToReset([&](FX4Effect& effect) {
        effect.knobValues[index].store(value, std::memory_order_relaxed);
        effect.setKnob(int32_t(index), value);
    });
    // A glide may have begun: the effect may no longer rest.
    if (before != value) Hcy::GP::countChange();
}

void FXSlot::setButton(uint32_t index, int32_t value)
{
    if (index >= kButtons) return;
    const int32_t before = m_buttons[index].exchange(value, std::memory_order_relaxed);
    if (!forwards(index)) return;
    applyOrLeaveToReset([&](FX4Effect& effect) { effect.setButton(int32_t(index), value); });
    if (before != value) Hcy::GP::countChange();
}

float FXSlot::knob(uint32_t index) const
{
    return index < kKnobs ? m_knobs[index].load(std::memory_order_relaxed) : 0.0f;
}

int32_t FXSlot::button(uint32_t index) const
{
    return index < kButtons ? m_buttons[index].load(std::memory_order_relaxed) : 0;
}

void FXSlot::setGroupMode(bool group)
{
    const bool before = m_groupMode.exchange(group, std::memory_order_relaxed);
    applyOrLeaveToReset([&](FX4Effect& effect) {
        effect.setGroupMode(group);
        transfer(effect);
    });
    if (before != group) Hcy::GP::countChange();
}

void FXSlot::resetLfo()
{
    // A pending reset restarts the modulation anyway.
    if (m_resetState.load(std::memory_order_acquire) & kResetPending) return;
    if (FX4Effect* effect = m_current.load(std::memory_order_acquire)) effect->resetLfo();
    Hcy::GP::countChange();
}

// ---- texts (GUI thread) ----

const FX4Effect* FXSlot::shownEffect() const
{
    return m_handedOver ? m_handedOver : m_current.load(std::memory_order_acquire);
}

void FXSlot::valueText(uint32_t index, Hcy::GP::String& out) const
{
    out.clear();
    std::lock_guard<std::mutex> hold(m_configLock);
    const FX4Effect* effect = shownEffect();
    if (!effect) return;
    char text[FX4Effect::kValueTextSize];
    effect->getValueText(int32_t(index), text, sizeof text);
    out = Hcy::GP::wideFromAnsi(text, 0);
}

void FXSlot::knobName(uint32_t index, Hcy::GP::String& out) const
{
    out.clear();
    std::lock_guard<std::mutex> hold(m_configLock);
    if (const FX4Effect* effect = shownEffect()) out = Hcy::GP::wideFromAnsi(effect->getKnobName(int32_t(index)), 0);
}

void FXSlot::buttonName(uint32_t index, Hcy::GP::String& out) const
{
    out.clear();
    std::lock_guard<std::mutex> hold(m_configLock);
    if (const FX4Effect* effect = shownEffect()) out = Hcy::GP::wideFromAnsi(effect->getButtonName(int32_t(index)), 0);
}

int32_t FXSlot::currentType() const
{
    const FX4Effect* effect = m_current.load(std::memory_order_acquire);
    return effect ? effect->typeIndex() : kNoEffect;
}

bool FXSlot::isSettled() const
{
    // Queued creations first: each pushes on `pending` before it counts
    // itself done.
    return m_creationsQueued.load(std::memory_order_acquire) == 0 && m_pending.empty() && m_retired.empty();
}

// ---- making effects (off the render side) ----

bool FXSlot::requestEffect(int32_t type)
{
    // A type without a descriptor makes nothing; asking is a table look-up,
    // safe on the audio thread.
    if (!Hcy::FX4::getEffectProperties(type)) return false;
    InvokeInGuiThread* gui = InvokeInGuiThread::instance();
    // Effects allocate (and clear) megabytes when made: never on the audio
    // thread. A request made elsewhere while some are still queued queues
    // too, so that the requests reach the render side in the order made.
    if (Hcy::GP::isAudioThread() || (gui && m_creationsQueued.load(std::memory_order_acquire) > 0)) {
        if (!gui) return false;
        m_creationsQueued.fetch_add(1, std::memory_order_acq_rel);
        retain();
        gui->invoke([this, type] {
            makeOnGuiThread(type);
            release();
        });
        return true;
    }
    const bool made = makeAndHandOver(type);
    // Without a GUI thread nobody else deletes what the render side retired.
    if (!gui) deleteRetiredEffects();
    return made;
}

void FXSlot::makeOnGuiThread(int32_t type)
{
    makeAndHandOver(type);
    m_creationsQueued.fetch_sub(1, std::memory_order_acq_rel);
}

bool FXSlot::makeAndHandOver(int32_t type)
{
    std::lock_guard<std::mutex> hold(m_configLock);
    FX4Effect* effect = Hcy::FX4::createEffect(type);
    if (!effect) return false;
    const float rate = sampleRate();
    if (rate > 0.0f) effect->setSampleRate(rate);
    // Its value texts are read before the render side takes it over (and
    // tells it the values): they show the place's values meanwhile.
    for (uint32_t i = 0; i < kKnobs; ++i)
        effect->knobValues[i].store(m_knobs[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Effects still waiting are overtaken by this one: deleted here, off the
    // render side, rather than left to pile up while the unit is off (its
    // slots take nothing over then) and each holding its buffers. The render
    // side may pop one first; it then retires it as usual.
    FX4Effect* overtaken = nullptr;
    // The last one handed over may be among them: the texts fall back to
    // the effect in use until this one is pushed.
    m_handedOver = nullptr;
    noteNameChange();
    while (m_pending.pop(overtaken)) {
        delete overtaken;
        m_retiredDemand.fetch_sub(1, std::memory_order_acq_rel);
    }
    // The render side moves it, or the effect it replaces, onto `retired`:
    // the node for that is made here, so the render side never grows it.
    const int32_t demand = m_retiredDemand.fetch_add(1, std::memory_order_acq_rel) + 1;
    const int32_t missing = demand - m_retired.total();
    if ((missing > 0 && m_retired.reserve(missing) < missing) || !m_pending.push(effect)) {
        m_retiredDemand.fetch_sub(1, std::memory_order_acq_rel);
        delete effect;
        return false;
    }
    m_handedOver = effect;
    noteNameChange();
    // The render side takes it over at its next block: a resting engine
    // must run that block.
    Hcy::GP::countChange();
    return true;
}

void FXSlot::setFormat(float sampleRate, uint32_t blockSize)
{
    std::lock_guard<std::mutex> hold(m_configLock);
    m_sampleRate.store(sampleRate, std::memory_order_relaxed);
    m_blockSize = blockSize;
    FX4Effect* effect = m_current.load(std::memory_order_acquire);
    if (!effect) {
        effect = Hcy::FX4::createEffect(Hcy::FX4::NoFXType);
        m_current.store(effect, std::memory_order_release);
        noteNameChange();
    }
    if (effect) {
        effect->deactivate();
        if (sampleRate > 0.0f) effect->setSampleRate(sampleRate);
        effect->setGroupMode(groupMode());
        transfer(*effect);
        effect->activate();
    }
    // Effects handed over but not yet taken were rated for the old format.
    // Nothing else pops or pushes here: the render side is suspended, and the
    // GUI thread makes effects under the lock held.
    std::vector<FX4Effect*> waiting;
    FX4Effect* next = nullptr;
    while (m_pending.pop(next)) waiting.push_back(next);
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
        if (sampleRate > 0.0f) (*it)->setSampleRate(sampleRate);
        m_pending.push(*it);
    }
    m_tail.setRateAndResize(blockSize, int32_t(sampleRate));
    Hcy::GP::countChange();
}

// ---- GUI thread jobs ----

void FXSlot::finishDeactivation(FX4Effect* effect)
{
    std::lock_guard<std::mutex> hold(m_configLock);
    uint32_t state = m_resetState.load(std::memory_order_acquire);
    for (;;) {
        // The render side takes no new effect while the reset is pending, so
        // the effect in use is the one the reset was posted for.
        if (m_current.load(std::memory_order_acquire) == effect) {
            effect->deactivate();
            const float rate = sampleRate();
            if (rate > 0.0f) effect->setSampleRate(rate);
            effect->setGroupMode(groupMode());
            transfer(*effect);
            effect->activate();
        }
        // Values written during the reset moved the count: reset again
        // with them rather than lose one.
        if (m_resetState.compare_exchange_strong(state, 0, std::memory_order_acq_rel, std::memory_order_acquire)) {
            // The render side may take effects over again.
            Hcy::GP::countChange();
            return;
        }
    }
}

void FXSlot::deleteRetiredEffects()
{
    // Cleared first: an effect retired after this point posts again.
    m_deleteQueued.store(false, std::memory_order_release);
    // The render side retires, unused, whatever was pushed while it took an
    // earlier one over: the last handed over may be among them, and the
    // texts then describe the effect in use.
    std::lock_guard<std::mutex> hold(m_configLock);
    m_retired.drainInOrder([this](FX4Effect*& effect) {
        if (effect == m_handedOver) {
            m_handedOver = nullptr;
            noteNameChange();
        }
        delete effect;
        effect = nullptr;
        m_retiredDemand.fetch_sub(1, std::memory_order_acq_rel);
    });
}

// ---- render side ----

bool FXSlot::postDeactivation(FX4Effect* effect)
{
    InvokeInGuiThread* gui = InvokeInGuiThread::instance();
    if (!gui) return false;
    // Set before the job can run, which clears it.
    m_resetState.fetch_or(kResetPending, std::memory_order_acq_rel);
    retain();
    gui->invoke([this, effect] {
        finishDeactivation(effect);
        release();
    });
    return true;
}

void FXSlot::postDeleteRetired()
{
    if (m_deleteQueued.exchange(true, std::memory_order_acq_rel)) return;
    InvokeInGuiThread* gui = InvokeInGuiThread::instance();
    if (!gui) {
        m_deleteQueued.store(false, std::memory_order_relaxed);
        return;
    }
    retain();
    gui->invoke([this] {
        deleteRetiredEffects();
        release();
    });
}

bool FXSlot::isAtRest() const
{
    const bool deactivating = isDeactivating();
    if (!deactivating && !m_pending.empty()) return false;
    const bool active = isEnabled() && !deactivating;
    if (active != m_wasActive) return false;
    if (!active) return true;
    const FX4Effect* current = m_current.load(std::memory_order_acquire);
    return !current || current->isAtRest();
}

void FXSlot::passSilence(uint32_t frames)
{
    if (!m_wasActive) return;
    if (FX4Effect* current = m_current.load(std::memory_order_acquire)) current->passSilence(frames);
}

void FXSlot::process(AudioWavePair& buffer, Hcy::FX4::FX4ProcessBlock& block)
{
    const bool deactivating = isDeactivating();
    const bool active = isEnabled() && !deactivating;
    FX4Effect* current = m_current.load(std::memory_order_acquire);
    bool changed = false;

    // The newest effect handed over; older ones were overtaken and go
    // unused. None is taken while a reset works on the effect in use.
    FX4Effect* newcomer = nullptr;
    bool retiredSome = false;
    if (!deactivating && m_pending.pop(newcomer)) {
        newcomer->setGroupMode(groupMode());
        transfer(*newcomer);
        newcomer->activate();
        FX4Effect* overtaken = nullptr;
        while (m_pending.pop(overtaken)) retiredSome |= m_retired.push(overtaken);
        changed = true;
    }
    if (active != m_wasActive) changed = true;

    const uint32_t frames = buffer.frames();
    const uint32_t fade = std::min({kCrossfadeFrames, frames, m_tail.frames()});
    if (changed) {
        // The outgoing sound: the effect's first frames of this block where
        // it was audible, else the dry block.
        // A tail shorter than the block keeps what it held.
        m_tail.copyFrom(buffer, frames);
        if (m_wasActive && current) {
            Hcy::FX4::FX4ProcessBlock tail = block;
            tail.left = m_tail.left();
            tail.right = m_tail.right();
            tail.frames = fade;
            if (fade > 0) current->process(tail);
            // Switched off: reset the effect while the place is silent. A
            // newcomer taken now is fresh and needs none.
            if (!active && !newcomer) postDeactivation(current);
        }
    }

    if (newcomer) {
        // The newcomer is in place before the outgoing effect is retired:
        // from its push on, the thread that deletes retired effects may free
        // it, and a setter that then still found it in m_current would write
        // into freed memory.
        m_current.store(newcomer, std::memory_order_release);
        noteNameChange();
        if (current) retiredSome |= m_retired.push(current);
        current = newcomer;
    }
    if (retiredSome) postDeleteRetired();

    if (active && current) {
        block.left = buffer.left();
        block.right = buffer.right();
        block.frames = frames;
        current->process(block);
    }

    if (changed) {
        m_crossfade.fadeOut(m_tail, 0, 0);
        m_crossfade.fadeIn(buffer, 0, 0);
        buffer.addFrom(m_tail, 0, 0, fade);
    }
    m_wasActive = active;
}
