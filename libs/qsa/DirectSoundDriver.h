#pragma once
// The DirectSound driver. DirectSound exists only on Windows; on Linux this
// driver talks to a DirectSoundSystem of our own (below), an interface
// written from what the driver needs of DirectSound: enumerating render and
// capture devices, a device's interface path and capabilities, and looping
// buffers of two halves that signal a descriptor as their position passes
// each half. No system is installed in the program, so the driver lists
// nothing there; tests drive it with an in-process system of their own.
//
// The driver groups the devices of one piece of hardware (equal interface
// keys, compared without regard to case) into an aggregated device, keeps
// the list current with a delayed rescan after device arrivals, and makes
// render devices (a looping 16-bit buffer of two blocks) and capture
// devices (the same for recording). Each device has its own thread, at
// time-critical priority, that hands the half just played or recorded to
// fillHalf, which exchanges one block with the engine.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/ab/AudioBlock.h"
#include "libs/qsa/BaseDriver.h"
#include "libs/qsa/DelayedRescan.h"
#include "libs/qsa/EndpointGroups.h"
#include "libs/qsa/SampleConverter.h"

namespace Hcy::QSA {

struct DirectSoundGuid {
    uint8_t bytes[16] = {};
    friend bool operator==(const DirectSoundGuid& a, const DirectSoundGuid& b)
    {
        return std::memcmp(a.bytes, b.bytes, 16) == 0;
    }
};

// 16-bit PCM as the buffers hold it.
struct DirectSoundFormat {
    uint32_t channels = 2;
    uint32_t sampleRate = 44100;
    uint32_t bitsPerSample = 16;
    uint32_t blockAlign() const { return channels * bitsPerSample / 8; }
    uint32_t bytesPerSecond() const { return blockAlign() * sampleRate; }
};

// A looping buffer. The notifications write to the descriptors given when
// the play (or record) position passes their offsets.
class DirectSoundBuffer {
public:
    struct Notification {
        uint32_t offset;
        int descriptor;
    };
    virtual ~DirectSoundBuffer() = default;
    virtual bool setNotifications(const std::vector<Notification>& notifications) = 0;
    // Playback or capture, looping.
    virtual bool start() = 0;
    virtual void stop() = 0;
    // The bytes at offset..offset+length as one or two regions (the second
    // one where the range wraps); false when the buffer cannot be locked.
    virtual bool lock(uint32_t offset, uint32_t length, void*& first, uint32_t& firstLength, void*& second,
                      uint32_t& secondLength) = 0;
    virtual void unlock(void* first, uint32_t firstLength, void* second, uint32_t secondLength) = 0;
};

// An opened device.
class DirectSoundObject {
public:
    struct RenderCaps {
        bool emulatedDriver = false;
        uint32_t maxHardware3DStreamingBuffers = 0;
    };
    virtual ~DirectSoundObject() = default;
    virtual bool renderCaps(RenderCaps& caps) = 0;
    virtual bool captureChannels(uint32_t& channels) = 0;
    // Render: the priority level on the program's main window.
    virtual bool setPriorityLevel() = 0;
    virtual std::unique_ptr<DirectSoundBuffer> createBuffer(const DirectSoundFormat& format, uint32_t bytes) = 0;
};

class DirectSoundSystem {
public:
    struct DeviceInfo {
        std::optional<DirectSoundGuid> guid; // none: the primary device
        Hcy::GP::String description;
    };
    virtual ~DirectSoundSystem() = default;
    virtual std::vector<DeviceInfo> enumerate(bool capture) = 0;
    // The device's interface path, from the private property of the device
    // description; false when it cannot be read.
    virtual bool interfacePath(const DirectSoundGuid& guid, std::string& path) = 0;
    virtual std::unique_ptr<DirectSoundObject> create(const DirectSoundGuid& guid, bool capture) = 0;
};

// The grouping key from an interface path: a path beginning "\\?\" as it
// is, any other cut before its first backslash at index 4 or later; none
// for a path without such a backslash.
std::optional<std::string> directSoundInterfaceKey(const std::string& path);

class DirectSoundDriver;

class DirectSoundBaseDevice : public AudioDeviceOS<DirectSoundGuid> {
public:
    DirectSoundBaseDevice(DirectSoundDriver* driver, Hcy::GP::String name, DirectSoundGuid guid, bool capture);
    ~DirectSoundBaseDevice() override;

    Hcy::GP::String getName() override { return m_name; }
    // Events and the DirectSound object.
    bool open() override;
    void close() override;
    bool start() override;
    void stop() override;
    bool isOpen() override { return m_object != nullptr; }
    bool isRunning() override { return m_running.load(std::memory_order_acquire); }
    bool getOutputChannelCount(uint32_t& count) override;
    bool getInputChannelCount(uint32_t& count) override;
    // The ten rates of the library's table, unprobed.
    bool getSupportedSampleRates(std::vector<uint32_t>& rates) override;
    bool getSampleRate(uint32_t& rate) override;
    // Any rate, open and stopped.
    bool setSampleRate(uint32_t rate) override;
    bool getBlockSize(uint32_t& frames) override;
    // Open and stopped: stored; otherwise 0 is written back and false.
    bool setBlockSize(uint32_t& frames) override;
    bool isBlockSizeAdjustable() override { return true; }
    // True, leaving the caller's bounds.
    bool getBlockSizeRange(uint32_t& a, uint32_t& b) override;
    bool getLatencies(uint32_t& inputFrames, uint32_t& outputFrames) override;
    bool matches(const DirectSoundGuid& key) const override { return key == m_guid; }

    // Render: produce one block into the half; capture: deliver the half as
    // one block. Device thread, marked as the audio thread.
    virtual void fillHalf(uint32_t offset, uint32_t length) = 0;
    const DirectSoundGuid& guid() const { return m_guid; }

    bool isCapture() const { return m_capture; }
    uint32_t channels() const { return m_channels; }
    uint32_t halfSize() const { return m_halfSize; }
    uint64_t halvesFilled() const { return m_halves.load(std::memory_order_relaxed); }

protected:
    DirectSoundSystem* system() const;
    // The output (render) or input (capture) block's length at the rate.
    uint64_t blockMicroseconds(uint32_t frames) const;
    // Raises (+1) or lowers (-1) the busy counts of the block's channels;
    // lowering also marks their peaks stale.
    static void markBusy(Hcy::AB::AudioBlock& block, uint32_t channels, int delta);

    std::unique_ptr<DirectSoundObject> m_object;
    std::unique_ptr<DirectSoundBuffer> m_buffer;
    uint32_t m_channels = 0;
    std::atomic<uint64_t> m_halves{0};

private:
    class DeviceThread;
    friend class DeviceThread;

    void closeEvents();
    // The device thread's loop: until the stop event (or a failed wait).
    void serveHalves();

    DirectSoundDriver* m_dsDriver;
    uint32_t m_sampleRate = 44100;
    uint32_t m_blockSize = 1024;
    DirectSoundGuid m_guid;
    bool m_capture;
    // Auto-reset events as event descriptors: stop, first half, second half.
    int m_events[3] = {-1, -1, -1};
    uint32_t m_halfSize = 0;
    Hcy::GP::String m_name;
    std::atomic<bool> m_running{false};
    std::unique_ptr<DeviceThread> m_thread;
};

class DirectSoundRenderDevice : public DirectSoundBaseDevice {
public:
    // Probes the device once: four channels for a hardware driver with at
    // least four 3D streaming buffers, else two.
    DirectSoundRenderDevice(DirectSoundDriver* driver, Hcy::GP::String name, DirectSoundGuid guid);
    // The thread ends while fillHalf is still this class's.
    ~DirectSoundRenderDevice() override { stop(); }
    // Each sample x 32767, truncated toward zero.
    void fillHalf(uint32_t offset, uint32_t length) override;

private:
    SampleConverter m_renderConverter;
};

class DirectSoundCaptureDevice : public DirectSoundBaseDevice {
public:
    // Probes the device once for its channel count (0 when it cannot say).
    DirectSoundCaptureDevice(DirectSoundDriver* driver, Hcy::GP::String name, DirectSoundGuid guid);
    ~DirectSoundCaptureDevice() override { stop(); }
    // Each sample x 1/32767.
    void fillHalf(uint32_t offset, uint32_t length) override;
};

class DirectSoundDriver : public AudioDriver<DirectSoundGuid>, public DelayedRescan {
public:
    // Without a system the driver lists nothing.
    DirectSoundDriver(AudioEngine* owner, std::unique_ptr<DirectSoundSystem> system);
    ~DirectSoundDriver() override;

    // The text of "DirectSound" in the base library's catalogue "lib".
    Hcy::GP::String getName() const override;
    bool initialize() override;
    void shutdown() override;
    // Lists the devices again and applies the difference: devices that
    // appeared are grouped and added; a device one of whose members went is
    // removed and the members still present are grouped again at once.
    bool rescan();
    DirectSoundSystem* system() const { return m_system.get(); }
    // The devices known from the last scan, render and capture alike.
    const std::vector<Endpoint<DirectSoundGuid>>& knownDevices() const { return m_groups.known(); }

protected:
    bool rescanNow() override { return rescan(); }

private:
    DeviceListItem<AudioDevice, DirectSoundGuid>* makeDevice(const EndpointGroups<DirectSoundGuid>::Group& group);

    std::unique_ptr<DirectSoundSystem> m_system;
    EndpointGroups<DirectSoundGuid> m_groups;
};

} // namespace Hcy::QSA
