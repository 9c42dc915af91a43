/*
 * Carries the mixer's meter readings into the level controls once per publish call. Each call
 * first refreshes the slot table from the control manager, then reads the source group by group,
 * decks before monitor, master and record, and writes the values through two small setters that
 * drop what has no control or channel. The sink passes come last, so they see the whole set of
 * readings rather than part of it.
 */
#include "Base/GUI/Frame/FrameLevelTick.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Utils/ControlValue.h"

#include <algorithm>
#include <iterator>

namespace {
// In the order of FrameLevelTick's slots.
using T = FrameLevelTick;
// Entry i is the control behind slot i, so a new slot must go in at the same position in both
// lists. The size check in findControls catches a missing entry but not two swapped ones, which
// would show one meter's level on another.
constexpr int32_t kSlotIds[] = {T::kDeckPflMono,   T::kDeckPflLeft,     T::kDeckPflRight, T::kDeckAflMono,
                                T::kDeckAflLeft,   T::kDeckAflRight,    T::kMonitorLeft,  T::kMonitorRight,
                                T::kMasterLeft,    T::kMasterRight,     T::kMaster,       T::kMasterClipLeft,
                                T::kMasterClipRight, T::kMasterClip,    T::kRecordLeft,   T::kRecordRight,
                                T::kRecordClipLeft, T::kRecordClipRight};
} // namespace

FrameLevelTick::FrameLevelTick(ControlManager& controls) : m_controls(controls) {}

void FrameLevelTick::findControls()
{
    // Looked up on every tick (an index, no search): controls registered
    // after the window are met, and none is held past its table's change.
    static_assert(std::size(kSlotIds) == size_t(SlotCount));
    for (int32_t i = 0; i < SlotCount; ++i) m_slots[size_t(i)] = m_controls.control(kSlotIds[i]);
}

void FrameLevelTick::setFloat(Slot slot, int32_t channel, float value)
{
    // The unsigned cast lets one comparison reject both ends: channel -1 becomes 4294967295 and
    // fails, as does deck 4 on a four-channel control.
    if (Control* control = m_slots[slot]; control && uint32_t(channel) < control->channelCount())
        control->setValue(channel, ControlValue::fromFloat(value), true);
}

void FrameLevelTick::setInt(Slot slot, int32_t channel, int32_t value)
{
    if (Control* control = m_slots[slot]; control && uint32_t(channel) < control->channelCount())
        control->setValue(channel, ControlValue::fromInt(value), true);
}

void FrameLevelTick::publish(const FrameLevelSource& levels, int32_t deckCount)
{
    findControls();
    deckCount = std::clamp(deckCount, 0, kMaxDecks);
    float left = 0.0f, right = 0.0f;
    for (int32_t deck = 0; deck < deckCount; ++deck) {
        levels.deckLevel(deck, false, left, right);
        setFloat(DeckPflMono, deck, (left + right) * 0.5f);
        setFloat(DeckPflLeft, deck, left);
        setFloat(DeckPflRight, deck, right);
        levels.deckLevel(deck, true, left, right);
        setFloat(DeckAflMono, deck, (left + right) * 0.5f);
        setFloat(DeckAflLeft, deck, left);
        setFloat(DeckAflRight, deck, right);
    }
    levels.monitorLevel(left, right);
    setFloat(MonitorLeft, 0, left);
    setFloat(MonitorRight, 0, right);
    levels.masterLevel(left, right);
    setFloat(MasterLeft, 0, left);
    setFloat(MasterRight, 0, right);
    // The louder side, not the mean used for the decks' mono values: 0.8 and 0.4 give 0.8 here and
    // 0.6 there.
    setFloat(Master, 0, std::max(left, right));
    int32_t clipLeft = 0, clipRight = 0;
    levels.masterClip(clipLeft, clipRight);
    setInt(MasterClipLeft, 0, clipLeft != 0 ? 1 : 0);
    setInt(MasterClipRight, 0, clipRight != 0 ? 1 : 0);
    setInt(MasterClip, 0, clipLeft != 0 || clipRight != 0 ? 1 : 0);
    levels.recordLevel(left, right);
    setFloat(RecordLeft, 0, left);
    setFloat(RecordRight, 0, right);
    levels.recordClip(clipLeft, clipRight);
    setInt(RecordClipLeft, 0, clipLeft != 0 ? 1 : 0);
    setInt(RecordClipRight, 0, clipRight != 0 ? 1 : 0);
    m_controls.dispatchChanges(kAudioSinkList, kAudioSinkMask);
    m_controls.dispatchChanges(kGuiSinkList, kGuiSinkMask);
}
