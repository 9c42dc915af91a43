#pragma once
// The ASIO driver. ASIO drivers are in-process servers of Windows machines;
// on Linux this driver talks to an AsioSystem of our own (below), written
// from what the driver needs: the list of installed drivers with their
// class ids and server files, creating a driver object, and the driver
// object's operations and callbacks. No system is installed in the
// program, so the driver lists nothing there; tests drive it with an
// in-process system of their own.
//
// Each installed driver is one ASIODevice. A device opens its driver,
// creates the driver's double buffers for the enabled channels, converts
// between the driver's sample format and the library's float blocks, and
// hands every buffer half to the engine. The driver's callbacks carry no
// user pointer: a process-wide table of 16 open devices and 16 callback
// records, one per table entry, lets each callback find its device, so at
// most 16 devices are open at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "libs/qsa/BaseDriver.h"
#include "libs/qsa/SampleConverter.h"
#include "libs/uia/AsyncEvent.h"

namespace Hcy::QSA {

struct AsioClsid {
    uint8_t bytes[16] = {};
    friend bool operator==(const AsioClsid& a, const AsioClsid& b);
};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in either case; false (and all
// zero) when the text is not one.
bool parseAsioClsid(const std::string& text, AsioClsid& clsid);

// Status of the driver object's operations: 0 success, anything else a
// failure code.
inline constexpr int32_t kAsioOk = 0;

enum class AsioSampleType {
    Int16,
    Int24Packed,
    Int32,
    Float32,
    Float64,
    // 32-bit containers holding fewer significant bits, aligned low.
    Int32Holding16,
    Int32Holding18,
    Int32Holding20,
    Int32Holding24,
    Dsd,
};

struct AsioChannelInfo {
    int32_t channel = 0;
    bool isInput = false;
    bool isActive = false;
    int32_t group = 0;
    AsioSampleType type = AsioSampleType::Int32;
    bool bigEndian = false;
    std::string name;
};

struct AsioClockSource {
    int32_t index = 0;
    bool isCurrentSource = false;
    std::string name;
};

struct AsioBufferInfo {
    bool isInput = false;
    int32_t channel = 0;
    void* buffers[2] = {nullptr, nullptr};
};

struct AsioTimeInfo {
    static constexpr uint32_t kSystemTimeValid = 1;
    static constexpr uint32_t kSamplePositionValid = 2;
    static constexpr uint32_t kSampleRateValid = 4;
    int64_t samplePosition = 0;
    uint64_t systemTime = 0;
    double sampleRate = 0;
    uint32_t flags = 0;
};

// The functions the driver calls back, on its own thread.
struct AsioCallbacks {
    void (*bufferSwitch)(int32_t half, bool direct);
    void (*sampleRateDidChange)(double rate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* option);
    AsioTimeInfo* (*bufferSwitchTimeInfo)(AsioTimeInfo* info, int32_t half, bool direct);
};

// Selectors of asioMessage.
enum AsioMessage : int32_t {
    AsioSelectorSupported = 1,
    AsioEngineVersion = 2,
    AsioResetRequest = 3,
    AsioBufferSizeChange = 4,
    AsioResyncRequest = 5,
    AsioLatenciesChanged = 6,
    AsioSupportsTimeInfo = 7,
    AsioSupportsTimeCode = 8,
    AsioSupportsInputMonitor = 10,
    AsioOverload = 15,
};

// A driver object.
class AsioDriverObject {
public:
    virtual ~AsioDriverObject() = default;
    // True when the driver is ready.
    virtual bool init(void* window) = 0;
    virtual int32_t start() = 0;
    virtual int32_t stop() = 0;
    virtual int32_t getChannels(int32_t& inputs, int32_t& outputs) = 0;
    virtual int32_t getLatencies(int32_t& input, int32_t& output) = 0;
    virtual int32_t getBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred, int32_t& granularity) = 0;
    virtual int32_t canSampleRate(double rate) = 0;
    virtual int32_t getSampleRate(double& rate) = 0;
    virtual int32_t setSampleRate(double rate) = 0;
    // count: in, the room of sources; out, the sources written.
    virtual int32_t getClockSources(AsioClockSource* sources, int32_t& count) = 0;
    virtual int32_t setClockSource(int32_t index) = 0;
    virtual int32_t getSamplePosition(int64_t& position, uint64_t& systemTime) = 0;
    // info.channel and info.isInput say which channel.
    virtual int32_t getChannelInfo(AsioChannelInfo& info) = 0;
    // Fills both buffers of every info.
    virtual int32_t createBuffers(AsioBufferInfo* infos, int32_t count, int32_t frames, const AsioCallbacks* callbacks) = 0;
    virtual int32_t disposeBuffers() = 0;
    // Returns when the panel is closed.
    virtual int32_t controlPanel() = 0;
    virtual int32_t outputReady() = 0;
};

// Where the installed drivers are registered, and how their objects are made.
class AsioSystem {
public:
    virtual ~AsioSystem() = default;
    // The registered drivers' keys, in index order.
    virtual std::vector<std::string> driverKeys() = 0;
    // A text value ("clsid", "description") of a driver key.
    virtual bool readDriverValue(const std::string& key, const std::string& name, std::string& value) = 0;
    // The keys of the registered classes.
    virtual std::vector<std::string> classKeys() = 0;
    // The server file of a class key; false when the key cannot be read.
    virtual bool readServerPath(const std::string& classKey, std::string& path) = 0;
    virtual bool fileExists(const std::string& path) = 0;
    // kAsioOk and the object, or a failure code.
    virtual int32_t createDriver(const AsioClsid& clsid, std::unique_ptr<AsioDriverObject>& driver) = 0;
    // The per-thread services the objects need, entered while drivers exist.
    virtual void enterServices() {}
    virtual void leaveServices() {}
};

struct AsioDriverEntry {
    int32_t index = 0;
    AsioClsid clsid;
    std::string name; // at most 127 characters
    std::unique_ptr<AsioDriverObject> driver;
};

// The installed drivers, read once.
class AsioDriverList {
public:
    static constexpr int32_t kMissingArgument = -5001;
    static constexpr int32_t kAlreadyOpen = -5002;
    static constexpr int32_t kNoSuchEntry = -5003;

    // Reads the registered drivers: each key with a "clsid" whose class is
    // registered with an existing server file; named by "description", or
    // by the key when that is missing.
    explicit AsioDriverList(AsioSystem* system);
    // Releases every open driver object.
    ~AsioDriverList();

    size_t count() const { return m_entries.size(); }
    const AsioDriverEntry* entry(int32_t index) const;
    int32_t openDriver(int32_t index, AsioDriverObject** driver);
    void closeDriver(int32_t index);
    // The name whole when it is shorter than size, else its first size - 4
    // characters followed by "...".
    int32_t getDriverName(int32_t index, std::string& name, size_t size) const;

private:
    bool findServerPath(const std::string& clsidText);
    void readEntry(const std::string& key, int32_t index);

    AsioSystem* m_system;
    std::vector<std::unique_ptr<AsioDriverEntry>> m_entries;
};

class ASIODevice : public AudioDeviceOS<int>, public Hcy::UIA::AsyncEventTarget<> {
public:
    static constexpr int32_t kMaxOpenDevices = 16;
    static constexpr uint32_t kMaxClockSources = 32;
    // Commands posted to the GUI thread by the driver's messages.
    static constexpr int32_t kCommandBlockSizeChanged = 10997;
    static constexpr int32_t kCommandLatenciesChanged = 10998;
    static constexpr int32_t kCommandReset = 10999;

    ASIODevice(BaseDriver* driver, AsioDriverList* list, int32_t index);
    ~ASIODevice() override;

    Hcy::GP::String getName() override;
    bool open() override;
    void close() override;
    bool start() override;
    void stop() override;
    bool isOpen() override { return m_driver != nullptr; }
    bool isRunning() override { return m_running.load(std::memory_order_acquire); }
    // At most 512.
    bool getOutputChannelCount(uint32_t& count) override;
    bool getInputChannelCount(uint32_t& count) override;
    // A running device stops, changes the channel and starts again.
    bool setOutputChannelEnabled(uint32_t channel, bool enabled) override;
    bool setInputChannelEnabled(uint32_t channel, bool enabled) override;
    bool getOutputChannelName(uint32_t channel, Hcy::GP::String& text) override;
    bool getInputChannelName(uint32_t channel, Hcy::GP::String& text) override;
    bool getSupportedSampleRates(std::vector<uint32_t>& rates) override;
    bool getSampleRate(uint32_t& rate) override;
    bool setSampleRate(uint32_t rate) override;
    bool getClockSourceNames(std::vector<std::string>& names) override;
    bool getClockSource(int32_t& index) override;
    bool setClockSource(int32_t index) override;
    bool hasMultipleClockSources() override;
    // The buffers' size while they exist, else the driver's preferred size.
    bool getBlockSize(uint32_t& frames) override;
    // The size is the driver's (its control panel changes it).
    bool setBlockSize(uint32_t& frames) override;
    bool isBlockSizeAdjustable() override { return false; }
    bool getBlockSizeRange(uint32_t& a, uint32_t& b) override;
    // The driver's input latency; its output latency less one block.
    bool getLatencies(uint32_t& inputFrames, uint32_t& outputFrames) override;
    bool hasControlPanel() override { return true; }
    // Runs the driver's panel, then opens the device afresh (keeping it
    // running when it ran); a rate changed there is reported.
    bool showControlPanel(void* parentWindow) override;
    bool matches(const int& key) const override { return key == m_index; }
    // The commands posted by driver messages. GUI thread.
    bool handleEvent(int32_t type, void* event) override;

    // ---- the driver's callbacks (its thread) ----------------------------------------------
    void onBufferSwitch(int32_t half, bool direct);
    void onBufferSwitchTimeInfo(const AsioTimeInfo& time, int32_t half, bool direct);
    void onSampleRateDidChange(double rate);
    int32_t onAsioMessage(int32_t selector, int32_t value);

    int32_t callbackSlot() const { return m_callbackSlot; }
    const std::vector<AsioBufferInfo>& bufferInfos() const { return m_infos; }
    int32_t driverIndex() const { return m_index; }
    // The device holding a table entry, or null.
    static ASIODevice* deviceInSlot(int32_t slot);
    static const AsioCallbacks& callbacksOfSlot(int32_t slot);

private:
    bool claimCallbackSlot();
    void releaseCallbackSlot();
    bool createBuffers(uint32_t frames);
    void disposeBuffers();
    // The bytes per sample and conversion of a channel's type; false when
    // the channel cannot be described or its type is not supported.
    bool channelConversion(int32_t channel, bool input, uint32_t& bytes, SampleConverter::Function& convert);
    void clearOutputBuffers();
    bool setChannelEnabledRestarting(uint32_t channel, bool enabled, bool output);
    void restart();
    bool channelCount(bool input, uint32_t& count);
    bool channelName(uint32_t channel, bool input, Hcy::GP::String& text);

    SampleConverter::Function m_inputConvert = nullptr;
    SampleConverter::Function m_outputConvert = nullptr;
    AsioDriverObject* m_driver = nullptr;
    int32_t m_index;
    AsioDriverList* m_list;
    std::atomic<bool> m_running{false};
    std::vector<AsioBufferInfo> m_infos;
    int32_t m_callbackSlot = -1;
    Hcy::GP::CriticalSection m_section;
    std::atomic<bool> m_buffersActive{false};
    std::atomic<bool> m_inControlPanel{false};
    uint32_t m_bufferFrames = 0;
    uint32_t m_outputSampleBytes = 0;
};

class ASIODriver : public AudioDriver<int> {
public:
    // The driver that talks to DirectSound through ASIO is left out: the
    // library has DirectSound's own driver.
    static constexpr const char* kExcludedDriver = "ASIO DirectX Full Duplex Driver";

    // Without a system the driver lists nothing.
    ASIODriver(AudioEngine* owner, std::unique_ptr<AsioSystem> system);
    ~ASIODriver() override;

    // The text of "ASIO" in the base library's catalogue "lib".
    Hcy::GP::String getName() const override;
    // One device per installed driver. True.
    bool initialize() override;
    AsioDriverList& driverList() { return *m_list; }

private:
    std::unique_ptr<AsioSystem> m_system;
    std::unique_ptr<AsioDriverList> m_list;
};

} // namespace Hcy::QSA
