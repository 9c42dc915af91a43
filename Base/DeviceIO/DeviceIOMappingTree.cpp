// The controller-mapping tree of the device-I/O manager: every device's
// type name and device data, for the settings, controller-settings files
// and clones.
#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/Analysis/DualLock.h"
#include "Base/Controls/ChunkBounds.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/Utils/Log.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/Storage.h"
#include "libs/xml/XmlDocument.h"

#include <algorithm>

namespace {

constexpr int32_t kTree = Hcy::GP::makeChunkId("DIOM");
constexpr int32_t kInfo = Hcy::GP::makeChunkId("DIOI");
constexpr int32_t kDevices = Hcy::GP::makeChunkId("DEVS");
constexpr int32_t kDevice = Hcy::GP::makeChunkId("DEVI");

// A string inside [position, end): its count checked before any unit is read.
bool readBoundedString(Hcy::GP::Stream& stream, int64_t end, Hcy::GP::String& out)
{
    // The count is in 16-bit units, so the bytes needed are twice that, worked out in 64 bits so
    // that a huge count cannot wrap. With 10 bytes left after the count, 5 units pass and 6 are
    // refused. A refused count leaves out as it was.
    if (end - stream.position() < 4) return false;
    const int32_t units = stream.readInt32();
    if (units < 0 || 2 * int64_t(units) > end - stream.position()) return false;
    out.clear();
    out.reserve(size_t(units));
    for (int32_t i = 0; i < units; ++i) out.push_back(char16_t(uint16_t(stream.readInt16())));
    return stream.storage()->isGood();
}

void seekTo(Hcy::GP::Stream& stream, int64_t at) { stream.storage()->seek64(at, Hcy::GP::SeekFromStart); }

// Whether the bytes from `at` begin a tree of a newer format: "DIOM", its
// size, "DIOI", its size and a version above ours. The sizes are not
// judged: a newer version's tree is that version's to lay out.
bool newerTreeAt(Hcy::GP::Stream& stream, int64_t at, int64_t end)
{
    Hcy::GP::IStorage* storage = stream.storage();
    // Five 32-bit words are read below, hence 20 bytes. The stream stays where the last read left
    // it, as the caller gives up after this.
    if (!storage->isGood() || end - at < 20) return false;
    seekTo(stream, at);
    const int32_t tree = stream.readInt32();
    stream.readInt32();
    const int32_t info = stream.readInt32();
    const int32_t infoSize = stream.readInt32();
    const int32_t version = stream.readInt32();
    return storage->isGood() && tree == kTree && info == kInfo && infoSize >= 4 &&
           version > DeviceIOManager::kMappingFormatVersion;
}

} // namespace

// Writes DIOM holding DIOI (the version) and then DEVS (a count and one DEVI per device: type
// name, then the device's own data). readMappingTree relies on DIOI coming first, since it needs
// the version before any device data. Returns false if the given device is not in the list or does
// not match the selection.
bool DeviceIOManager::writeMappingTree(Hcy::GP::Stream& stream, int32_t selection, DeviceIOBase* device)
{
    // The audio thread's mapping refresh skips its turn meanwhile.
    DualLockBothGuard hold(m_lock);
    if (device) {
        if (std::find(m_deviceList.begin(), m_deviceList.end(), device) == m_deviceList.end() ||
            !matchesSelection(device->typeName(), selection))
            return false;
    }
    if (!stream.storage()) return false;
    stream.setByteOrder(Hcy::GP::ByteOrderBigEndian);
    const int64_t tree = stream.beginChunk(kTree);
    const int64_t info = stream.beginChunk(kInfo);
    stream.writeInt32(kMappingFormatVersion);
    stream.endChunk(info);
    const int64_t list = stream.beginChunk(kDevices);
    stream.writeInt32(device ? 1 : countDevices(selection));
    bool whole = true;
    for (DeviceIOBase* each : m_deviceList) {
        if (!matchesSelection(each->typeName(), selection) || (device && each != device)) continue;
        const int64_t entry = stream.beginChunk(kDevice);
        stream.writeString(each->typeName());
        // A device that fails does not end the loop: its chunk is still closed, so the nesting
        // stays intact, and the false result tells the caller to drop the bytes.
        if (!each->writeDeviceData(stream)) whole = false;
        stream.endChunk(entry);
    }
    stream.endChunk(list);
    stream.endChunk(tree);
    return whole && stream.storage()->isGood();
}

// Returns the worst outcome met: 0 for no trouble, 1 when a device could not be made, 2 for an
// unreadable tree, or what a device reports for its own data. Devices made before a failure stay
// in the list; importControllerSettingsFile removes them itself.
int32_t DeviceIOManager::readMappingTree(Hcy::GP::Stream& stream, bool clearFirst, DeviceIOBase* into)
{
    // The list is emptied before the stream is looked at, so an unreadable tree still costs the
    // caller the old devices.
    if (clearFirst) removeAllDevices();
    DualLockBothGuard hold(m_lock);
    m_lastReadNewer = false;
    Hcy::GP::IStorage* storage = stream.storage();
    if (!storage || !storage->isGood()) return 2;
    stream.setByteOrder(Hcy::GP::ByteOrderBigEndian);
    const int64_t dataEnd = Hcy::GP::storageSize64(*storage);
    // Kept because the bounded header reads move the stream, and newerTreeAt has to look at the
    // same bytes again from the beginning.
    const int64_t start = stream.position();
    Hcy::GP::ChunkHeader top, header;
    if (!readBoundedChunkHeader(stream, dataEnd, top) || top.id != kTree ||
        !readBoundedChunkHeader(stream, top.end(), header) || header.id != kInfo || header.size < 4) {
        // A newer layout can fail the size checks above, so the version is looked for once more
        // without them. The result is 2 either way; the flag only tells the two cases apart.
        m_lastReadNewer = newerTreeAt(stream, start, dataEnd);
        return 2;
    }
    const int32_t version = stream.readInt32();
    if (!storage->isGood()) return 2;
    if (version > kMappingFormatVersion) {
        m_lastReadNewer = true;
        return 2;
    }
    // Skips whatever DIOI holds after the version, so a longer info chunk does no harm.
    seekTo(stream, header.end());
    int32_t result = 0;
    // A chunk header takes 8 bytes, so a shorter rest ends the loop without an error. Chunks with
    // other ids are stepped over by the seek at the bottom.
    while (storage->isGood() && stream.position() + 8 <= int64_t(top.end())) {
        if (!readBoundedChunkHeader(stream, top.end(), header)) return 2;
        if (header.id == kDevices && header.size >= 4) {
            // In a chunk of 24 bytes, 20 follow the count: a count of 2 needs at least 16 and
            // passes, 3 would need 24 and is refused.
            const int32_t count = stream.readInt32();
            // Every device takes a chunk header at least: a count the
            // chunk cannot hold is a damaged tree, not a reason to wait.
            if (count < 0 || int64_t(count) * 8 > int64_t(header.end()) - stream.position()) return std::max(result, 2);
            Hcy::GP::ChunkHeader child;
            while (count > 0 && storage->isGood() && stream.position() + 8 <= int64_t(header.end())) {
                if (!readBoundedChunkHeader(stream, header.end(), child)) return std::max(result, 2);
                if (child.id == kDevice) {
                    Hcy::GP::String type;
                    if (!readBoundedString(stream, child.end(), type)) return std::max(result, 2);
                    DeviceIOBase* device = nullptr;
                    if (into) {
                        // An entry of another type is passed over without raising the result, so 0
                        // does not prove that anything was read into the device.
                        if (into->typeName() == type) device = into;
                    } else {
                        device = findOrCreateDevice(type, true, 0);
                        if (!device) result = std::max(result, 1);
                    }
                    if (device) {
                        const int32_t read = device->readDeviceData(version, stream, child.end());
                        // The maximum keeps an earlier problem visible: a 1 followed by a clean 0
                        // stays 1. Even a 2 from one device lets the following ones be read.
                        result = std::max(result, read);
                        writeLog(kLogInfo, u"Controller device \"" + type + u"\" read (" +
                                               Hcy::GP::toWideString(std::to_string(read)) + u"): input port \"" +
                                               device->inPortName() + u"\", output port \"" + device->outPortName() +
                                               u"\", " +
                                               Hcy::GP::toWideString(std::to_string(device->bridge().bindingCount())) +
                                               u" bindings");
                    }
                }
                // Goes by the chunk's end and not by what the device consumed, so one that reads
                // too little or was skipped cannot shift the next entry.
                seekTo(stream, child.end());
            }
        }
        seekTo(stream, header.end());
    }
    if (storage->isGood()) seekTo(stream, top.end());
    return result;
}

bool DeviceIOManager::writeMappingBlob(Hcy::GP::String& out, int32_t selection, DeviceIOBase* device)
{
    Hcy::GP::MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 1024, 1024);
    if (!writeMappingTree(stream, selection, device)) return false;
    // The write position is the tree's length; the allocated memory may be longer. Since encoding
    // comes last, a failed write leaves out untouched.
    encodeBase64(out, stream.memory().data(), int32_t(stream.memory().position()));
    return true;
}

int32_t DeviceIOManager::readMappingBlob(const Hcy::GP::String& text, bool clearFirst, DeviceIOBase* into)
{
    if (clearFirst) removeAllDevices();
    // Reset here as well, because the return for empty bytes below never reaches readMappingTree
    // and would leave the flag of an earlier read standing.
    m_lastReadNewer = false;
    std::vector<uint8_t> bytes;
    XmlValue(text).getBytes(bytes);
    if (bytes.empty()) {
        // Nothing to read; a text that is not Base64 is no mapping either.
        const bool blank = std::all_of(text.begin(), text.end(),
                                       [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; });
        return blank ? 0 : 2;
    }
    Hcy::GP::MemoryStream stream;
    stream.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
    // Passes false because the list was already cleared above if that was asked for.
    return readMappingTree(stream, false, into);
}

// Copies a device by writing its tree and reading it back as a new one. The device must not be
// null, as writeMappingTree would then write every device of the selection.
DeviceIOBase* DeviceIOManager::cloneDevice(DeviceIOBase* device)
{
    Hcy::GP::MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 1024, 1024);
    const size_t before = m_deviceList.size();
    if (!writeMappingTree(stream, 2, device)) return nullptr;
    const uint32_t length = uint32_t(stream.memory().position());
    std::vector<uint8_t> bytes(stream.memory().data(), stream.memory().data() + length);
    Hcy::GP::MemoryStream reader;
    reader.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), length);
    // The list must have grown: a type that could not be made gives only 1, and back() would then
    // name a device that was there before.
    if (readMappingTree(reader, false, nullptr) == 2 || m_deviceList.size() <= before) return nullptr;
    return m_deviceList.back();
}
