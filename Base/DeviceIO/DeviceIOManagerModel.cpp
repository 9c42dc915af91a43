/*
 * Keeps two pointers into the manager's device list, the current device and the learning one, and
 * turns page actions into manager calls that move them. The constructor registers the object as a
 * sink, so a removal reported through onDeviceRemoved clears whichever pointer matches. Learning
 * runs from startLearn through repeated pollLearn calls to stopLearn, and the device's input stays
 * blocked in between. The label functions are static and depend only on the device passed in.
 */
#include "Base/DeviceIO/DeviceIOManagerModel.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "libs/gp/FileName.h"

#include <algorithm>
#include <cwctype>

DeviceIOManagerModel::DeviceIOManagerModel(DeviceIOManager& manager) : m_manager(manager) { m_manager.addSink(this); }

DeviceIOManagerModel::~DeviceIOManagerModel()
{
    // Unblocks a device that is still learning; otherwise it would stay blocked with no model left
    // to release it.
    stopLearn();
    m_manager.removeSink(this);
}

std::vector<DeviceIOManagerModel::TypeChoice> DeviceIOManagerModel::typeChoices() const
{
    std::vector<TypeChoice> out;
    const auto& types = m_manager.factories();
    // The index is stored before sorting, so it still names the registry slot afterwards: a plain
    // "B" at 0 and a generic "A" at 1 come out as A with 1, then B with 0.
    for (size_t i = 0; i < types.size(); ++i) out.push_back({types[i].typeName, int32_t(i), types[i].generic});
    std::stable_sort(out.begin(), out.end(), [](const TypeChoice& a, const TypeChoice& b) {
        if (a.generic != b.generic) return a.generic;
        return a.name < b.name;
    });
    return out;
}

std::vector<DeviceIOManagerModel::DeviceRow> DeviceIOManagerModel::deviceRows() const
{
    std::vector<DeviceRow> rows;
    m_manager.lock();
    for (DeviceIOBase* device : m_manager.devices()) rows.push_back({device, device->typeName(), deviceLabel(*device)});
    m_manager.unlock();
    return rows;
}

DeviceIOBase* DeviceIOManagerModel::selectPosition(int32_t position)
{
    const auto& list = m_manager.devices();
    m_current = position >= 0 && size_t(position) < list.size() ? list[size_t(position)] : nullptr;
    return m_current;
}

void DeviceIOManagerModel::selectDevice(DeviceIOBase* device)
{
    const auto& list = m_manager.devices();
    m_current = std::find(list.begin(), list.end(), device) != list.end() ? device : nullptr;
}

int32_t DeviceIOManagerModel::currentPosition() const
{
    const auto& list = m_manager.devices();
    auto it = std::find(list.begin(), list.end(), m_current);
    return m_current && it != list.end() ? int32_t(it - list.begin()) : -1;
}

DeviceIOBase* DeviceIOManagerModel::addDevice(const Hcy::GP::String& typeName)
{
    DeviceIOBase* device = m_manager.findOrCreateDevice(typeName);
    // On failure the earlier selection stays, unlike importFile, which clears it.
    if (device) m_current = device;
    return device;
}

DeviceIOBase* DeviceIOManagerModel::duplicateDevice(DeviceIOBase* device)
{
    if (!device) return nullptr;
    DeviceIOBase* copy = m_manager.cloneDevice(device);
    if (copy) m_current = copy;
    return copy;
}

bool DeviceIOManagerModel::deleteDevice(DeviceIOBase* device)
{
    if (!device) return false;
    // The sink call ends a learn on it and clears the current device.
    const bool removed = m_manager.removeDevice(device, true);
    // Clears the selection even if a different device was current.
    if (removed) m_current = nullptr;
    return removed;
}

bool DeviceIOManagerModel::exportDevice(DeviceIOBase* device, Hcy::GP::FileName file)
{
    if (!device) return false;
    // `file` is a by-value copy, so the caller's name keeps its extension.
    file.setExtension(Hcy::GP::String(u"qsi"));
    return m_manager.exportControllerSettingsFile(device, file);
}

DeviceIOBase* DeviceIOManagerModel::importFile(const Hcy::GP::FileName& file)
{
    m_current = m_manager.importControllerSettingsFile(file, nullptr);
    return m_current;
}

bool DeviceIOManagerModel::startLearn(DeviceIOBase* device)
{
    const auto& list = m_manager.devices();
    // The pointer is only compared, not dereferenced, until it is found in the list, so a stale
    // one is refused.
    if (!device || std::find(list.begin(), list.end(), device) == list.end()) return false;
    // Only one device learns at a time. Starting again on the same device skips this and just
    // blocks it anew.
    if (m_learning && m_learning != device) stopLearn();
    m_learning = device;
    // Blocking forgets the last touched element: only a touch from now on
    // is learned.
    device->setInputBlocked(true);
    return true;
}

// Polling leaves the learn running; the caller ends it with stopLearn.
DeviceIOControl* DeviceIOManagerModel::pollLearn() { return m_learning ? m_learning->lastTouchedControl(1) : nullptr; }

void DeviceIOManagerModel::stopLearn()
{
    if (!m_learning) return;
    m_learning->setInputBlocked(false);
    m_learning = nullptr;
}

void DeviceIOManagerModel::onDeviceRemoved(DeviceIOBase* device)
{
    if (device == m_learning) {
        // Dereferences the device, so the manager must send this call while the object still
        // exists.
        device->setInputBlocked(false);
        m_learning = nullptr;
    }
    if (device == m_current) m_current = nullptr;
}

Hcy::GP::String DeviceIOManagerModel::portText(const DeviceIOBase& device, bool output)
{
    const DeviceIOPortSet& ports = device.portSet();
    if (output && !ports.outputSupported) return u"n/a";
    // Without separate outputs, both name and presence come from the input: an absent "Pad" reads
    // "n/a: Pad" on both sides.
    const bool ownOutput = output && ports.separateOutputs;
    const Hcy::GP::String& name = ownOutput ? device.outPortName() : device.inPortName();
    if (name.empty()) return u"n/a";
    const bool present = ownOutput ? device.outPort() != nullptr : device.inPort() != nullptr;
    if (present) return name;
    return Hcy::GP::String(u"n/a: ") + name;
}

Hcy::GP::String DeviceIOManagerModel::deviceLabel(const DeviceIOBase& device)
{
    // The "n/a: " prefix counts towards the width, so an absent port with an 18-character name (23
    // in all) keeps only 15 characters of it.
    const Hcy::GP::String in = shorten(portText(device, false));
    const Hcy::GP::String out = shorten(portText(device, true));
    if (!device.comment().empty())
        return device.comment() + u" - " + device.typeName() + u" (" + in + u", " + out + u")";
    return device.typeName() + u" (" + in + u", " + out + u")";
}

Hcy::GP::String DeviceIOManagerModel::shorten(Hcy::GP::String text, size_t width)
{
    while (!text.empty() && std::iswspace(wint_t(text.back()))) text.pop_back();
    // Tested after trimming, so trailing blanks alone never cause a cut. The lower bound on
    // `width` keeps the unsigned subtraction from wrapping.
    if (text.size() > width && width >= 2) {
        text.resize(width - 2);
        text += u"...";
    }
    return text;
}
