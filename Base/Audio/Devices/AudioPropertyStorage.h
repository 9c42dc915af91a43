#pragma once
// The factory defaults of the audio interfaces the program knows by name,
// read once at start-up from the signed file "audioautoconfig.xml" (its
// signature in "audioautoconfig.shash", both in the "AutoConfig" folder of
// the factory settings): per device a property map with its audio
// properties ("SampleRate", "ProcessorBufferSize", "ExternalMixer", ...),
// its routing ("OutExternalRouting" 12, "OutInternalRouting" 6 and
// "InRouting" 12 device channels, -1 for an unused slot) and, through its
// "drivermapping", the name the audio driver gives it (handed to the device
// id mediator).
//
// The file is read once: its signature is checked over the bytes read and
// exactly those bytes are parsed. A file whose signature does not hold tells
// the user and leaves the storage empty. The verification key is the
// program's own (the resource "PEM"/"audioautoconfig"; scripts/
// sign-audioautoconfig signs the shipped file with its private half).
//
// Built and read on the GUI thread; never changed after construction, so
// concurrent readers are safe.

#include "Base/Audio/Devices/GenericPropertyMap.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Hcy::GP {
class FileName;
}
class XmlNodeRef;

namespace Audio::DeviceControlling {

class AudioPropertyStorage {
public:
    using ChannelTable = std::map<std::string, int32_t>;

    static constexpr const char16_t* kFileName = u"audioautoconfig.xml";
    static constexpr const char16_t* kSignatureName = u"audioautoconfig.shash";

    // Reads the files of the "AutoConfig" folder (SorvanePaths entry 10)
    // with the program's key.
    AudioPropertyStorage();
    // Reads the files of the given folder, checked with the given PEM key.
    AudioPropertyStorage(const Hcy::GP::FileName& folder, const std::string& publicKeyPem);
    virtual ~AudioPropertyStorage();
    AudioPropertyStorage(const AudioPropertyStorage&) = delete;
    AudioPropertyStorage& operator=(const AudioPropertyStorage&) = delete;

    // The device's map; when it has none, logs "Missing default properties
    // for audio device %1%" and answers an empty pointer.
    std::shared_ptr<const PropertyMap> getDefaults(const std::string& deviceId) const;
    size_t deviceCount() const { return m_devices.size(); }

    // The channel names of the three routings with their slots (filled
    // while the file is parsed).
    const ChannelTable& externalOutputs() const { return m_externalOutputs; }
    const ChannelTable& internalOutputs() const { return m_internalOutputs; }
    const ChannelTable& inputs() const { return m_inputs; }

private:
    void load(const Hcy::GP::FileName& folder, const std::string& publicKeyPem);
    void fillChannelTables();
    void readDevice(XmlNodeRef entry, const std::string& id);
    void readProperties(XmlNodeRef element, PropertyMap& map);
    void readRouting(XmlNodeRef element, PropertyMap& map);
    void readChannelList(XmlNodeRef element, const ChannelTable& table, const char* property, PropertyMap& map);

    std::map<std::string, std::shared_ptr<PropertyMap>> m_devices;
    ChannelTable m_externalOutputs;
    ChannelTable m_internalOutputs;
    ChannelTable m_inputs;
};

// The PEM text of the program's verification key; empty when the resource
// is missing.
std::string audioAutoConfigPublicKey();

} // namespace Audio::DeviceControlling
