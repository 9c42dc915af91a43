/*
 * Sets the renderer's worker base count first, then, only when switching on, sets the matching
 * control if the manager has it.
 */
#include "Base/Audio/Mixer/Multicore.h"

#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "libs/gp/SystemInfo.h"

void applyMulticore(ControlManager& controls, bool on)
{
    if (!on) {
        AudioMixer::setRenderWorkerBaseCount(0);
        // The control keeps its value when switching off.
        return;
    }
    // One core is left for the audio thread: 8 physical cores give 7, 1 gives 0.
    AudioMixer::setRenderWorkerBaseCount(Hcy::GP::SystemInfo::physicalCoreCount() - 1);
    Control* control = controls.control(kMulticoreControlId);
    if (!control) return;
    // "Set" in the control's own type, so that its range check keeps it.
    ControlValue value;
    switch (control->defaultValue().type) {
    case ControlValue::Int: value = ControlValue::fromInt(1); break;
    case ControlValue::Float: value = ControlValue::fromFloat(1.0f); break;
    default: value = ControlValue::fromBool(true); break;
    }
    control->setValue(0, value, true);
}
