/*
 * Turns named properties and engine control values into requests to the USB audio interfaces, and
 * hardware state back into properties and controls. For the models with input pairs, a property
 * list or a control channel is indexed by pair, and pairAt maps that index to the two device
 * channels the requests need. Activation attaches the facade as a control sink, writeControls
 * pushes hardware state out to the controls, and controlChanged carries a control's change back to
 * the device. The Meuse part adds a lock that is read on connection, set on activation and put
 * back on deactivation.
 */
#include "Base/Audio/Devices/HcyFacade.h"

#include "Base/Audio/Devices/DeviceControlHost.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

#include <boost/dynamic_bitset.hpp>

namespace Audio::DeviceControlling {

using Hcy::HWL2::SorvaneXMOSAudioDevice;
using InputModeList = std::vector<SorvaneXMOSAudioDevice::eInputMode>;

namespace {

// The pair requests always carry 0 as their first argument.
constexpr uint8_t kPairArgument = 0;

// Looks the control up on every call, so no pointer is kept across calls. The result is null when
// the host, its control manager or the control itself is absent, and callers must check it.
Control* engineControl(int32_t id)
{
    DeviceControlHost* host = deviceControlHost();
    ControlManager* controls = host ? host->getControls() : nullptr;
    return controls ? controls->control(id) : nullptr;
}

// Does nothing when the control cannot be found, so callers may run without a host.
void setControl(int32_t id, int32_t channel, int32_t value)
{
    if (Control* control = engineControl(id)) control->setValue(channel, ControlValue::fromInt(value), true);
}

} // namespace

// ---- Drava and Elbe -------------------------------------------------------------

const XmosFacadeBase::Pair* XmosFacadeBase::pairAt(const SorvaneXMOSAudioDevice* device, int32_t pair) const
{
    // The negative test must come before the cast: -1 as a size_t would be a huge index. With the
    // Elbe's two pairs, 0 and 1 pass and 2 gives null.
    if (!device || pair < 0 || size_t(pair) >= m_pairs.size()) return nullptr;
    return &m_pairs[size_t(pair)];
}

// The hardware switches single channels, so a pair takes two requests. On the Drava, pair 1 is {5,
// 6}: channel 5 is switched first, then channel 6.
void XmosFacadeBase::setDirectThrough(SorvaneXMOSAudioDevice* device, int32_t pair, bool on)
{
    const Pair* channels = pairAt(device, pair);
    if (!channels) return;
    device->setDirectThrough(kPairArgument, channels->first, on);
    device->setDirectThrough(kPairArgument, channels->second, on);
}

bool XmosFacadeBase::directThrough(SorvaneXMOSAudioDevice* device, int32_t pair) const
{
    const Pair* channels = pairAt(device, pair);
    if (!channels) return false;
    // Both start as false, so a request that writes no answer counts as off. The pair is on only
    // when both channels are; one on and one off reads as off.
    bool first = false, second = false;
    device->getDirectThrough(kPairArgument, channels->first, first);
    device->getDirectThrough(kPairArgument, channels->second, second);
    return first && second;
}

void XmosFacadeBase::setInputMode(SorvaneXMOSAudioDevice* device, int32_t pair, int32_t mode)
{
    const Pair* channels = pairAt(device, pair);
    if (!channels) return;
    device->setInputMode(kPairArgument, channels->first, mode);
    device->setInputMode(kPairArgument, channels->second, mode);
}

int32_t XmosFacadeBase::inputMode(SorvaneXMOSAudioDevice* device, int32_t pair) const
{
    const Pair* channels = pairAt(device, pair);
    if (!channels) return 0;
    // Only the first channel is asked, since setInputMode gives both channels of a pair the same
    // mode. Line is the answer if the request leaves the variable untouched.
    SorvaneXMOSAudioDevice::eInputMode mode = SorvaneXMOSAudioDevice::InputLine;
    device->getInputMode(kPairArgument, channels->first, mode);
    return mode;
}

// Builds one entry per pair, in pair order, by asking the device each time; nothing is cached. Two
// Elbe pairs with only the first switched through give {1, 0}.
bool XmosFacadeBase::readHardware(SorvaneXMOSAudioDevice* device, const std::string& name, PropertyValue& out) const
{
    if (name == "directthrough") {
        std::vector<int32_t> states;
        for (size_t i = 0; i < m_pairs.size(); ++i) states.push_back(directThrough(device, int32_t(i)) ? 1 : 0);
        out = PropertyValue(std::any(states));
        return true;
    }
    if (name == "inputmode") {
        InputModeList modes;
        for (size_t i = 0; i < m_pairs.size(); ++i)
            modes.push_back(SorvaneXMOSAudioDevice::eInputMode(inputMode(device, int32_t(i))));
        out = PropertyValue(std::any(modes));
        return true;
    }
    return false;
}

// The value's type decides whether the hardware is touched: "directthrough" needs a bitset here
// although readHardware answers with a list of int32_t. A value of another type is passed over
// silently. Entries beyond the model's pairs fall out in pairAt, so four bits sent to an Elbe
// switch pairs 0 and 1 only.
void XmosFacadeBase::writeHardware(SorvaneXMOSAudioDevice* device, const std::string& name,
                                   const PropertyValue& value)
{
    if (name == "directthrough") {
        if (const auto* bits = std::any_cast<boost::dynamic_bitset<>>(&value.value))
            for (size_t i = 0; i < bits->size(); ++i) setDirectThrough(device, int32_t(i), bits->test(i));
    } else if (name == "inputmode") {
        if (const auto* modes = std::any_cast<InputModeList>(&value.value))
            for (size_t i = 0; i < modes->size(); ++i) setInputMode(device, int32_t(i), (*modes)[i]);
    }
}

void XmosFacadeBase::attachControls()
{
    for (int32_t id : {int32_t(kControlDirectThruState), int32_t(kControlInputState)})
        if (Control* control = engineControl(id)) control->registerSink(this, 1, Control::kAllChannels);
    m_attached = true;
    // Announces the switch to the engine; detachControls takes this back with 0.
    setControl(kControlDirectThruPossible, 0, 1);
}

void XmosFacadeBase::detachControls()
{
    // Both onDeactivate and the XmosFacade destructor come here. The flag makes the second call a
    // no-op, so an inactive facade that is destroyed does not overwrite the controls.
    if (!m_attached) return;
    m_attached = false;
    // Unregistering comes first, so the values written below are not meant for this sink any more.
    for (int32_t id : {int32_t(kControlDirectThruState), int32_t(kControlInputState)})
        if (Control* control = engineControl(id)) control->unregisterSink(this);
    setControl(kControlDirectThruPossible, 0, 0);
    // Four channels whatever the model: no deck shows a switch that is gone.
    for (int32_t channel = 0; channel < 4; ++channel) setControl(kControlDirectThruState, channel, 2);
}

void XmosFacadeBase::writeControls(const Facade& facade)
{
    // Without a host there are no controls to write, so the device is not queried for nothing.
    if (!deviceControlHost()) return;
    std::vector<int32_t> modes, states;
    // Each loop stops at the shorter of the pair count and the list, so channels beyond the
    // model's pairs keep their values.
    if (facade.getInputModeList("inputmode", modes))
        for (size_t i = 0; i < m_pairs.size() && i < modes.size(); ++i)
            setControl(kControlInputState, int32_t(i), modes[i]);
    if (facade.getIntListProperty("directthrough", states))
        for (size_t i = 0; i < m_pairs.size() && i < states.size(); ++i)
            setControl(kControlDirectThruState, int32_t(i), states[i]);
}

// The control's channel is used as the pair index. A null device or a channel without a pair ends
// in pairAt, so neither needs a check here.
void XmosFacadeBase::controlChanged(SorvaneXMOSAudioDevice* device, Control& control, int32_t channel,
                                    const ControlValue& value)
{
    const int32_t v = value.toInt();
    if (control.id() == kControlDirectThruState) {
        // 2 is the deck's "not available": nothing to switch.
        if (v != 2) setDirectThrough(device, channel, v == 1);
    } else if (control.id() == kControlInputState) {
        // -1 is the engine's "Invalid", the unknown state the control starts
        // in: sent as a byte it would read back as phono (lowest bit set).
        if (v == SorvaneXMOSAudioDevice::InputLine || v == SorvaneXMOSAudioDevice::InputPhono)
            setInputMode(device, channel, v);
    }
}

// ---- Rhone and Meuse -------------------------------------------------------------

bool scratchInputMode(int32_t& mode)
{
    DeviceControlHost* host = deviceControlHost();
    SettingsStore* store = host ? host->getSettings() : nullptr;
    SettingValue value;
    // On failure mode keeps the caller's value; use it only after a true result.
    if (!store || !store->getValue("Scratch.Input.Mode", value)) return false;
    mode = value.intValue();
    return true;
}

void MeuseFacade::setProperty(const std::string& name, const PropertyValue& value)
{
    // Only a bool reaches the device. The call below runs in either case, so the base class
    // handles "inputmode" and the property is also passed on to Facade.
    if (m_device && name == "softwarelock")
        if (const bool* on = std::any_cast<bool>(&value.value)) m_device->setSoftwareLock(*on);
    AudioDJFacade::setProperty(name, value);
}

bool MeuseFacade::getProperty(const std::string& name, PropertyValue& out) const
{
    // While a device object exists the lock is read from it, so the answer follows the hardware
    // and not the value last set.
    if (m_device && name == "softwarelock") {
        out = PropertyValue(std::any(m_device->softwareLock()));
        return true;
    }
    return AudioDJFacade::getProperty(name, out);
}

void MeuseFacade::onActivate()
{
    setProperty("softwarelock", PropertyValue(std::any(true)));
    applyScratchInputMode(*this);
}

void MeuseFacade::onDeactivate() { setProperty("softwarelock", PropertyValue(std::any(m_savedLock))); }

// pollConnection calls this before it notifies the sinks, so the lock is read before any
// activation they start could set it. Read later, it would be the facade's own lock that
// onDeactivate puts back.
void MeuseFacade::onDeviceConnected() { getBoolProperty("softwarelock", m_savedLock); }

} // namespace Audio::DeviceControlling
