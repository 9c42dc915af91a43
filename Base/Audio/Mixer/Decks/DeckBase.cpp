/*
 * Gives a deck a running transport from construction on and passes each reported tempo both to
 * that transport and to the mapped control.
 */
#include "Base/Audio/Mixer/Decks/DeckBase.h"

#include "Base/Controls/MappedControlIds.h"

DeckBase::DeckBase(const Hcy::GP::String& kindName, const Hcy::GP::String& ownerName, MixerDeckChannel* channel,
                   Controllable* parent)
    : Controllable(kindName, ownerName, parent), m_channel(channel)
{
    setTransportControl(&m_constantControl);
}

DeckBase::~DeckBase() = default;

bool DeckBase::registerControls(ControlManager* controls)
{
    if (!controls) return false;
    setManager(controls);
    return true;
}

// Audio thread and load thread: no allocation, no lock.
void DeckBase::setReportedValue(double bpm)
{
    // The transport receives the full double; the control gets it narrowed to float.
    Transport::setReportedValue(bpm);
    setControlValue(MappedCommand::kDeckBaseBpm, ControlValue::fromFloat(float(bpm)));
}
