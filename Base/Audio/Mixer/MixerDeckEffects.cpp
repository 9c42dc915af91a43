#include "Base/Audio/Mixer/MixerDeck.h"

MixerDeck::ControlHandler MixerDeck::effectHandler(int32_t id)
{
    switch (id) {
    default:
        return {};
    }
}
