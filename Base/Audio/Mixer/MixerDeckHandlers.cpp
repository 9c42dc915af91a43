// The mixer deck's side of the engine control table: each control with
// mixer behaviour gets its handler from the part of the mixer deck that owns
// that behaviour.

#include "Base/Audio/Mixer/MixerDeck.h"

MixerDeck::ControlHandler MixerDeck::tableHandler(int32_t id)
{
    if (ControlHandler h = mixingHandler(id)) return h;
    return effectHandler(id);
}
