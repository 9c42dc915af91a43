#pragma once
// Several member devices presented as one: the engine sees one device whose
// input and output channels are the members' channels one after another,
// whose blocks come from one engine call per block, and whose timing comes
// from one member, the clock master (the first member, in the order they
// were added, that has an enabled channel and output channels).
//
// Members keep the order in which they were added, so that the aggregate's
// channel numbers (and with them stored routing) name the same physical
// channels on every run. They are the drivers' own device classes wrapped in
// AggregationClient, which routes their block delivery, rate reports and
// buffer preparation here. The aggregate copies no samples: its channel
// tables point at the members' buffers.
//
// Threads: open, close, start, stop, the setters and the rate and buffer
// reports run on control threads under the aggregate's (recursive) lock.
// Member delivery runs on the members' device threads; it only tries the
// lock, so a device thread never waits for a control thread: when the lock
// is busy the block is not computed and the members play what they hold.

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "libs/qsa/BaseDriver.h"

namespace Hcy::QSA {

class AggregatedDevice : public AudioDevice {
public:
    // Block size 512 and 48000 Hz until a member supplies its own.
    AggregatedDevice(BaseDriver* driver, Hcy::GP::String name);
    // Deletes every member.
    ~AggregatedDevice() override;

    // Appends a member (owned from now on).
    void addMember(AudioDevice* member);
    const std::vector<AudioDevice*>& members() const { return m_members; }
    // The clock master, or null.
    AudioDevice* clockMaster() const;

    // The name given; an empty one becomes the first member's name.
    Hcy::GP::String getName() override;
    bool open() override;
    void close() override;
    bool start() override;
    void stop() override;
    bool isOpen() override { return m_opened; }
    bool isRunning() override { return m_running.load(std::memory_order_acquire); }
    // Sums of the members' counts, at most 512; 0 and false when a member
    // cannot say.
    bool getOutputChannelCount(uint32_t& count) override;
    bool getInputChannelCount(uint32_t& count) override;
    bool setOutputChannelEnabled(uint32_t channel, bool enabled) override;
    bool setInputChannelEnabled(uint32_t channel, bool enabled) override;
    // The member's name for its channel.
    bool getOutputChannelName(uint32_t channel, Hcy::GP::String& text) override;
    bool getInputChannelName(uint32_t channel, Hcy::GP::String& text) override;
    bool getSupportedSampleRates(std::vector<uint32_t>& rates) override;
    bool getSampleRate(uint32_t& rate) override;
    bool setSampleRate(uint32_t rate) override;
    bool getBlockSize(uint32_t& frames) override;
    bool setBlockSize(uint32_t& frames) override;
    bool isBlockSizeAdjustable() override;
    bool getBlockSizeRange(uint32_t& a, uint32_t& b) override;
    // The largest of the members' latencies.
    bool getLatencies(uint32_t& inputFrames, uint32_t& outputFrames) override;
    // Points the aggregate's channel tables at the members' buffers.
    bool prepareBuffers() override;

    // ---- the members' reports ----------------------------------------------------
    // A member's block: the clock master's runs the engine once for all
    // members. Device thread.
    void memberDeliver(AudioDevice* member, uint64_t inputTime, uint64_t outputTime);
    // A member's rate changed: members stop, take the rate and start again.
    void memberRateChanged(AudioDevice* member);
    // A member prepared new buffers: the tables follow them.
    void memberBuffersChanged(AudioDevice* member);

protected:
    // The member holding aggregate channel `channel`, with its channel.
    AudioDevice* locate(uint32_t channel, bool output, uint32_t& memberChannel);

private:
    struct MemberState {
        std::atomic<bool> captured{false};
        std::atomic<bool> served{false};
    };
    MemberState& stateOf(AudioDevice* member);
    void resetClockMaster();
    // Makes member the clock master when none is chosen and it qualifies.
    bool offerClockMaster(AudioDevice* member, AudioDevice*& master);
    void takeTimingOf(AudioDevice* member);
    // False on a second, different rate among the active members.
    bool ratesAgree();
    void stopMembersOfOtherRates();
    // A member's channel count in one direction, 0 when it cannot say.
    static bool memberCount(AudioDevice* member, bool output, uint32_t& count);
    // The members' counts summed, at most kMaxChannels.
    bool channelSum(bool output, uint32_t& count);
    void restart();

    bool m_opened = false;
    std::atomic<bool> m_running{false};
    std::vector<AudioDevice*> m_members;
    std::vector<std::unique_ptr<MemberState>> m_states;
    uint32_t m_blockSize = 512;
    uint32_t m_sampleRate = 48000;
    Hcy::GP::String m_name;
    Hcy::GP::CriticalSection m_lock;
    uint64_t m_inputTime = 0;
    uint64_t m_outputTime = 0;
    std::vector<float*> m_inputTable;
    std::vector<float*> m_outputTable;
};

// The aggregate in a driver's list: it matches a key when a member does.
template <class Key>
class AggregatedDeviceOS : public AggregatedDevice, public DeviceListItem<AudioDevice, Key> {
public:
    using AggregatedDevice::AggregatedDevice;

    template <class Member>
    void addListedMember(Member* member)
    {
        addMember(member);
        m_items.push_back(member);
    }
    bool matches(const Key& key) const override
    {
        for (const DeviceListItem<AudioDevice, Key>* item : m_items)
            if (item->matches(key)) return true;
        return false;
    }
    AudioDevice* getDevice() override { return this; }

private:
    std::vector<DeviceListItem<AudioDevice, Key>*> m_items;
};

// A driver's device class as a member of an aggregate.
template <class T>
class AggregationClient : public T {
public:
    template <class... Args>
    explicit AggregationClient(AggregatedDevice* owner, Args&&... args) : T(std::forward<Args>(args)...), m_owner(owner)
    {
    }

    void deliverBlock(uint64_t inputTime, uint64_t outputTime) override
    {
        m_owner->memberDeliver(this, inputTime, outputTime);
    }
    void notifySampleRate() override { m_owner->memberRateChanged(this); }
    bool prepareBuffers() override
    {
        const bool prepared = T::prepareBuffers();
        m_owner->memberBuffersChanged(this);
        return prepared;
    }
    AggregatedDevice* owner() const { return m_owner; }

private:
    AggregatedDevice* m_owner;
};

} // namespace Hcy::QSA
