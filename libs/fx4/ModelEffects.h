#pragma once
// The effects made of the DSP models of Hcy::FXCORE (ModelEffect.h says how
// each kind applies its knobs and buttons):
//
//   class             type  model                  kind
//   Limiter              0  LimiterImpl            none (no knob, no button, no label)
//   LadderFilterHand     9  LadderFilterHandImpl   paired
//   XoneFilterHand      12  XoneFilterHandImpl     paired
//   Delay               13  DelayImpl              paired, tempo
//   Frostverb           18  Frostverb              direct (one build)
//   Hyperverb           19  HyperverbImpl          direct
//   Neo4EQ              20  Neo4EQImpl             bands: 1 low, 2 mid, 4 high
//   ClubEQ              21  ClubEQImpl             bands: 1 low, 2 mid, 4 high
//   XoneEQ              23  Clone92EQImpl          bands: 1 low, 2 1850 Hz, 3 350 Hz, 4 high
//   QX3Reverb           28  QX3ReverbImpl          direct
//   QX3Delay            29  QX3DelayImpl           paired, tempo
//   TapeEcho            34  TapeEchoImpl           paired, button first
//
// All but Frostverb are class templates over the factory's build number
// (FX4EffectFactory.h), one descriptor per build. The models have one
// sample loop for every build, so the builds differ only in their
// descriptors.
//
// Each map is a template over the core too, so that tests can drive the
// mapping with cores that record the calls they get.

#include <cstdint>

#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fx4/ModelEffect.h"
#include "libs/fxcore/Clone92EQImpl.h"
#include "libs/fxcore/ClubEQImpl.h"
#include "libs/fxcore/DelayImpl.h"
#include "libs/fxcore/Frostverb.h"
#include "libs/fxcore/HyperverbImpl.h"
#include "libs/fxcore/LadderFilterHandImpl.h"
#include "libs/fxcore/LimiterImpl.h"
#include "libs/fxcore/Neo4EQImpl.h"
#include "libs/fxcore/QX3DelayImpl.h"
#include "libs/fxcore/QX3ReverbImpl.h"
#include "libs/fxcore/TapeEchoImpl.h"
#include "libs/fxcore/XoneFilterHandImpl.h"

namespace Hcy::FX4 {

// ---- the maps -----------------------------------------------------------------

// The two hand filters share their labels: button 1 ("Egret") joins the two
// filter knobs into one bipolar knob 1, button 2 ("BRJ", offered only while
// the knobs are apart) turns the band-pass into a band-reject.
struct HandFilterLabels {
    static const char* buttonName(int32_t index, const StoredControls& stored)
    {
        static constexpr const char* kNames[] = {"On", "Egret", "", "RST", "ON"};
        if (index == 2) return stored.storedButton(1) == 0 ? "BRJ" : "";
        return kNames[index];
    }
};

struct LadderFilterHandMap : HandFilterLabels {
    static constexpr int32_t kType = LadderFilterHandType;

    template <class Core>
    static void applyPair(Core& core, int32_t index, float knob, int32_t button)
    {
        switch (index) {
        case 0:
            core.setCutoffKnob(knob);
            core.setSingleOn(button != 0);
            break;
        case 1:
            core.setMainKnob(knob);
            core.setSplitSwitch(button != 0);
            break;
        case 2:
            core.setResonanceKnob(knob);
            core.setBandRejectSwitch(button != 0);
            break;
        case 3: core.setSecondKnob(knob); break;
        case 4:
            core.setDryWetKnob(knob);
            core.setOn(button != 0);
            break;
        default: break;
        }
    }
    template <class Core>
    static void setGroupMode(Core& core, bool group)
    {
        core.setSingleKnobMode(group);
    }
    // Apart, the band-reject switch swaps which knob is the high-pass.
    static const char* knobName(int32_t index, const StoredControls& stored)
    {
        const bool joined = stored.storedButton(1) != 0, reject = stored.storedButton(2) == 1;
        switch (index) {
        case 0: return "FILTR";
        case 1: return joined ? "LP-HP" : reject ? "HP" : "LP";
        case 2: return "RES";
        case 3: return joined ? "" : reject ? "LP" : "HP";
        default: return "D/W";
        }
    }
};

struct XoneFilterHandMap : HandFilterLabels {
    static constexpr int32_t kType = XoneFilterHandType;

    template <class Core>
    static void applyPair(Core& core, int32_t index, float knob, int32_t button)
    {
        LadderFilterHandMap::applyPair(core, index, knob, button);
    }
    template <class Core>
    static void setGroupMode(Core& core, bool group)
    {
        core.setSingleKnobMode(group);
    }
    static const char* knobName(int32_t index, const StoredControls& stored)
    {
        const bool joined = stored.storedButton(1) != 0;
        switch (index) {
        case 0: return "FLT92";
        case 1: return joined ? "LP-HP" : "LP";
        case 2: return "RES";
        case 3: return joined ? "" : "HP";
        default: return "D/W";
        }
    }
};

// Fixed labels of the paired effects whose labels do not move.
template <const char* const (&Knobs)[5], const char* const (&Buttons)[5]>
struct FixedLabels {
    static const char* knobName(int32_t index, const StoredControls&) { return Knobs[index]; }
    static const char* buttonName(int32_t index, const StoredControls&) { return Buttons[index]; }
};

inline constexpr const char* kDelayKnobs[] = {"DELAY", "RATE", "FEEDB", "FILTER", "D/W"};
inline constexpr const char* kDelayButtons[] = {"On", "SPR", "FRZ", "RST", "ON"};
inline constexpr const char* kQX3DelayKnobs[] = {"QX3DELAY", "RATE", "FEEDB", "FILTER", "D/W"};
inline constexpr const char* kQX3DelayButtons[] = {"On", "FR.R", "FRZ", "RST", "ON"};
inline constexpr const char* kTapeEchoKnobs[] = {"TPDELAY", "SPEED", "FBK", "FILT", "D/W"};
inline constexpr const char* kTapeEchoButtons[] = {"ON", "ACCL", "FRZ", "RST", "ON"};

// The two delays map their controls alike; only button 1 differs (the
// Delay's "SPR" spread, the QX3's "FR.R" free rate), which the map names.
template <class Map>
struct TempoDelayPairs {
    template <class Core>
    static void applyPair(Core& core, int32_t index, float knob, int32_t button)
    {
        switch (index) {
        case 0:
            core.setGroupKnob(knob);
            core.setGroupOn(button);
            break;
        case 1:
            core.setRate(knob);
            Map::setButtonOne(core, button);
            break;
        case 2:
            core.setFeedback(knob);
            core.setFreeze(button);
            break;
        case 3: core.setFilter(knob); break;
        case 4:
            core.setDryWet(knob);
            core.setOn(button);
            break;
        default: break;
        }
    }
    template <class Core>
    static void setGroupMode(Core& core, bool group)
    {
        core.setGroupMode(group);
    }
};

struct DelayMap : FixedLabels<kDelayKnobs, kDelayButtons>, TempoDelayPairs<DelayMap> {
    static constexpr int32_t kType = DelayType;

    template <class Core>
    static void setButtonOne(Core& core, int32_t button)
    {
        core.setSpread(button);
    }
};

struct QX3DelayMap : FixedLabels<kQX3DelayKnobs, kQX3DelayButtons>, TempoDelayPairs<QX3DelayMap> {
    static constexpr int32_t kType = QX3DelayType;

    template <class Core>
    static void setButtonOne(Core& core, int32_t button)
    {
        core.setFreeRate(button);
    }
};

// The tape echo takes the button first: ACCL must be set before the speed
// it accelerates to, FRZ before the feedback it holds.
struct TapeEchoMap : FixedLabels<kTapeEchoKnobs, kTapeEchoButtons> {
    static constexpr int32_t kType = TapeEchoType;

    template <class Core>
    static void applyPair(Core& core, int32_t index, float knob, int32_t button)
    {
        switch (index) {
        case 0:
            core.setGroupOn(button);
            core.setGroupKnob(knob);
            break;
        case 1:
            core.setAccel(button);
            core.setSpeedKnob(knob);
            break;
        case 2:
            core.setFreeze(button);
            core.setFeedbackKnob(knob);
            break;
        case 3: core.setFilterKnob(knob); break;
        case 4:
            core.setOn(button);
            core.setDryWetKnob(knob);
            break;
        default: break;
        }
    }
    template <class Core>
    static void setGroupMode(Core& core, bool group)
    {
        core.setGroupMode(group);
    }
};

// The reverbs forward buttons 0 (on, group form), 2 (freeze) and 4 (on,
// single form); 1 and 3 have no operation. Their labels are alike but for
// knob names.
struct ReverbButtons {
    static constexpr const char* kButtonNames[] = {"ON", "", "FRZ", "RST", "ON"};

    template <class Core>
    static void applyButton(Core& core, int32_t index, int32_t value)
    {
        switch (index) {
        case 0: core.setGroupOn(value); break;
        case 2: core.setFreeze(value); break;
        case 4: core.setOn(value); break;
        default: break;
        }
    }
};

struct QX3ReverbMap : ReverbButtons {
    static constexpr int32_t kType = QX3ReverbType;
    static constexpr const char* kKnobNames[] = {"QX3REVRB", "SIZE", "LP", "HP", "D/W"};

    template <class Core>
    static void applyKnob(Core& core, int32_t index, float value)
    {
        switch (index) {
        case 0: core.setGroupKnob(value); break;
        case 1: core.setSizeKnob(value); break;
        case 2: core.setLowPassKnob(value); break;
        case 3: core.setHighPassKnob(value); break;
        default: core.setDryWetKnob(value); break;
        }
    }
};

struct HyperverbMap : ReverbButtons {
    static constexpr int32_t kType = HyperverbType;
    static constexpr const char* kKnobNames[] = {"REVRB", "SIZE", "LP", "HP", "D/W"};

    template <class Core>
    static void applyKnob(Core& core, int32_t index, float value)
    {
        switch (index) {
        case 0: core.setGroupKnob(value); break;
        case 1: core.setSize(value); break;
        case 2: core.setLowPass(value); break;
        case 3: core.setHighPass(value); break;
        default: core.setDryWet(value); break;
        }
    }
};

struct FrostverbMap : ReverbButtons {
    static constexpr int32_t kType = FrostverbType;
    static constexpr const char* kKnobNames[] = {"FRSVB", "SIZE", "COLOR", "ICING", "D/W"};

    template <class Core>
    static void applyKnob(Core& core, int32_t index, float value)
    {
        switch (index) {
        case 0: core.setGroupKnob(value); break;
        case 1: core.setSizeKnob(value); break;
        case 2: core.setColorKnob(value); break;
        case 3: core.setIcingKnob(value); break;
        default: core.setDryWetKnob(value); break;
        }
    }
};

// "ZAD" and "CV40": three bands; index 3 (the mid-low knob of the four-band
// equaliser) has none.
template <int32_t Type>
struct ThreeBandMap {
    static constexpr int32_t kType = Type;

    template <class Core>
    static void applyBand(Core& core, int32_t index, float value)
    {
        switch (index) {
        case 1: core.setLow(value); break;
        case 2: core.setMid(value); break;
        case 4: core.setHigh(value); break;
        default: break;
        }
    }
};

// "Xone": knob 2 is the 1850 Hz peak, knob 3 the 350 Hz one.
struct XoneEQMap {
    static constexpr int32_t kType = XoneEQType;

    template <class Core>
    static void applyBand(Core& core, int32_t index, float value)
    {
        switch (index) {
        case 1: core.setLow(value); break;
        case 2: core.setHighMid(value); break;
        case 3: core.setLowMid(value); break;
        case 4: core.setHigh(value); break;
        default: break;
        }
    }
};

// ---- the effects ----------------------------------------------------------------

// The descriptor of a model class, one statically initialised object.
template <class Effect>
class ModelEffectProperties final : public FX4EffectStaticPropertiesImpl<Effect> {
public:
    constexpr ModelEffectProperties() = default;
    static const ModelEffectProperties& instance()
    {
        static constinit const ModelEffectProperties properties;
        return properties;
    }
};

// What makes a model class known to the factory: its descriptor.
template <class Effect>
struct DescribedModelEffect {
    using StaticProperties = ModelEffectProperties<Effect>;
    static const StaticProperties& staticProperties() { return StaticProperties::instance(); }
};

template <int32_t Build>
class Limiter final : public FixedModelEffect<Hcy::FXCORE::LimiterImpl, LimiterType>,
                      public DescribedModelEffect<Limiter<Build>> {};

template <int32_t Build>
class LadderFilterHand final : public PairedModelEffect<Hcy::FXCORE::LadderFilterHandImpl, LadderFilterHandMap>,
                               public DescribedModelEffect<LadderFilterHand<Build>> {};

template <int32_t Build>
class XoneFilterHand final : public PairedModelEffect<Hcy::FXCORE::XoneFilterHandImpl, XoneFilterHandMap>,
                             public DescribedModelEffect<XoneFilterHand<Build>> {};

template <int32_t Build>
class Delay final : public TempoDelayModelEffect<Hcy::FXCORE::DelayImpl, DelayMap>,
                    public DescribedModelEffect<Delay<Build>> {};

template <int32_t Build>
class QX3Delay final : public TempoDelayModelEffect<Hcy::FXCORE::QX3DelayImpl, QX3DelayMap>,
                       public DescribedModelEffect<QX3Delay<Build>> {};

template <int32_t Build>
class TapeEcho final : public PairedModelEffect<Hcy::FXCORE::TapeEchoImpl, TapeEchoMap>,
                       public DescribedModelEffect<TapeEcho<Build>> {};

class Frostverb final : public DirectModelEffect<Hcy::FXCORE::Frostverb, FrostverbMap>,
                        public DescribedModelEffect<Frostverb> {};

template <int32_t Build>
class Hyperverb final : public DirectModelEffect<Hcy::FXCORE::HyperverbImpl, HyperverbMap>,
                        public DescribedModelEffect<Hyperverb<Build>> {};

template <int32_t Build>
class QX3Reverb final : public DirectModelEffect<Hcy::FXCORE::QX3ReverbImpl, QX3ReverbMap>,
                        public DescribedModelEffect<QX3Reverb<Build>> {};

template <int32_t Build>
class Neo4EQ final : public BandsModelEffect<Hcy::FXCORE::Neo4EQImpl, ThreeBandMap<Neo4EQType>>,
                     public DescribedModelEffect<Neo4EQ<Build>> {};

template <int32_t Build>
class ClubEQ final : public BandsModelEffect<Hcy::FXCORE::ClubEQImpl, ThreeBandMap<ClubEQType>>,
                     public DescribedModelEffect<ClubEQ<Build>> {};

template <int32_t Build>
class XoneEQ final : public BandsModelEffect<Hcy::FXCORE::Clone92EQImpl, XoneEQMap>,
                     public DescribedModelEffect<XoneEQ<Build>> {};

} // namespace Hcy::FX4
