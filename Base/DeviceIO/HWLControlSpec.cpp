/*
 * Fills the description of one control from one, two or four hardware elements. Each constructor
 * stores its elements, has the shared fields set, then computes the trailing-empty flag from the
 * element ids. The control pointers of the elements are read and written later by index.
 */
#include "Base/DeviceIO/HWLControlSpec.h"

// Types handled alike share a bit: Encoder and Jog give 0x04, both LED types and Display 0x08. An
// unlisted type counts as a button.
int32_t HWLControlSpec::capabilitiesForType(int32_t type)
{
    switch (type) {
    case Button: return 0x01;
    case Fader: return 0x02;
    case Encoder:
    case Jog: return 0x04;
    case ModelOutput: return 0x10;
    case Led:
    case ThresholdLed:
    case Display: return 0x08;
    default: return 0x01;
    }
}

HWLControlSpec::HWLControlSpec(int32_t key, const Hcy::GP::String& name, int32_t type, HWLElement element,
                               ControlValue minimum, ControlValue maximum, bool assignable)
    : elements{std::move(element)}
{
    init(key, name, type, minimum, maximum, assignable);
    updateTrailingEmpty();
}

HWLControlSpec::HWLControlSpec(int32_t key, const Hcy::GP::String& name, int32_t type, HWLElement first,
                               HWLElement second, ControlValue minimum, ControlValue maximum, bool assignable)
    : elements{std::move(first), std::move(second)}
{
    init(key, name, type, minimum, maximum, assignable);
    updateTrailingEmpty();
}

HWLControlSpec::HWLControlSpec(int32_t key, const Hcy::GP::String& name, int32_t type, HWLElement first,
                               HWLElement second, HWLElement third, HWLElement fourth, ControlValue minimum,
                               ControlValue maximum, bool assignable)
    : elements{std::move(first), std::move(second), std::move(third), std::move(fourth)}
{
    init(key, name, type, minimum, maximum, assignable);
    updateTrailingEmpty();
}

void HWLControlSpec::init(int32_t newKey, const Hcy::GP::String& newName, int32_t newType, ControlValue newMinimum,
                          ControlValue newMaximum, bool newAssignable)
{
    key = newKey;
    name = newName;
    type = newType;
    minimum = newMinimum;
    maximum = newMaximum;
    assignable = newAssignable;
    // Derived from the type at this point; assigning type alone later would leave the old bits.
    capabilities = capabilitiesForType(newType);
}

// True when at least one id is -1 and no used element follows an unused one. Ids 5, 7, -1, -1 give
// true; 5, -1, 7, -1 give false, and so does a list with no -1. It must run again if an id
// changes.
void HWLControlSpec::updateTrailingEmpty()
{
    bool empty = false;
    bool trailing = true;
    for (const HWLElement& element : elements) {
        if (element.id == -1)
            empty = true;
        else if (empty)
            trailing = false;
    }
    trailingEmpty = empty && trailing;
}

DeviceIOControl* HWLControlSpec::elementControl(int32_t index) const
{
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    return index >= 0 && size_t(index) < elements.size() ? elements[size_t(index)].control : nullptr;
}

void HWLControlSpec::setElementControl(int32_t index, DeviceIOControl* control)
{
    // An index out of range is ignored without any report to the caller.
    if (index >= 0 && size_t(index) < elements.size()) elements[size_t(index)].control = control;
}
