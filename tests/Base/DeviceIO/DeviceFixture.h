#pragma once
// A controller device for the bridge tests: it records what it sends and
// the port messages it hears, and (when asked) makes elements on demand like
// the generic MIDI and keyboard devices.

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/DeviceIOPort.h"

#include <cstdint>
#include <vector>

namespace DeviceTest {

class TestDevice : public DeviceIOBase {
public:
    struct Sent {
        DeviceIOControl* element;
        ControlValue value;
    };

    explicit TestDevice(ControlManager* controls, bool makesElements = false,
                        const Hcy::GP::String& typeName = u"Test Device")
        : DeviceIOBase(controls, typeName), m_makesElements(makesElements)
    {
        sent.reserve(1024);
        heard.reserve(1024);
    }

    // The input thread; no allocation while fewer than 1024 were heard.
    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override
    {
        heard.push_back(Heard{port.portId, message});
        return usesInput;
    }

    // GUI thread; no allocation while fewer than 1024 values were sent.
    void sendOutput(DeviceIOControl& element, const ControlValue& value) override
    {
        sent.push_back(Sent{&element, value});
    }

    bool addUnknownControl(int32_t direction, const Hcy::GP::String& name, int32_t) override
    {
        if (!m_makesElements) return false;
        addElement(std::make_unique<DeviceIOControl>(
            direction, name,
            DeviceIOControl::SupportsButton | DeviceIOControl::SupportsFaderOrKnob | DeviceIOControl::SupportsEncoder,
            ControlValue::fromInt(0), ControlValue::fromInt(127), true));
        return true;
    }

    DeviceIOControl* element(int32_t direction, const char16_t* name, int32_t types, bool storable = true,
                             int32_t high = 127)
    {
        return addElement(std::make_unique<DeviceIOControl>(direction, name, types, ControlValue::fromInt(0),
                                                            ControlValue::fromInt(high), storable));
    }

    struct Heard {
        int32_t portId;
        DeviceIOMessage message;
    };

    std::vector<Sent> sent;
    std::vector<Heard> heard;
    bool usesInput = true;

private:
    bool m_makesElements;
};

} // namespace DeviceTest
