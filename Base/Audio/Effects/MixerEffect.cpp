/*
 * Supplies the short display name of a mixer effect from the type number fixed at construction;
 * subclasses may override it.
 */
#include "Base/Audio/Effects/MixerEffect.h"

Hcy::GP::String MixerEffect::getName() const
{
    switch (m_type) {
    case Generic: return u"Generic";
    case FX1: return u"FX1";
    case FX2: return u"FX2";
    case FX3: return u"FX3";
    case FX4: return u"FX4";
    case EQ: return u"EQ";
    case Limiter: return u"Lim.";
    case Filter: return u"Fltr";
    default: return u"Unknown";
    }
}
