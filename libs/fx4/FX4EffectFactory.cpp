/*
 * Turns a type index into a descriptor, and through it into a new effect. One of three static
 * factories is picked from the processor's features and published in an atomic pointer, which the
 * look-ups load. Until initEffectFactory or exchangeEffectFactory has put a factory there,
 * look-ups return null and createEffect makes nothing.
 */
#include "libs/fx4/FX4EffectFactory.h"

#include <atomic>

#include "libs/fx4/AutoBouncer.h"
#include "libs/fx4/BeatMangler2.h"
#include "libs/fx4/BeatSlicer.h"
#include "libs/fx4/BeatSlicerB.h"
#include "libs/fx4/CanyonDrive.h"
#include "libs/fx4/Bouncer.h"
#include "libs/fx4/Classic4PolEQ.h"
#include "libs/fx4/FlangerEG.h"
#include "libs/fx4/FlangerHand.h"
#include "libs/fx4/FlangerLFO.h"
#include "libs/fx4/FormantFilter.h"
#include "libs/fx4/Gater.h"
#include "libs/fx4/LadderFilterEG.h"
#include "libs/fx4/LadderFilterLFO.h"
#include "libs/fx4/LoFiHand.h"
#include "libs/fx4/ModelEffects.h"
#include "libs/fx4/NoFX.h"
#include "libs/fx4/PeakFilter.h"
#include "libs/fx4/PhaserEG.h"
#include "libs/fx4/PhaserHand.h"
#include "libs/fx4/PhaserLFO.h"
#include "libs/fx4/RampDelay.h"
#include "libs/fx4/ReverseGrains.h"
#include "libs/fx4/Transpose.h"
#include "libs/fx4/TurntableFX.h"
#include "libs/fx4/XoneFilterEG.h"
#include "libs/fx4/XoneFilterLFO.h"

#include "libs/fx4/RingModHand.h"
#include "libs/gp/SystemInfo.h"

namespace Hcy::FX4 {

// Compiled once per build number, so the choice of a processor-specific class is fixed at compile
// time and a call costs one switch. A new type needs its header included above and a case here
// before createEffect can make it.
template <int32_t Build>
const FX4EffectStaticProperties* FX4EffectFactoryImpl<Build>::getStaticProperties(int32_t index) const
{
    // Types with processor-specific classes name their class for Build here;
    // the others return one descriptor in every build. An index without a
    // descriptor makes nothing, and the slot that asked keeps its effect.
    switch (index) {
    case NoFXType: return &NoFX::staticProperties();
    case LimiterType: return &Limiter<Build>::staticProperties();
    case LadderFilterHandType: return &LadderFilterHand<Build>::staticProperties();
    case XoneFilterHandType: return &XoneFilterHand<Build>::staticProperties();
    case DelayType: return &Delay<Build>::staticProperties();
    case BeatMangler2Type: return &BeatMangler2::staticProperties();
    case TurntableFXType: return &TurntableFX::staticProperties();
    case ReverseGrainsType: return &ReverseGrains::staticProperties();
    case TransposeType: return &Transpose::staticProperties();
    case FrostverbType: return &Frostverb::staticProperties();
    case HyperverbType: return &Hyperverb<Build>::staticProperties();
    case Neo4EQType: return &Neo4EQ<Build>::staticProperties();
    case ClubEQType: return &ClubEQ<Build>::staticProperties();
    case XoneEQType: return &XoneEQ<Build>::staticProperties();
    case QX3ReverbType: return &QX3Reverb<Build>::staticProperties();
    case QX3DelayType: return &QX3Delay<Build>::staticProperties();
    case TapeEchoType: return &TapeEcho<Build>::staticProperties();
    case GaterType: return &Gater::staticProperties();
    case Classic4PolEQType: return &Classic4PolEQ::staticProperties();
    case BeatSlicerType: return &BeatSlicer::staticProperties();
    case BeatSlicerBType: return &BeatSlicerB::staticProperties();
    case RampDelayType: return &RampDelay::staticProperties();
    case AutoBouncerType: return &AutoBouncer::staticProperties();
    case BouncerType: return &Bouncer::staticProperties();
    case PeakFilterType: return &PeakFilter::staticProperties();
    case RingModHandType: return &RingModHand::staticProperties();
    case LoFiHandType: return &LoFiHand::staticProperties();
    case FormantFilterType: return &FormantFilter::staticProperties();
    case CanyonDriveType: return &CanyonDrive::staticProperties();
    case LadderFilterLFOType: return &LadderFilterLFO::staticProperties();
    case LadderFilterEGType: return &LadderFilterEG::staticProperties();
    case XoneFilterLFOType: return &XoneFilterLFO::staticProperties();
    case XoneFilterEGType: return &XoneFilterEG::staticProperties();
    case PhaserHandType: return &PhaserHand::staticProperties();
    case PhaserEGType: return &PhaserEG::staticProperties();
    case PhaserLFOType: return &PhaserLFO::staticProperties();
    case FlangerHandType: return &FlangerHand::staticProperties();
    case FlangerEGType: return &FlangerEG::staticProperties();
    case FlangerLFOType: return &FlangerLFO::staticProperties();
    default: return nullptr;
    }
}

// The member's body is in this source file, so the three builds are instantiated here for code
// elsewhere to link against.
template class FX4EffectFactoryImpl<0>;
template class FX4EffectFactoryImpl<1>;
template class FX4EffectFactoryImpl<2>;

namespace {

// The builds are stateless: one static object each, so choosing one
// allocates nothing and a look-up never meets a freed factory.
constinit const FX4EffectFactoryImpl<0> g_build0;
constinit const FX4EffectFactoryImpl<1> g_build1;
constinit const FX4EffectFactoryImpl<2> g_build2;

// Null means no factory is in place. The pointer owns nothing: replacing or clearing it frees no
// factory.
std::atomic<const FX4EffectFactory*> g_factory{nullptr};

} // namespace

int32_t effectBuildFor(uint32_t cpuFeatures)
{
    // A word with SSE3 but not SSE2 stops here and gets build 0; other feature bits have no
    // influence.
    if (!(cpuFeatures & Hcy::GP::CpuSSE2)) return 0;
    return (cpuFeatures & Hcy::GP::CpuSSE3) ? 2 : 1;
}

const FX4EffectFactory& effectFactoryOfBuild(int32_t build)
{
    // The default also takes negative numbers, so the returned reference is valid for whatever
    // number is passed.
    switch (build) {
    case 1: return g_build1;
    case 2: return g_build2;
    default: return g_build0;
    }
}

void initEffectFactory() { initEffectFactory(Hcy::GP::SystemInfo::cpuFeatures()); }

void initEffectFactory(uint32_t cpuFeatures)
{
    // The expected old value. A failed exchange overwrites this local with the factory already in
    // place, and that result is dropped.
    const FX4EffectFactory* none = nullptr;
    // Installs in one atomic step if the pointer is still null, so of two competing calls one wins
    // and the other changes nothing. After a first init with SSE2 alone, a second with a word of 0
    // leaves build 1 in place. A different build needs releaseEffectFactory first.
    g_factory.compare_exchange_strong(none, &effectFactoryOfBuild(effectBuildFor(cpuFeatures)),
                                      std::memory_order_acq_rel);
}

void releaseEffectFactory() { g_factory.store(nullptr, std::memory_order_release); }

// The acquire pairs with the release half of the exchanges, so a thread that sees a factory
// installed by exchangeEffectFactory also sees the writes made before it was put in place.
const FX4EffectFactory* effectFactory() { return g_factory.load(std::memory_order_acquire); }

const FX4EffectFactory* exchangeEffectFactory(const FX4EffectFactory* factory)
{
    // Passing the returned pointer back in restores the earlier state, including null for no
    // factory. While a non-null factory is in place, initEffectFactory does not displace it.
    return g_factory.exchange(factory, std::memory_order_acq_rel);
}

const FX4EffectStaticProperties* getEffectProperties(int32_t index)
{
    // Loaded once into a local, so a release on another thread between the null test and the call
    // cannot turn the call into one through null.
    const FX4EffectFactory* factory = effectFactory();
    return factory ? factory->getStaticProperties(index) : nullptr;
}

FX4Effect* createEffect(int32_t index)
{
    const FX4EffectStaticProperties* properties = getEffectProperties(index);
    // Null has several causes the caller cannot tell apart here: no factory, no descriptor for the
    // index, or a createInstance that returned null. Index 22, for example, reaches
    // Classic4PolEQ's descriptor once a built-in factory is in place, and gives null before that.
    return properties ? properties->createInstance() : nullptr;
}

} // namespace Hcy::FX4
