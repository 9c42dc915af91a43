/*
 * Runs a row of sample slots as one deck. The slots are made in the constructor and the row does
 * not change afterwards, so the methods walk it without a lock and the graph edges can hold plain
 * slot pointers. Commands go down by setting control values on the slots. Cue and loop changes
 * come back up through two child callbacks, which work out the deck's own value from all slots
 * again. In the transport the deck steps first and its slots follow it. registerControls belongs
 * before installSlotInserts, which reads the filter controls that the slots connect there.
 */
#include "Base/Audio/Mixer/Decks/SampleDeck.h"

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControlIds.h"

using namespace MappedCommand;

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// The effect kind of the deck filter a slot carries.
constexpr uint32_t kFilterUnit = 7;

} // namespace

SampleDeck::SampleDeck(const Hcy::GP::String& ownerName, int32_t slotCount, MixerDeckChannel* channel,
                       Controllable* parent, JobThread* jobs)
    : UnifiedDeckBase(kSampleDeckName, ownerName, channel, parent)
{
    Transport* own = this;
    for (int32_t i = 0; i < slotCount; ++i) {
        // The deck is passed in three roles: parent of the slot's controls, owning deck, and the
        // transport the slot takes as its master. Shared ownership is needed because a slot hands
        // out shared pointers to itself and getSlot lets callers keep one.
        m_slots.push_back(std::make_shared<SamplePlayer>(i, static_cast<Controllable*>(this), this, own, jobs));
        // Silent until the channel shows this deck.
        m_slots.back()->setProcessEnabled(false);
    }
}

SampleDeck::~SampleDeck() = default;

// ---- wiring ---------------------------------------------------------------------------

bool SampleDeck::attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo)
{
    MixerStream* direct = channel();
    for (const auto& slot : m_slots) {
        SamplePlayer* s = slot.get();
        // The effect send and the direct edge exclude each other: at volume 0.8 with effects
        // enabled the send gets 0.8 and the channel 0, with effects off the reverse, and a muted
        // slot gives 0 to both. The gains are asked through the lambdas, so a routing change needs
        // no new wiring.
        if (nodeInfo.target) graph.connect(s, [s] { return s->effectSendGain(); }, nodeInfo.target);
        if (direct) graph.connect(s, [s] { return s->directGain(); }, direct);
        if (nodeInfo.cueBus) graph.connect(s, [s] { return s->monitorGain(); }, nodeInfo.cueBus);
    }
    return true;
}

bool SampleDeck::registerControls(ControlManager* controls)
{
    if (!UnifiedDeckBase::registerControls(controls)) return false;
    for (const auto& slot : m_slots)
        if (!slot->registerControls(controls)) return false;
    // The slots' changes reach the deck only where it listens: copied up,
    // a slot's seek position or loop would come back down to all four
    // slots through the forwarded controls.
    setDefaultChildCallback([](Controllable&, MappedControlValue&) {});
    connect(kSampleSlotPlayMode,
            [this](MappedControlValue& v) {
                for (const auto& slot : m_slots) slot->setControlValue(kSampleSlotPlayMode, v.currentValue());
            },
            1);
    m_cueHandle = connect(kMixerCue, [this](MappedControlValue& v) { onDeckCue(v.currentValue()); }, 0);
    // These two commands are the exceptions to the empty default callback above; a slot change
    // that the deck must answer needs its own entry here.
    setChildCallback(kDeckIsInActiveLoop, [this](Controllable&, MappedControlValue&) { onSlotLoopChanged(); });
    setChildCallback(kMixerCue, [this](Controllable&, MappedControlValue& v) { onSlotCueChanged(v); });
    setReportedValue(kDeckBpm);
    return true;
}

void SampleDeck::registerSlots(ControlManager* registry, int32_t first)
{
    if (!registry || first < 0) return;
    // With first = 8, slot 2 is bound to channel 10. Negative values were turned away above, so
    // the unsigned cast cannot wrap.
    for (size_t i = 0; i < m_slots.size(); ++i)
        registry->bindChannel(MixerDeck::kSampleSlotMap, uint32_t(first) + uint32_t(i), m_slots[i].get());
}

void SampleDeck::installSlotInserts(EffectsManager& effects)
{
    for (const auto& slot : m_slots) {
        std::shared_ptr<FXUnit> filter = effects.createUnit(kFilterUnit);
        // The group form: the filter knob is the slot's knob 0.
        filter->setMode(1);
        filter->setAllSlots(true);
        // The slot's filter handlers do nothing while it has no unit, so values set before this
        // point have to be copied into the new one. A missing switch counts as off, and a missing
        // amount leaves the knob as it is.
        const std::optional<ControlValue> on = slot->controlValue(kFxFilterOn);
        const std::optional<ControlValue> amount = slot->controlValue(kFxFilterAmt);
        filter->setOn(on && on->equalsInt(1));
        if (amount) filter->setSlotKnob(0, 0, float(amount->toDouble()));
        // Comes before addEffect, which gets only a raw pointer: the slot's shared pointer is what
        // keeps the unit alive after this loop.
        slot->setFilter(filter);
        slot->addEffect(filter.get(), [] { return true; }, kFilterUnit);
    }
}

// ---- activity (audio thread) -------------------------------------------------------------

void SampleDeck::setActive(bool active)
{
    if (!active) {
        for (const auto& slot : m_slots) {
            if (!slot->hasContent()) continue;
            // The unload closes a stream (locks, frees): the load thread's.
            MixerDeckChannel* owner = channel();
            if (owner && owner->postSampleSlotUnload(*slot)) continue;
            // Not running in a mixer: nothing renders, unloaded here.
            if (!owner || !owner->hasLoadThread()) slot->unload();
        }
        setControlValue(kDeckPlay, I(0));
    } else {
        setControlValue(kDeckPlay, I(1));
        // The channel runs at the deck's tempo: the loops follow it from
        // there (a channel that showed no track would stand at 0 BPM).
        if (MixerDeckChannel* owner = channel()) owner->setReportedValue(getReportedValue());
    }
    setControlValue(kDeckTempoSyncSlave, I(active ? 1 : 0));
    // Also silences a slot whose unload has only been posted and which still holds its content.
    for (const auto& slot : m_slots) slot->setProcessEnabled(active);
}

// ---- loading (load thread) ---------------------------------------------------------------

bool SampleDeck::canLoad(const MediaReference& reference) { return !reference.isEmpty(); }

// With slots 0 and 1 filled and no key, the sample goes into slot 2. With all slots filled nothing
// is replaced and the result is false. A key picks its slot even when that slot is occupied, and
// an unknown key gives false. Any nonzero result of loadEntry, such as 3 for a sample that is too
// long, also becomes false.
bool SampleDeck::load(const MediaReference& reference, Controllable* slotKey)
{
    if (!canLoad(reference)) return false;
    std::shared_ptr<SamplePlayer> target;
    if (slotKey) {
        target = findSlot(slotKey);
    } else {
        for (const auto& slot : m_slots)
            if (slot->slotState() == SamplePlayer::Empty) {
                target = slot;
                break;
            }
    }
    return target && target->loadEntry(reference.record()) == 0;
}

void SampleDeck::unload(Controllable* slotKey)
{
    if (!slotKey) {
        for (const auto& slot : m_slots) slot->unload();
        return;
    }
    // A key that names none of these slots is ignored.
    if (std::shared_ptr<SamplePlayer> slot = findSlot(slotKey)) slot->unload();
}

bool SampleDeck::hasContent() const
{
    for (const auto& slot : m_slots)
        if (slot->hasContent()) return true;
    return false;
}

// Refresh thread.
void SampleDeck::refresh(uint32_t elapsedMs)
{
    UnifiedDeckBase::refresh(elapsedMs);
    for (const auto& slot : m_slots) slot->refresh(elapsedMs);
}

// ---- controls (audio thread for mapped input) --------------------------------------------

void SampleDeck::forwardControl(MappedControlValue& value)
{
    const int32_t id = value.commandId();
    // setControlValue finds the slot's own value or does nothing: asking
    // isConnected first would look the command up twice.
    for (const auto& slot : m_slots) slot->setControlValue(id, value.currentValue());
}

void SampleDeck::adaptiveButton(bool primary, int32_t index, MappedControlValue& value)
{
    // The size check keeps every index used below in range: primary button 6 gives 6 & 3 = 2. The
    // value is passed on unchanged, so a release reaches the slot as well as a press.
    if (m_slots.size() != size_t(kSlots) || index < 0) return;
    const ControlValue v = value.currentValue();
    if (primary) {
        if (index < kSlots)
            m_slots[size_t(index)]->setControlValue(kSampleSlotPlayPrimary, v);
        else
            m_slots[size_t(index & 3)]->setControlValue(kSampleSlotRetriggerPlay, v);
    } else if (index < kSlots) {
        m_slots[size_t(index)]->setControlValue(kSampleSlotPlaySecondary, v);
    }
}

bool SampleDeck::anySlotCued() const
{
    for (const auto& slot : m_slots) {
        const std::optional<ControlValue> cue = slot->controlValue(kMixerCue);
        if (cue && cue->equalsInt(1)) return true;
    }
    return false;
}

bool SampleDeck::everySlotCued() const
{
    // Without this test an empty row would count as fully cued, since the loop would find nothing
    // against it.
    if (m_slots.empty()) return false;
    for (const auto& slot : m_slots) {
        const std::optional<ControlValue> cue = slot->controlValue(kMixerCue);
        if (!cue || !cue->equalsInt(1)) return false;
    }
    return true;
}

// Both tests run once, before their loop, so the first slot changed does not stop the rest from
// following. Switching off clears the slots only when all are cued. With one to three cued it
// leaves them alone, so a deck cue that falls to 0 cannot wipe a partial choice.
void SampleDeck::onDeckCue(const ControlValue& value)
{
    if (value.toBool()) {
        // Nothing cued yet: all four. Some cued already: they stay the ones.
        if (!anySlotCued())
            for (const auto& slot : m_slots) slot->setControlValue(kMixerCue, I(1));
    } else if (everySlotCued()) {
        for (const auto& slot : m_slots) slot->setControlValue(kMixerCue, I(0));
    }
}

void SampleDeck::onSlotCueChanged(MappedControlValue& value)
{
    const bool any = anySlotCued();
    const bool every = everySlotCued();
    // All cued: the channel carries them to the cue bus, the slots' own
    // edges go quiet.
    for (const auto& slot : m_slots) slot->setEverySlotCued(every);
    // The deck's cue is on from the first cued slot and goes off with the last one. When slot 2 is
    // released while slot 0 stays cued, neither branch applies and the deck keeps its value.
    // Setting the deck to 1 here does not cue the other slots, because onDeckCue finds one cued
    // already.
    if (!any)
        setControlValue(kMixerCue, I(0));
    else if (value.currentValue().equalsInt(1))
        setControlValue(kMixerCue, I(1));
}

void SampleDeck::onSlotLoopChanged()
{
    // Asks every slot instead of using the changed value: one slot leaving its loop says nothing
    // about the others.
    bool inLoop = false;
    for (const auto& slot : m_slots) {
        const std::optional<ControlValue> v = slot->controlValue(kDeckIsInActiveLoop);
        if (v && v->toBool()) inLoop = true;
    }
    setControlValue(kDeckIsInActiveLoop, I(inLoop ? 1 : 0));
}

// ---- transport (audio thread) --------------------------------------------------------------

void SampleDeck::update()
{
    // The deck steps before its slots because they follow it: a one-shot slot reads the deck's
    // tempo speed in its own update.
    SyncUnit::update();
    double phaseOfSlots = 0.0;
    bool found = false;
    for (const auto& slot : m_slots) {
        slot->update();
        // The first running slot in row order gives the deck its phase: with slots 1 and 3 running
        // it is slot 1's, with none running 0. The loop goes on after the match because each slot
        // still needs its update.
        if (!found && slot->isTransportRunning()) {
            phaseOfSlots = slot->phase();
            found = true;
        }
    }
    setPhase(phaseOfSlots);
}

bool SampleDeck::getControlFlag() const
{
    if (!Transport::getControlFlag()) return false;
    for (const auto& slot : m_slots)
        if (slot->isTransportRunning()) return true;
    return false;
}

void SampleDeck::setPhaseSync(bool on)
{
    HasPhaseSync::setPhaseSync(on);
    for (const auto& slot : m_slots) slot->setPhaseSync(on);
}

// ---- queries -----------------------------------------------------------------------------

std::shared_ptr<SamplePlayer> SampleDeck::getSlot(int32_t index) const
{
    return index >= 0 && size_t(index) < m_slots.size() ? m_slots[size_t(index)] : nullptr;
}

std::shared_ptr<SamplePlayer> SampleDeck::findSlot(const Controllable* key) const
{
    // The key is only compared, never read, so null or a foreign key simply finds nothing. The
    // cast compares the same base-class address that callers hold.
    for (const auto& slot : m_slots)
        if (static_cast<const Controllable*>(slot.get()) == key) return slot;
    return nullptr;
}

void SampleDeck::forEachSlot(const std::function<void(const std::shared_ptr<SamplePlayer>&)>& visit) const
{
    for (const auto& slot : m_slots) visit(slot);
}
