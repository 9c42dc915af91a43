#pragma once
// The 29 numbered looks that panel forms give their knobs and faders right
// after loading them: knob or fader, skin pictures, marks, text panel.

#include <cstdint>

namespace Hcy::TKL {
class SliderControl;
}

constexpr uint32_t kSliderPresetCount = 29;

// Whether the application exists. The panels sit below the application, so
// it registers this check when the program starts; null takes it away.
using ApplicationCheck = bool (*)();
void setSliderPresetApplicationCheck(ApplicationCheck check);

// Does nothing before the application exists (no check registered, or the
// check says no). Otherwise turns the mark
// popup on and, for presets 0-28, sets the properties that preset names;
// everything else keeps what the form resource gave it. GUI thread.
void applySliderPreset(Hcy::TKL::SliderControl* slider, uint32_t preset);
