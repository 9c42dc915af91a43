/*
 * Moves control values between the engine and the settings store, one list element per channel.
 * Registration files a list of defaults under the control's key and remembers the control, and
 * loadAll and saveAll then walk the remembered controls. Registering, loading and saving all
 * branch on the type of the default value, so a list is read back as the type it was written in,
 * and types other than integer and float are skipped.
 */
#include "Base/Controls/ControlSettingsBridge.h"

#include "Base/Controls/Control.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/String.h"

namespace {

// The default's type decides how a control's values are kept.
int32_t valueType(const Control& control)
{
    return control.defaultValue().type;
}

} // namespace

std::string ControlSettingsBridge::statusKey(const Control& control)
{
    // The name is the only link to the stored value: a renamed control no longer finds its saved
    // list, and controls with equal names share one entry.
    return "Status." + Hcy::GP::toUtf8(control.name());
}

void ControlSettingsBridge::registerControl(Control& control, int32_t category)
{
    // Remembered for every type, even those that get no key. loadAll and saveAll dereference the
    // pointer, so the control must still exist when they run.
    m_controls.push_back(&control);
    const uint32_t channels = control.channelCount();
    switch (valueType(control)) {
    case ControlValue::Int: {
        const std::vector<int32_t> defaults(channels, control.defaultValue().payload.i);
        registerSettingsKey(statusKey(control), 0, SettingValue(defaults), category);
        break;
    }
    case ControlValue::Float: {
        const std::vector<float> defaults(channels, control.defaultValue().payload.f);
        registerSettingsKey(statusKey(control), 0, SettingValue(defaults), kStatusCategory);
        break;
    }
    default:
        break;
    }
}

void ControlSettingsBridge::loadControl(const SettingsStore& store, Control& control) const
{
    const int32_t type = valueType(control);
    if (type != ControlValue::Int && type != ControlValue::Float) return;
    SettingValue stored;
    // A missing entry leaves the current values alone instead of resetting them.
    if (!store.tryGetValue(statusKey(control), stored)) return;

    const uint32_t channels = control.channelCount();
    if (type == ControlValue::Int) {
        std::vector<int32_t> list;
        stored.getIntList(list);
        // With four channels and a stored list of 5 and 7, channels 0 and 1 take those values and
        // channels 2 and 3 are reset; elements past the channel count are ignored.
        for (uint32_t i = 0; i < channels; ++i) {
            if (i < list.size())
                control.setValueClamped(int32_t(i), ControlValue::fromInt(list[i]));
            else
                control.resetToDefault(int32_t(i));
        }
    } else {
        std::vector<float> list;
        stored.getFloatList(list);
        for (uint32_t i = 0; i < channels; ++i) {
            if (i < list.size())
                control.setValueClamped(int32_t(i), ControlValue::fromFloat(list[i]));
            else
                control.resetToDefault(int32_t(i));
        }
    }
}

void ControlSettingsBridge::saveControl(SettingsStore& store, const Control& control) const
{
    const uint32_t channels = control.channelCount();
    switch (valueType(control)) {
    case ControlValue::Int: {
        std::vector<int32_t> list;
        list.reserve(channels);
        for (uint32_t i = 0; i < channels; ++i) list.push_back(control.currentValue(int32_t(i)).toInt());
        store.setValue(statusKey(control), SettingValue(list), true);
        break;
    }
    case ControlValue::Float: {
        std::vector<float> list;
        list.reserve(channels);
        for (uint32_t i = 0; i < channels; ++i) list.push_back(float(control.currentValue(int32_t(i)).toDouble()));
        store.setValue(statusKey(control), SettingValue(list), true);
        break;
    }
    default:
        break;
    }
}

void ControlSettingsBridge::loadAll(const SettingsStore& store) const
{
    for (Control* control : m_controls) loadControl(store, *control);
}

void ControlSettingsBridge::saveAll(SettingsStore& store) const
{
    for (Control* control : m_controls) saveControl(store, *control);
}
