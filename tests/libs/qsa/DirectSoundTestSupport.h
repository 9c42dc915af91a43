/*
 * DsRig gives its engine a factory that builds a DirectSoundDriver over a FakeSystem, and keeps
 * raw pointers to both so a test can reach them after their ownership has moved on. Calls on the
 * FakeSystem are answered from its device list, and each Object it creates reports counters, the
 * last format and new buffers back to it. Tests steer results through public fields, which must be
 * set before the call that reads them: refuseStart and recordLocks are copied into a buffer when
 * it is created, so a later change on the system does not reach existing buffers.
 */
#pragma once
// A DirectSound system of the tests' own: devices with their descriptions,
// interface paths and caps as fields, and looping buffers in memory whose
// notifications the test signals as a playing system would.

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/gp/Thread.h"
#include "libs/qsa/DirectSoundDriver.h"
#include "tests/libs/qsa/QsaTestSupport.h"

namespace DirectSoundTest {

using namespace QsaTest;

// Two bytes depend on n, so different values give different ids: guidOf(1) has 1 in the first byte
// and 0xA1 in the last.
inline DirectSoundGuid guidOf(uint8_t n)
{
    DirectSoundGuid g;
    g.bytes[0] = n;
    g.bytes[15] = uint8_t(0xA0 + n);
    return g;
}

// A looping buffer in memory. The test moves the position past offset 0 or
// the middle, which signals the matching notification as the system would.
class MemoryBuffer : public DirectSoundBuffer {
public:
    // The reserve lets lock() note up to 64 offsets without allocating on the calling thread. The
    // counter behind destroyed must outlive the buffer, since the destructor increments it.
    MemoryBuffer(uint32_t bytes, int* destroyed) : data(bytes), m_destroyed(destroyed) { lockedAt.reserve(64); }
    ~MemoryBuffer() override { ++*m_destroyed; }
    bool setNotifications(const std::vector<Notification>& n) override
    {
        notifications = n;
        return true;
    }
    // The single = is an assignment: playing becomes the opposite of refuseStart, and that value
    // is also the result.
    bool start() override { return playing = !refuseStart; }
    void stop() override { playing = false; }
    bool lock(uint32_t offset, uint32_t length, void*& first, uint32_t& firstLength, void*& second,
              uint32_t& secondLength) override
    {
        // The thread is noted before the failure check, so a refused lock updates these two fields
        // too, while lockedAt gets granted locks only.
        if (record) {
            lockThread = Hcy::GP::currentOsThreadName();
            audioThread = Hcy::GP::isAudioThread();
        }
        if (failLocks || offset + length > data.size()) return false;
        // A split region, as a system may hand out: the frames go on in the
        // second one.
        const uint32_t cut = splitAt && splitAt < length ? splitAt : length;
        // With splitAt 100 and length 400 the first part has 100 bytes and the second the
        // remaining 300, starting at offset + 100. A splitAt of 0, or one not below length, gives
        // a single part with second null and secondLength 0.
        first = data.data() + offset;
        firstLength = cut;
        second = cut < length ? data.data() + offset + cut : nullptr;
        secondLength = length - cut;
        if (record) lockedAt.push_back(offset);
        return true;
    }
    void unlock(void*, uint32_t, void*, uint32_t) override { ++unlocks; }

    // Writes one 8-byte integer, the size an eventfd takes as an increment. The index follows the
    // order given to setNotifications, which must have been called before.
    void passNotification(size_t index)
    {
        const uint64_t one = 1;
        ASSERT_EQ(::write(notifications.at(index).descriptor, &one, sizeof one), ssize_t(sizeof one));
    }
    // Reads interleaved 16-bit samples: frame 3, channel 1 of 2 is sample 7, so 14 bytes past
    // byteOffset. The caller keeps that position inside data.
    int16_t sample(uint32_t byteOffset, uint32_t frame, uint32_t channels, uint32_t channel) const
    {
        int16_t v;
        std::memcpy(&v, data.data() + byteOffset + (frame * channels + channel) * 2, 2);
        return v;
    }

    std::vector<uint8_t> data;
    std::vector<Notification> notifications;
    std::atomic<bool> playing{false};
    bool refuseStart = false;
    std::atomic<bool> failLocks{false};
    uint32_t splitAt = 0;
    // Where and on which thread the last locks were (room for 64).
    bool record = true;
    std::vector<uint32_t> lockedAt;
    std::atomic<int> unlocks{0};
    std::string lockThread;
    bool audioThread = false;

private:
    int* m_destroyed;
};

struct FakeDeviceInfo {
    // A device without an id is still enumerated, but find() skips it, so it has no path and no
    // object.
    std::optional<DirectSoundGuid> guid;
    std::string description;
    bool capture = false;
    std::string path; // empty: the path cannot be read
    bool emulated = false;
    uint32_t hw3dBuffers = 8;
    uint32_t captureChannels = 2;
    // The result of both caps queries; their values are filled in even when this is false.
    bool capsReadable = true;
};

class FakeSystem : public DirectSoundSystem {
public:
    class Object : public DirectSoundObject {
    public:
        // Holds a copy of the description, so later edits to devices do not reach an existing
        // Object. The system is held by reference and must outlive it.
        Object(FakeSystem& system, FakeDeviceInfo info) : m_system(system), m_info(std::move(info)) {}
        bool renderCaps(RenderCaps& caps) override
        {
            caps.emulatedDriver = m_info.emulated;
            caps.maxHardware3DStreamingBuffers = m_info.hw3dBuffers;
            return m_info.capsReadable;
        }
        bool captureChannels(uint32_t& channels) override
        {
            channels = m_info.captureChannels;
            return m_info.capsReadable;
        }
        bool setPriorityLevel() override
        {
            ++m_system.priorityLevels;
            return true;
        }
        std::unique_ptr<DirectSoundBuffer> createBuffer(const DirectSoundFormat& format, uint32_t bytes) override
        {
            m_system.lastFormat = format;
            auto buffer = std::make_unique<MemoryBuffer>(bytes, &m_system.buffersDestroyed);
            buffer->refuseStart = m_system.refuseStart;
            buffer->record = m_system.recordLocks;
            // Keyed by description, so a newer buffer of the same name replaces the older entry.
            // The entry stays when the buffer is destroyed; use the pointer only while its owner
            // still keeps the buffer.
            m_system.buffers[m_info.description] = buffer.get();
            return buffer;
        }

    private:
        FakeSystem& m_system;
        FakeDeviceInfo m_info;
    };

    std::vector<DeviceInfo> enumerate(bool capture) override
    {
        ++enumerations;
        std::vector<DeviceInfo> out;
        for (const FakeDeviceInfo& d : devices)
            if (d.capture == capture) out.push_back({d.guid, Hcy::GP::W(d.description)});
        return out;
    }
    bool interfacePath(const DirectSoundGuid& guid, std::string& path) override
    {
        const FakeDeviceInfo* d = find(guid);
        // An unknown id and an empty path both fail, and path is then left as it was.
        if (!d || d->path.empty()) return false;
        path = d->path;
        return true;
    }
    std::unique_ptr<DirectSoundObject> create(const DirectSoundGuid& guid, bool) override
    {
        // Counted before the lookup, so attempts with an unknown id count too.
        ++creations;
        const FakeDeviceInfo* d = find(guid);
        return d ? std::make_unique<Object>(*this, *d) : nullptr;
    }
    // The first match wins, and the pointer is valid only until devices is changed.
    const FakeDeviceInfo* find(const DirectSoundGuid& guid) const
    {
        for (const FakeDeviceInfo& d : devices)
            if (d.guid && *d.guid == guid) return &d;
        return nullptr;
    }

    std::vector<FakeDeviceInfo> devices;
    int enumerations = 0;
    int creations = 0;
    int priorityLevels = 0;
    int buffersDestroyed = 0;
    bool refuseStart = false;
    bool recordLocks = true;
    DirectSoundFormat lastFormat;
    std::map<std::string, MemoryBuffer*> buffers;
};

struct DsRig {
    explicit DsRig(std::vector<FakeDeviceInfo> devices)
    {
        // The lambda keeps this, so a DsRig must stay where it was built. Both raw pointers are
        // taken before the moves that empty their unique_ptrs.
        engine.makeAudioDrivers = [this, devices](auto& drivers) {
            auto owned = std::make_unique<FakeSystem>();
            owned->devices = devices;
            system = owned.get();
            auto d = std::make_unique<DirectSoundDriver>(&engine, std::move(owned));
            driver = d.get();
            drivers.push_back(std::move(d));
        };
        engine.initializeDrivers();
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> n;
        for (size_t i = 0; i < driver->deviceCount(); ++i) n.push_back(Hcy::GP::toUtf8(driver->deviceAt(i)->getName()));
        return n;
    }
    RecordingEngine engine;
    FakeSystem* system = nullptr;
    DirectSoundDriver* driver = nullptr;
};

// The two paths differ only in letter case, so a comparison must ignore case to find them equal.
const char* const kCardRender = "\\\\?\\HDAUDIO#FUNC_01&VEN_10EC\\4&1";
const char* const kCardCapture = "\\\\?\\hdaudio#func_01&ven_10ec\\4&1";

} // namespace DirectSoundTest
