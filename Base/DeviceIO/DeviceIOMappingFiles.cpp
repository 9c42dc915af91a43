// Controller-settings files (".qsi": a settings file holding the two
// mapping values) and the mapping texts of older versions.
#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOAutoConfig.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Storage.h"

#include <algorithm>

namespace {

constexpr const char* kKeyboardValue = "DeviceIO.Config.Keyboard";
constexpr const char* kControllerValue = "DeviceIO.Config.Controller";
constexpr const char* kLegacyKeys[] = {"Accessor.Hotkey", "Accessor.Hotkey.Version", "Accessor.Midi",
                                       "Accessor.Midi.Version"};

// The mapping values' categories (keyboard, controllers).
constexpr uint32_t kMappingCategories = (1u << 0) | (1u << 1);

// The tree of one device, or of every device, as bytes.
std::vector<uint8_t> treeBytes(DeviceIOManager& manager, int32_t selection, DeviceIOBase* device, bool& ok)
{
    Hcy::GP::MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 1024, 1024);
    ok = manager.writeMappingTree(stream, selection, device);
    const uint8_t* data = stream.memory().data();
    return ok ? std::vector<uint8_t>(data, data + stream.memory().position()) : std::vector<uint8_t>();
}

int32_t readTreeBytes(DeviceIOManager& manager, std::vector<uint8_t>& bytes, DeviceIOBase* into)
{
    if (bytes.empty()) return 0;
    Hcy::GP::MemoryStream stream;
    stream.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
    return manager.readMappingTree(stream, false, into);
}

} // namespace

bool DeviceIOManager::exportControllerSettingsFile(DeviceIOBase* device, const Hcy::GP::FileName& file)
{
    // Only the two mapping values (and the version keys) go into the file:
    // a store of every key at its default would, imported as settings,
    // reset the importing user's other settings.
    SettingsStore store;
    store.stampVersion();
    const struct {
        int32_t selection;
        const char* key;
    } kValues[] = {{0, kKeyboardValue}, {1, kControllerValue}};
    for (const auto& value : kValues) {
        Hcy::GP::String text;
        // Nothing of the selection to write (no such device, or the given
        // device is of the other selection): the value stays out.
        const bool any = device ? matchesSelection(device->typeName(), value.selection) : countDevices(value.selection) > 0;
        if (any && writeMappingBlob(text, value.selection, device)) {
            if (!store.setValue(value.key, SettingValue(text), true)) return false;
        } else if (any) {
            writeLog(kLogWarning, u"Controller settings not exported: a device could not write its mapping");
            return false;
        } else {
            store.removeEntry(value.key);
        }
    }
    for (const char* key : kLegacyKeys) store.removeEntry(key);
    return store.loadOrSave(file, true, kMappingCategories);
}

DeviceIOBase* DeviceIOManager::importControllerSettingsFile(const Hcy::GP::FileName& file, DeviceIOBase* into)
{
    if (into && std::find(m_deviceList.begin(), m_deviceList.end(), into) == m_deviceList.end()) return nullptr;
    SettingsStore store;
    if (!store.loadOrSave(file, false, ~0u)) {
        writeLog(kLogWarning, u"Controller settings file \"" + file.fullPath() + u"\" could not be read");
        return nullptr;
    }
    // What there was, for an import that fails half-way: the devices the
    // list held, and the mapping of the device read into.
    const size_t before = m_deviceList.size();
    bool saved = true;
    std::vector<uint8_t> intoBefore = into ? treeBytes(*this, 2, into, saved) : std::vector<uint8_t>();
    if (into) into->bridge().clear();
    const auto undo = [&](const char16_t* why) -> DeviceIOBase* {
        while (m_deviceList.size() > before) removeDevice(m_deviceList.back(), true);
        if (into && saved) {
            into->bridge().clear();
            readTreeBytes(*this, intoBefore, into);
            into->clearMappingModified();
        }
        writeLog(kLogWarning, u"Controller settings file \"" + file.fullPath() + u"\" " + why + u": nothing imported");
        return nullptr;
    };
    bool anyValue = false;
    for (const char* key : {kKeyboardValue, kControllerValue}) {
        SettingValue value;
        if (!store.tryGetValue(key, value) || value.text().empty()) continue;
        anyValue = true;
        if (readMappingBlob(value.text(), false, into) == 2) return undo(u"holds a mapping this version cannot read");
    }
    if (!anyValue) {
        // A kind that could not be imported leaves no device behind.
        const int32_t keyboard = importLegacyAccessors(store, 0, false, true, into);
        const int32_t midi = importLegacyAccessors(store, 1, false, true, into);
        const bool present = store.isValid("Accessor.Hotkey.Version") || store.isValid("Accessor.Midi.Version");
        // Nothing in the file for the device read into: its mapping is the
        // one it had, not an empty one.
        if (!present || (keyboard == 2 && midi == 2)) return undo(u"holds no controller mapping");
    }
    if (into) return into;
    return m_deviceList.size() > before ? m_deviceList.back() : nullptr;
}

int32_t DeviceIOManager::importLegacyAccessors(const SettingsStore& store, int32_t kind, bool clearFirst,
                                               bool onlyIfPresent, DeviceIOBase* into)
{
    if (kind != 0 && kind != 1) return 2;
    const char* versionKey = kind == 0 ? "Accessor.Hotkey.Version" : "Accessor.Midi.Version";
    const char* valueKey = kind == 0 ? "Accessor.Hotkey" : "Accessor.Midi";
    if (onlyIfPresent && !store.isValid(versionKey)) return 0;
    if (clearFirst) removeAllDevices();
    SettingValue value;
    int32_t version = -1;
    if (store.tryGetValue(versionKey, value)) version = value.intValue();
    if (version > kLegacyAccessorVersion) {
        writeLog(kLogWarning, std::string_view("Accessor information has unknown version. Therefore it has been ignored"));
        return 2;
    }
    if (!store.tryGetValue(valueKey, value)) return 2;
    // The list's own encoding: cut at ";", each piece unescaped.
    const std::vector<Hcy::GP::String> pieces = SettingValue::splitList(value.text());
    if (pieces.empty()) return 2;
    std::vector<LegacyFields> records(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) readLegacyFields(pieces[i], records[i]);
    if (version == 1) {
        // The first format stored these two controls with another type.
        for (LegacyFields& record : records) {
            auto id = record.find(u"ID");
            if (id != record.end() && (id->second == u"2392" || id->second == u"2393")) record[u"TYPE"] = u"1";
        }
    }
    DeviceIOBase* device = into;
    if (!device) device = findOrCreateDevice(kind == 0 ? kGenericKeyboard : kGenericMidi, false, 0);
    if (!device) return 2;
    const int32_t result = device->importLegacyMapping(records, kind);
    if (result == 2 && !into) removeDevice(device, true);
    return result;
}

void DeviceIOManager::setUpdateFlag(bool on) { m_autoConfig->setEnabled(on, on); }
