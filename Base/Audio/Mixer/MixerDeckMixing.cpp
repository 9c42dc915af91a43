#include "Base/Audio/Mixer/MixerDeck.h"

MixerDeck::ControlHandler MixerDeck::mixingHandler(int32_t id)
{
    switch (id) {
    default:
        return {};
    }
}
