/*
 * Links the timecode inputs to the engine. Results go into controls picked by controlId and
 * addressed by pair, while questions about a deck are answered from controls addressed by deck or
 * from the mixer deck's channel. Either pointer may be null: writes then do nothing and reads
 * return a fixed fallback. Deck commands travel as mapped control values on the deck's own
 * channel.
 */
#include "Base/Audio/Mixer/EngineTimecode.h"

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControlIds.h"

using namespace EngineControl;

EngineTimecode::EngineTimecode(ControlManager* controls, MixerDeckInterface* mixerDeck, int32_t deckCount)
    : m_controls(controls), m_mixerDeck(mixerDeck), m_deckCount(deckCount)
{
}

int32_t EngineTimecode::controlId(Value value)
{
    switch (value) {
    case Position: return kDeckScratchPosition;
    case PositionOffset: return kDeckScratchPositionOffset;
    case Pitch: return kDeckScratchPitch;
    case PitchAvg: return kDeckScratchPitchAvg;
    case PitchAvgKeyLock: return kDeckScratchPitchAvgKeyLock;
    case PitchStable: return kDeckScratchPitchStable;
    case DustWarning: return kDeckScratchDustWarning;
    case Rescue: return kDeckScratchRescue;
    case HugeSkipping: return kDeckScratchHugeSkipping;
    case HumWarning: return kHumWarning;
    }
    return -1;
}

void EngineTimecode::setValue(Value value, int32_t pair, double v)
{
    Control* c = m_controls ? m_controls->control(controlId(value)) : nullptr;
    if (!c) return;
    // Just these two are stored as integers, where any nonzero v becomes 1, so 0.3 gives 1. The
    // others, the dust and hum warnings included, keep v as a float.
    const bool flag = value == Rescue || value == HugeSkipping;
    c->setValue(pair, flag ? ControlValue::fromInt(v != 0.0 ? 1 : 0) : ControlValue::fromFloat(float(v)), true);
}

void EngineTimecode::resetValue(Value value, int32_t pair)
{
    if (Control* c = m_controls ? m_controls->control(controlId(value)) : nullptr) c->resetToDefault(pair);
}

double EngineTimecode::value(Value value, int32_t pair) const
{
    const Control* c = m_controls ? m_controls->control(controlId(value)) : nullptr;
    // A missing control reads as 0.0, which a caller cannot tell from a control that stands at 0.
    return c ? c->currentValue(pair).toDouble() : 0.0;
}

int32_t EngineTimecode::deckPair(int32_t deck) const
{
    const Control* c = m_controls ? m_controls->control(kAssignDeckToScratchControl) : nullptr;
    // The fallback -1 is no valid pair index, so without the assign control a deck matches none of
    // the pairs 0 to 3.
    return c ? c->currentValue(deck).toInt() : -1;
}

int32_t EngineTimecode::deckPlaybackMode(int32_t deck) const
{
    const Control* c = m_controls ? m_controls->control(kPlaybackMode) : nullptr;
    return c ? c->currentValue(deck).toInt() : kPlaybackModeInternal;
}

bool EngineTimecode::deckHasContent(int32_t deck) const
{
    MixerDeckChannelInterface* channel = m_mixerDeck ? m_mixerDeck->channel(deck) : nullptr;
    return channel && channel->activeDeckHasContent();
}

void EngineTimecode::deckCommand(int32_t deck, Command command)
{
    MixerDeckChannelInterface* channel = m_mixerDeck ? m_mixerDeck->channel(deck) : nullptr;
    if (!channel) return;
    // Every command other than LoadSelected and ForcedLoadNext goes out as an unload, so a new
    // command needs its own branch here.
    int32_t id = MappedCommand::kDeckUnload;
    if (command == LoadSelected) id = MappedCommand::kDeckLoadFromList;
    else if (command == ForcedLoadNext) id = MappedCommand::kDeckLoadNextTrack;
    // A trigger: down and up again, so a repeat fires as well.
    Controllable& owner = channel->controllable();
    owner.setControlValue(id, ControlValue::fromInt(0));
    owner.setControlValue(id, ControlValue::fromInt(1));
}

void EngineTimecode::listSelect(int32_t step)
{
    Control* c = m_controls ? m_controls->control(kListSelectUpDown) : nullptr;
    if (!c) return;
    c->setValue(0, ControlValue::fromInt(step), true);
    c->markChannelChanged(0); // each step counts, also the same one again
}
