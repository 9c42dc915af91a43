/*
 * Applies an effect selection list to the controls in kIds, passing over ids the control table
 * lacks: setSelection fits range and labels to the names, and remapValues rewrites the current
 * value on every channel.
 */
#include "Base/Audio/Mixer/EngineEffectSelectors.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

void EngineEffectSelectors::setSelection(const std::vector<Hcy::GP::String>& names)
{
    const int32_t count = int32_t(names.size());
    for (int32_t id : kIds) {
        Control* control = m_controls.control(id);
        if (!control) continue;
        const ControlValue maximum = control->maxValue();
        if (maximum.type != ControlValue::Int || maximum.toInt() != count)
            control->setMaxValue(ControlValue::fromInt(count));
        // Labels start at 1, so value 0 stands for none of the names: with three names, names[0]
        // labels value 1 and the maximum is 3.
        for (int32_t p = 1; p <= count; ++p) {
            const Hcy::GP::String& name = names[size_t(p - 1)];
            if (!control->hasLabel(p) || control->labelText(p) != name) control->setLabel(p, name);
        }
    }
}

void EngineEffectSelectors::remapValues(const std::function<int32_t(int32_t)>& remap)
{
    for (int32_t id : kIds) {
        Control* control = m_controls.control(id);
        if (!control) continue;
        for (uint32_t unit = 0; unit < control->channelCount(); ++unit) {
            const int32_t channel = int32_t(unit);
            control->setValue(channel, ControlValue::fromInt(remap(control->currentValue(channel).toInt())), true);
        }
    }
}
