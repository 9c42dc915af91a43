#pragma once
// Drivers of the audio device library: one per programming interface, each
// keeping the list of devices it found. A device joins its driver's list
// through the DeviceListItem it carries as a second base; the list owns the
// device and tells the engine of every arrival (after the device is in the
// list) and every removal (before the device is deleted), under the list's
// lock.

#include <cstddef>
#include <type_traits>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"
#include "libs/qsa/AudioDevice.h"
#include "libs/qsa/AudioEngine.h"
#include "libs/qsa/MidiDevice.h"

namespace Hcy::QSA {

class BaseDriver {
public:
    explicit BaseDriver(AudioEngine* owner) : m_owner(owner) {}
    virtual ~BaseDriver() = default;
    BaseDriver(const BaseDriver&) = delete;
    BaseDriver& operator=(const BaseDriver&) = delete;

    virtual Hcy::GP::String getName() const = 0;
    // Lists the devices present now; true also when there are none.
    virtual bool initialize() { return true; }
    virtual void shutdown() {}

    AudioEngine* getOwner() const { return m_owner; }

private:
    AudioEngine* m_owner;
};

// The entry a device carries into its driver's list.
template <class Device, class Key>
class DeviceListItem {
public:
    virtual ~DeviceListItem() = default;
    virtual bool matches(const Key& key) const = 0;
    virtual Device* getDevice() = 0;
};

template <class Device, class Key>
class BaseDriverList : public BaseDriver {
public:
    using Item = DeviceListItem<Device, Key>;

    explicit BaseDriverList(AudioEngine* owner) : BaseDriver(owner) {}
    // Devices still listed are deleted without telling the engine (it may be
    // half-destroyed by now); shutdown is the way that reports them.
    ~BaseDriverList() override { discardAllDevices(); }

    void shutdown() override { removeAllDevices(); }

    // Appends the item and tells the engine, still under the lock.
    void addDevice(Item* item)
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        m_items.push_back(item);
        notify(item->getDevice(), true);
    }
    // Tells the engine, deletes the device, erases the entry.
    void removeDevice(size_t position)
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        if (position >= m_items.size()) return;
        Item* item = m_items[position];
        Device* device = item->getDevice();
        notify(device, false);
        delete device;
        m_items.erase(m_items.begin() + std::ptrdiff_t(position));
    }
    // Removes the first entry until none is left.
    void removeAllDevices()
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        while (!m_items.empty()) removeDevice(0);
    }
    // Removes the entry holding this item; nothing when it is not listed.
    void removeDeviceByItem(Item* item)
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i] == item) {
                removeDevice(i);
                return;
            }
        }
    }
    // Removes the first device whose key matches; false when none does.
    bool removeDeviceByKey(const Key& key)
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i]->matches(key)) {
                removeDevice(i);
                return true;
            }
        }
        return false;
    }

    size_t deviceCount()
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        return m_items.size();
    }
    // The device at a list position, null beyond the end. The pointer stays
    // valid until the device is removed.
    Device* deviceAt(size_t position)
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        return position < m_items.size() ? m_items[position]->getDevice() : nullptr;
    }

protected:
    Hcy::GP::CriticalSection& listLock() { return m_lock; }
    // Deletes every device without telling the engine: for destructors,
    // when the engine may already be gone.
    void discardAllDevices()
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        for (Item* item : m_items) delete item->getDevice();
        m_items.clear();
    }

private:
    void notify(Device* device, bool added)
    {
        AudioEngine* engine = getOwner();
        if (!engine) return;
        if constexpr (std::is_base_of_v<AudioDevice, Device>) {
            if (added) engine->audioDeviceAdded(device);
            else engine->audioDeviceRemoved(device);
        } else {
            if (added) engine->midiDeviceAdded(device);
            else engine->midiDeviceRemoved(device);
        }
    }

    Hcy::GP::CriticalSection m_lock;
    std::vector<Item*> m_items;
};

template <class Key>
using AudioDriver = BaseDriverList<AudioDevice, Key>;
template <class Key>
using MidiDriver = BaseDriverList<MidiDevice, Key>;

// Every concrete audio device derives from this: the device and its entry
// in the driver's list in one object.
template <class Key>
class AudioDeviceOS : public AudioDevice, public DeviceListItem<AudioDevice, Key> {
public:
    using AudioDevice::AudioDevice;
    AudioDevice* getDevice() override { return this; }
};

template <class Key>
class MidiDeviceOS : public MidiDevice, public DeviceListItem<MidiDevice, Key> {
public:
    using MidiDevice::MidiDevice;
    MidiDevice* getDevice() override { return this; }
};

} // namespace Hcy::QSA
