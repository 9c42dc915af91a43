#pragma once
// What the controller-manager page of the preferences shows and does,
// without drawing it: the device types it offers, the device list with its
// labels, the current device, adding, deleting, duplicating, exporting and
// importing devices, and learning an element by touching it. Every
// operation acts at once on the manager's live devices. GUI thread.

#include "Base/DeviceIO/DeviceIOManager.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

namespace Hcy::GP {
class FileName;
}
class DeviceIOBase;
struct DeviceIOControl;

class DeviceIOManagerModel : public DeviceIOManagerSink {
public:
    // A device type to offer: its name and its position in the manager's
    // type registry (the "Add" menu's command id).
    struct TypeChoice {
        Hcy::GP::String name;
        int32_t registryPosition;
        bool generic;
    };
    // One row of the device list: the list position is its index.
    struct DeviceRow {
        DeviceIOBase* device;
        Hcy::GP::String typeName;
        Hcy::GP::String label;
    };

    // Listens to the manager (device removals and port changes) until it
    // is destroyed.
    explicit DeviceIOManagerModel(DeviceIOManager& manager);
    ~DeviceIOManagerModel() override;
    DeviceIOManagerModel(const DeviceIOManagerModel&) = delete;
    DeviceIOManagerModel& operator=(const DeviceIOManagerModel&) = delete;

    // The registered types: the generic ones first, then the others, each
    // group in name order.
    std::vector<TypeChoice> typeChoices() const;
    // The device list now, read under the manager's lock.
    std::vector<DeviceRow> deviceRows() const;

    DeviceIOBase* currentDevice() const { return m_current; }
    // The device at a list position; none outside the list. Returns it.
    DeviceIOBase* selectPosition(int32_t position);
    void selectDevice(DeviceIOBase* device);
    // The current device's list position; -1 without one.
    int32_t currentPosition() const;

    // A new device of the type, made current; null when none could be made.
    DeviceIOBase* addDevice(const Hcy::GP::String& typeName);
    // The copy, appended to the list and made current; null when it could
    // not be made.
    DeviceIOBase* duplicateDevice(DeviceIOBase* device);
    // The device is gone and no device is current; a learn on it ends.
    bool deleteDevice(DeviceIOBase* device);
    // The file gets the controller-settings extension ".qsi".
    bool exportDevice(DeviceIOBase* device, Hcy::GP::FileName file);
    // The device the file brought, made current (none when it brought none;
    // the device list then is as it was).
    DeviceIOBase* importFile(const Hcy::GP::FileName& file);
    // The automatic configuration looks at the connected controllers again.
    void refreshKnownDevices() { m_manager.setUpdateFlag(true); }

    // Learning: the device's input reaches no control while it learns, and
    // the element touched next is what pollLearn answers (made when the
    // device makes elements on demand).
    bool startLearn(DeviceIOBase* device);
    DeviceIOControl* pollLearn();
    void stopLearn();
    DeviceIOBase* learningDevice() const { return m_learning; }

    // "%1% - %2% (%3%, %4%)" (comment, type, ports) or "%1% (%2%, %3%)".
    static Hcy::GP::String deviceLabel(const DeviceIOBase& device);
    // A port's text: its name, "n/a" for none or no output, "n/a: " and the
    // name for a named port that is not there now; the output of a device
    // without an output port of its own is its input.
    static Hcy::GP::String portText(const DeviceIOBase& device, bool output);
    // Trailing white space removed; a text still longer than `width`
    // keeps width - 2 characters and gets "...".
    static Hcy::GP::String shorten(Hcy::GP::String text, size_t width = 22);

    void onDeviceRemoved(DeviceIOBase* device) override;

private:
    DeviceIOManager& m_manager;
    DeviceIOBase* m_current = nullptr;
    DeviceIOBase* m_learning = nullptr;
};
