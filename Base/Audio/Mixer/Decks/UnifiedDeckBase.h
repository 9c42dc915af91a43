#pragma once
// The common base of the decks one controller mapping can drive whatever
// they play (the track deck and the sample deck): the same control surface
// on both, most of it handed on to what plays inside the deck through
// forwardControl, and the controller's adaptive buttons.

#include "Base/Audio/Mixer/Decks/DeckBase.h"

class MappedControlValue;

class UnifiedDeckBase : public DeckBase {
public:
    // Adaptive buttons per row.
    static constexpr int32_t kAdaptiveButtons = 4;

    using DeckBase::DeckBase;

    // The deck base's registration, then the surface: plain values, the
    // controls handed to forwardControl, the eight adaptive buttons and
    // "BPM" (it becomes the deck's reported tempo, then is forwarded).
    bool registerControls(ControlManager* controls) override;

    // A change of a forwarded control (audio thread for the audio list).
    virtual void forwardControl(MappedControlValue& value) { (void)value; }
    // An adaptive button: primary or secondary row, index 0..3.
    virtual void adaptiveButton(bool primary, int32_t index, MappedControlValue& value) = 0;

    // The plain values and the forwarded controls, in registration order.
    static const int32_t kValueControls[6];
    static const int32_t kForwardedControls[41];
};
