/*
 * Loads the factory property maps of known audio interfaces from a signed XML file. Both
 * constructors end in load, which verifies the bytes, parses them and passes each entry with a
 * known id through readDevice to the property and routing readers. These fill one PropertyMap per
 * device, while driver names go to the process-wide id mediator. The channel tables have to be
 * filled before any entry is read, since the routing readers take slot numbers and list lengths
 * from them.
 */
#include "Base/Audio/Devices/AudioPropertyStorage.h"

#include "Base/Audio/Devices/AudioDeviceNames.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/SignedFile.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Resources.h"
#include "libs/xml/XmlDocument.h"

#include <climits>
#include <vector>

namespace Audio::DeviceControlling {

namespace {

const char16_t* const kUnreadableMessage =
    u"Could not read the default settings file for audio auto configuration. Please rerun the installer!";

// Calls `visit` for every child element of `parent`, in document order.
template <class Visit>
void forEachChild(XmlNodeRef parent, Visit&& visit)
{
    // The first call moves the reference down to the first child, hence the do loop. The visitors
    // in use here take their node by value, so descending inside one leaves this walk where it
    // was.
    XmlNodeRef child = parent;
    if (!child.firstChildElement()) return;
    do visit(child);
    while (child.nextElement());
}

// Moves only its own copy of the reference.
bool hasChildElement(XmlNodeRef node) { return node.firstChildElement(); }

} // namespace

std::string audioAutoConfigPublicKey()
{
    const Hcy::GP::ResourceBytes bytes = Hcy::GP::findResource("PEM", "audioautoconfig");
    if (!bytes) return {};
    // The length is passed explicitly, so the resource needs no terminating zero; the string
    // supplies the one that c_str() hands to the signature check.
    return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
}

AudioPropertyStorage::AudioPropertyStorage()
{
    Hcy::GP::FileName folder;
    if (SorvanePaths* paths = SorvanePaths::instance()) folder = paths->path(SorvanePaths::AudioAutoConfig);
    load(folder, audioAutoConfigPublicKey());
}

AudioPropertyStorage::AudioPropertyStorage(const Hcy::GP::FileName& folder, const std::string& publicKeyPem)
{
    load(folder, publicKeyPem);
}

AudioPropertyStorage::~AudioPropertyStorage() = default;

void AudioPropertyStorage::load(const Hcy::GP::FileName& folder, const std::string& publicKeyPem)
{
    Hcy::GP::String directory = folder.fullPath();
    if (!directory.empty() && directory.back() != u'/') directory += u'/';
    const Hcy::GP::String file = directory + kFileName;
    const Hcy::GP::String signature = directory + kSignatureName;

    // One read: the bytes whose signature holds are the bytes parsed, so the
    // file cannot be swapped between the check and the parse.
    std::vector<uint8_t> contents;
    // An empty folder path or key counts as unreadable before any file is touched, and the user
    // sees the same message as for a failed signature.
    if (directory.empty() || publicKeyPem.empty() ||
        !readSignedFile(file, publicKeyPem.c_str(), signature, contents)) {
        showMessageDialogDefault(kUnreadableMessage);
        return;
    }

    XmlDocument document;
    // From here on failures are silent: verified bytes that do not parse, or a root without child
    // elements, leave the device map and the channel tables empty.
    if (!document.parseBuffer(contents.data(), contents.size(), XmlLimits::document())) return;
    XmlNodeRef root;
    if (!document.childElement(root, -1) || !hasChildElement(root)) return;

    fillChannelTables();
    const AudioDeviceNames& names = getAudioDeviceTypeNames();
    forEachChild(root, [&](XmlNodeRef entry) {
        const Hcy::GP::String id = entry.attribute(u"id");
        // An entry whose id is not a display name is skipped whole, so its driver mapping does not
        // reach the mediator either.
        if (id.empty() || !names.contains(id)) return;
        readDevice(entry, Hcy::GP::toNarrowString(id));
    });
}

void AudioPropertyStorage::fillChannelTables()
{
    m_externalOutputs = {{"out_a_left", 0},       {"out_a_right", 1},      {"out_b_left", 2},
                         {"out_b_right", 3},      {"out_c_left", 4},       {"out_c_right", 5},
                         {"out_d_left", 6},       {"out_d_right", 7},      {"out_preview_left", 8},
                         {"out_preview_right", 9}, {"out_send_left", 10},  {"out_send_right", 11}};
    m_internalOutputs = {{"out_master_left", 0},  {"out_master_right", 1}, {"out_monitor_left", 2},
                         {"out_monitor_right", 3}, {"out_record_left", 4}, {"out_record_right", 5}};
    m_inputs = {{"in_a_left", 0},       {"in_a_right", 1},    {"in_b_left", 2},
                {"in_b_right", 3},      {"in_c_left", 4},     {"in_c_right", 5},
                {"in_d_left", 6},       {"in_d_right", 7},    {"in_send_left", 8},
                {"in_send_right", 9},   {"in_microphone_left", 10}, {"in_microphone_right", 11}};
}

void AudioPropertyStorage::readDevice(XmlNodeRef entry, const std::string& id)
{
    if (!hasChildElement(entry)) return;
    // A later entry with the same id replaces the earlier map as a whole.
    auto map = std::make_shared<PropertyMap>();
    // The map is stored before it is filled; both pointers share one object, so what the readers
    // add below shows up in m_devices.
    m_devices[id] = map;
    forEachChild(entry, [&](XmlNodeRef element) {
        if (element.isNamed("drivermapping")) {
            getAudioDeviceIDMediator().addMapping(Hcy::GP::wideFromNarrow(id), element.attribute(u"win"));
        } else if (element.isNamed("properties")) {
            readProperties(element, *map);
        } else if (element.isNamed("routing")) {
            readRouting(element, *map);
        }
    });
}

void AudioPropertyStorage::readProperties(XmlNodeRef element, PropertyMap& map)
{
    forEachChild(element, [&](XmlNodeRef property) {
        if (!property.isNamed("property")) return;
        const Hcy::GP::String name = property.attribute(u"name");
        const Hcy::GP::String type = property.attribute(u"type");
        const XmlValue value(property.attribute(u"value"));
        // A property without a name, type or value is dropped, and so is one whose type matches
        // none of the three below.
        if (name.empty() || type.empty() || value.empty()) return;
        const std::string key = Hcy::GP::toUtf8(name);
        if (type == u"bool") map.set(key, PropertyValue(std::any(value == u"true")));
        else if (type == u"int") map.set(key, PropertyValue(std::any(value.toInt())));
        else if (type == u"string") map.set(key, PropertyValue(std::any(Hcy::GP::String(value))));
    });
}

void AudioPropertyStorage::readRouting(XmlNodeRef element, PropertyMap& map)
{
    // Outputs have one more level than inputs: output holds external and internal lists, while
    // input is itself the channel list.
    forEachChild(element, [&](XmlNodeRef direction) {
        if (direction.isNamed("output")) {
            forEachChild(direction, [&](XmlNodeRef list) {
                if (list.isNamed("external")) readChannelList(list, m_externalOutputs, "OutExternalRouting", map);
                else if (list.isNamed("internal"))
                    readChannelList(list, m_internalOutputs, "OutInternalRouting", map);
            });
        } else if (direction.isNamed("input")) {
            readChannelList(direction, m_inputs, "InRouting", map);
        }
    });
}

void AudioPropertyStorage::readChannelList(XmlNodeRef element, const ChannelTable& table, const char* property,
                                           PropertyMap& map)
{
    // One entry per table slot. The tables number their slots from 0 without gaps, so the index
    // below stays in range. In the external list, a channel with sorvane out_b_left and device 4
    // gives slots[2] = 4; a repeated name overwrites, and slots not named stay -1.
    std::vector<int32_t> slots(table.size(), -1);
    forEachChild(element, [&](XmlNodeRef channel) {
        if (!channel.isNamed("channel")) return;
        auto slot = table.find(Hcy::GP::toUtf8(channel.attribute(u"sorvane")));
        if (slot == table.end()) return;
        const uint32_t device = XmlValue(channel.attribute(u"device")).toUnsigned();
        // A channel number no routing can hold would turn negative (and so
        // mean "unused") or index past every device: the slot stays unused.
        if (device > uint32_t(INT32_MAX)) return;
        slots[size_t(slot->second)] = int32_t(device);
    });
    // Set even when no channel matched, so a list element present in the file yields a full-length
    // vector of -1.
    map.set(property, PropertyValue(std::any(slots)));
}

std::shared_ptr<const PropertyMap> AudioPropertyStorage::getDefaults(const std::string& deviceId) const
{
    auto it = m_devices.find(deviceId);
    if (it != m_devices.end()) return it->second;
    writeLog(kLogInfo, "Missing default properties for audio device " + deviceId);
    return nullptr;
}

} // namespace Audio::DeviceControlling
