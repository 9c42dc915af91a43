/*
 * Makes several audio devices run as one, with a single engine call per block for the group.
 * Control calls open, start and stop the members and elect a clock master, whose sample rate and
 * block size the aggregate adopts. When the master asks for a block, memberDeliver first services
 * the running capture members, then runs the engine on channel tables that point into the members'
 * buffers, then services the other playback members so that they send their share. m_members and
 * m_states run in parallel by index.
 */
#include "libs/qsa/AggregatedDevice.h"

#include <algorithm>

namespace Hcy::QSA {

AggregatedDevice::AggregatedDevice(BaseDriver* driver, Hcy::GP::String name)
    : AudioDevice(driver), m_name(std::move(name))
{
}

AggregatedDevice::~AggregatedDevice()
{
    // close() does nothing while the aggregate runs, so stop() has to come first.
    stop();
    close();
    // The blocks point into the members' buffers: unbind before they go.
    m_input.freeOwnedBuffers();
    m_output.freeOwnedBuffers();
    for (AudioDevice* member : m_members) delete member;
}

void AggregatedDevice::addMember(AudioDevice* member)
{
    m_members.push_back(member);
    // A member and its state must have the same index, so both lists grow together. The state sits
    // behind a pointer because its atomics cannot be moved when the vector grows.
    m_states.push_back(std::make_unique<MemberState>());
}

AggregatedDevice::MemberState& AggregatedDevice::stateOf(AudioDevice* member)
{
    for (size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i] == member) return *m_states[i];
    return *m_states.front(); // members only report for themselves
}

AudioDevice* AggregatedDevice::clockMaster() const
{
    for (AudioDevice* member : m_members)
        if (member->isClockMaster()) return member;
    return nullptr;
}

bool AggregatedDevice::memberCount(AudioDevice* member, bool output, uint32_t& count)
{
    count = 0;
    return output ? member->getOutputChannelCount(count) : member->getInputChannelCount(count);
}

Hcy::GP::String AggregatedDevice::getName()
{
    if (m_name.empty() && !m_members.empty()) m_name = m_members.front()->getName();
    return m_name;
}

bool AggregatedDevice::open()
{
    if (m_opened) return false;
    for (AudioDevice* member : m_members)
        if (member->open()) m_opened = true;
    if (!m_opened) return false;
    // Before the first start every member still is its own clock master,
    // so the last one decides the block size.
    for (AudioDevice* member : m_members) {
        uint32_t frames = m_blockSize;
        member->setBlockSize(frames);
        if (member->isClockMaster()) member->getBlockSize(m_blockSize);
    }
    return true;
}

void AggregatedDevice::close()
{
    if (!m_opened || isRunning()) return;
    for (AudioDevice* member : m_members) {
        if (member->isRunning()) member->stop();
        if (member->isOpen()) member->close();
    }
    m_opened = false;
}

// After this no member is master, so the caller has to elect one again. The served marks go too: a
// leftover one would make memberDeliver skip the engine for that member's next block.
void AggregatedDevice::resetClockMaster()
{
    for (size_t i = 0; i < m_members.size(); ++i) {
        m_members[i]->setClockMaster(false);
        m_states[i]->captured.store(false);
        m_states[i]->served.store(false);
    }
}

// A member without output channels is passed over, because memberDeliver returns before the engine
// call for such a member. With master already set the call changes nothing, so the first suitable
// member in list order wins.
bool AggregatedDevice::offerClockMaster(AudioDevice* member, AudioDevice*& master)
{
    uint32_t outputs = 0;
    if (master || !member->hasEnabledChannels() || !memberCount(member, true, outputs) || outputs == 0) return false;
    master = member;
    member->setClockMaster(true);
    return true;
}

void AggregatedDevice::takeTimingOf(AudioDevice* member)
{
    uint32_t value = 0;
    if (member->getSampleRate(value) && value) m_sampleRate = value;
    if (member->getBlockSize(value) && value) m_blockSize = value;
}

// Closed members, members without an enabled channel and those with no known rate do not count.
// Rates of 48000, 0 and 48000 agree; 48000 and 44100 do not.
bool AggregatedDevice::ratesAgree()
{
    uint32_t seen = 0;
    for (AudioDevice* member : m_members) {
        uint32_t rate = 0;
        if (!member->isOpen() || !member->hasEnabledChannels() || !member->getSampleRate(rate) || rate == 0) continue;
        if (seen && rate != seen) return false;
        seen = rate;
    }
    return true;
}

void AggregatedDevice::stopMembersOfOtherRates()
{
    for (AudioDevice* member : m_members) {
        uint32_t rate = 0;
        if (member->isRunning() && member->getSampleRate(rate) && rate != m_sampleRate) member->stop();
    }
}

bool AggregatedDevice::start()
{
    if (!m_opened || isRunning()) return false;
    // Held across the member starts. A member that prepares its buffers there comes back through
    // memberBuffersChanged, which takes the lock again on this thread, so the lock must be
    // recursive.
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    m_inputTime = m_outputTime = 0;
    resetClockMaster();
    AudioDevice* master = nullptr;
    for (AudioDevice* member : m_members) {
        if (!member->hasEnabledChannels()) continue;
        // The role is given before start(), because AlsaAudioDevice creates its poll thread there
        // only when it is already the master. The other members are serviced from the master's
        // block.
        const bool isMaster = offerClockMaster(member, master);
        // Timing is read after the start, since starting can settle on another block size than was
        // asked for.
        if (member->start() && isMaster) takeTimingOf(member);
    }
    if (!master && !m_members.empty()) takeTimingOf(m_members.front());
    // Members of another rate than the clock master's cannot share its
    // blocks: they are silenced by stopping them.
    if (!ratesAgree()) stopMembersOfOtherRates();
    if (!prepareBuffers()) {
        for (AudioDevice* member : m_members)
            if (member->isRunning()) member->stop();
        m_running.store(false, std::memory_order_release);
        countRunStateChange();
        return false;
    }
    // Set last: a member's block that arrives earlier finds isRunning() false in memberDeliver and
    // gets silence instead of an engine call.
    m_running.store(true, std::memory_order_release);
    countRunStateChange();
    return true;
}

void AggregatedDevice::stop()
{
    if (!isRunning()) return;
    // Stopping a member may wait for its device thread. That thread just tries this lock in
    // memberDeliver, so holding it here does not leave the two waiting for each other.
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    for (AudioDevice* member : m_members)
        if (member->isRunning()) member->stop();
    m_running.store(false, std::memory_order_release);
    countRunStateChange();
}

// One member that cannot answer makes the whole sum 0 and false. The sum is 64 bits wide so that
// it cannot wrap before the cap: 400 and 200 channels give 512.
bool AggregatedDevice::channelSum(bool output, uint32_t& count)
{
    uint64_t sum = 0;
    for (AudioDevice* member : m_members) {
        uint32_t n = 0;
        if (!memberCount(member, output, n)) {
            count = 0;
            return false;
        }
        sum += n;
    }
    count = uint32_t(std::min<uint64_t>(sum, kMaxChannels));
    return true;
}

bool AggregatedDevice::getOutputChannelCount(uint32_t& count) { return channelSum(true, count); }
bool AggregatedDevice::getInputChannelCount(uint32_t& count) { return channelSum(false, count); }

// Walks the members with a running first channel. With output counts of 2, 0 and 4, channel 3
// meets first = 0, 2 and 2 and becomes channel 1 of the third member. Past the last channel the
// result is null and memberChannel is untouched.
AudioDevice* AggregatedDevice::locate(uint32_t channel, bool output, uint32_t& memberChannel)
{
    uint32_t first = 0;
    for (AudioDevice* member : m_members) {
        uint32_t n = 0;
        memberCount(member, output, n);
        if (channel >= first && channel < first + n) {
            memberChannel = channel - first;
            return member;
        }
        first += n;
    }
    return nullptr;
}

void AggregatedDevice::restart()
{
    for (AudioDevice* member : m_members)
        if (member->isRunning()) member->stop();
    stop();
    if (!setSampleRate(m_sampleRate)) {
        const uint32_t before = m_sampleRate;
        uint32_t now = 0;
        getSampleRate(now);
        // The first pass offered the open members a rate the master did not end up with; this one
        // offers them the rate it did take.
        setSampleRate(now);
        if (m_sampleRate != before) notifySampleRate();
    }
    start();
}

bool AggregatedDevice::setOutputChannelEnabled(uint32_t channel, bool enabled)
{
    if (!m_opened || !AudioDevice::setOutputChannelEnabled(channel, enabled)) return false;
    uint32_t local = 0;
    AudioDevice* member = locate(channel, true, local);
    if (!member) return false;
    const bool running = isRunning();
    bool outputMemberActive = false;
    if (running) {
        for (AudioDevice* m : m_members) {
            uint32_t outputs = 0;
            if (m->hasEnabledChannels() && memberCount(m, true, outputs) && outputs > 0) outputMemberActive = true;
        }
    }
    const bool result = member->setOutputChannelEnabled(local, enabled);
    if (!running) return result;
    uint32_t memberRate = 0;
    member->getSampleRate(memberRate);
    // A member of another rate cannot join outputs already in use, so the channel is switched off
    // again both in the member and in the aggregate's own record.
    if (enabled && outputMemberActive && memberRate != m_sampleRate) {
        member->setOutputChannelEnabled(local, false);
        AudioDevice::setOutputChannelEnabled(channel, false);
        return false;
    }
    const bool active = member->hasEnabledChannels();
    if (!member->isRunning() && active) {
        if (member->isClockMaster()) {
            restart();
        } else {
            // A member that is not the master depends on the master's block for service, so it can
            // start alone when a master runs; otherwise restart() elects one.
            AudioDevice* master = clockMaster();
            if (master && master->isRunning()) member->start();
            else restart();
        }
    } else if (member->isRunning() && !active) {
        if (member->isClockMaster()) restart();
        else member->stop();
    }
    return result;
}

bool AggregatedDevice::setInputChannelEnabled(uint32_t channel, bool enabled)
{
    if (!m_opened || !AudioDevice::setInputChannelEnabled(channel, enabled)) return false;
    uint32_t local = 0;
    AudioDevice* member = locate(channel, false, local);
    if (!member) return false;
    const bool result = member->setInputChannelEnabled(local, enabled);
    if (!isRunning()) return result;
    const bool active = member->hasEnabledChannels();
    if (!member->isRunning() && active) member->start();
    else if (member->isRunning() && !active) member->stop();
    return result;
}

bool AggregatedDevice::getOutputChannelName(uint32_t channel, Hcy::GP::String& text)
{
    uint32_t local = 0;
    if (AudioDevice* member = m_opened ? locate(channel, true, local) : nullptr)
        return member->getOutputChannelName(local, text);
    return AudioDevice::getOutputChannelName(channel, text);
}

bool AggregatedDevice::getInputChannelName(uint32_t channel, Hcy::GP::String& text)
{
    uint32_t local = 0;
    if (AudioDevice* member = m_opened ? locate(channel, false, local) : nullptr)
        return member->getInputChannelName(local, text);
    return AudioDevice::getInputChannelName(channel, text);
}

bool AggregatedDevice::getSupportedSampleRates(std::vector<uint32_t>& rates)
{
    rates.clear();
    if (!m_opened || m_members.empty()) return false;
    for (AudioDevice* member : m_members)
        if (member->isClockMaster() && member->getSupportedSampleRates(rates)) return true;
    return m_members.front()->getSupportedSampleRates(rates);
}

bool AggregatedDevice::getSampleRate(uint32_t& rate)
{
    rate = m_opened ? m_sampleRate : 0;
    return m_opened;
}

bool AggregatedDevice::setSampleRate(uint32_t rate)
{
    if (!m_opened || isRunning()) return false;
    resetClockMaster();
    AudioDevice* master = nullptr;
    for (AudioDevice* member : m_members) {
        if (!member->isOpen()) continue;
        // Timing is taken before the change so that a refusal leaves the master's real rate in
        // m_sampleRate: a master at 44100 that refuses 48000 gives 44100 and the result false.
        if (offerClockMaster(member, master)) takeTimingOf(member);
        if (member->setSampleRate(rate) && member == master) takeTimingOf(member);
    }
    if (!master && !m_members.empty()) takeTimingOf(m_members.front());
    return m_sampleRate == rate;
}

bool AggregatedDevice::getBlockSize(uint32_t& frames)
{
    frames = m_opened ? m_blockSize : 0;
    return m_opened;
}

// False does not mean unchanged: if 500 is asked for and the master settles on 512, frames returns
// 512 and the result is false.
bool AggregatedDevice::setBlockSize(uint32_t& frames)
{
    if (!m_opened || isRunning()) return false;
    const uint32_t requested = frames;
    for (AudioDevice* member : m_members) {
        uint32_t copy = requested;
        if (member->setBlockSize(copy) && member->isClockMaster()) member->getBlockSize(m_blockSize);
    }
    frames = m_blockSize;
    return m_blockSize == requested;
}

bool AggregatedDevice::isBlockSizeAdjustable()
{
    if (!m_opened) return false;
    for (AudioDevice* member : m_members)
        if (!member->isBlockSizeAdjustable()) return false;
    return true;
}

bool AggregatedDevice::getBlockSizeRange(uint32_t& a, uint32_t& b)
{
    if (!m_opened) {
        a = b = 0;
        return false;
    }
    for (AudioDevice* member : m_members) member->getBlockSizeRange(a, b);
    return true;
}

bool AggregatedDevice::getLatencies(uint32_t& inputFrames, uint32_t& outputFrames)
{
    inputFrames = outputFrames = 0;
    if (!m_opened) return false;
    for (AudioDevice* member : m_members) {
        uint32_t in = 0, out = 0;
        if (!member->getLatencies(in, out)) continue;
        inputFrames = std::max(inputFrames, in);
        outputFrames = std::max(outputFrames, out);
    }
    return true;
}

bool AggregatedDevice::prepareBuffers()
{
    uint32_t frames = 0, inputs = 0, outputs = 0;
    if (!m_opened || !getBlockSize(frames) || !getInputChannelCount(inputs) || !getOutputChannelCount(outputs))
        return false;
    m_inputTable.assign(inputs, nullptr);
    m_outputTable.assign(outputs, nullptr);
    uint32_t firstInput = 0, firstOutput = 0;
    for (AudioDevice* member : m_members) {
        // The bound against inputs matters when the sum was capped at kMaxChannels: channels past
        // the cap get no table entry.
        for (uint32_t i = 0; i < member->inputBlock().channelCount() && firstInput + i < inputs; ++i)
            m_inputTable[firstInput + i] = member->inputBlock().channel(i);
        for (uint32_t i = 0; i < member->outputBlock().channelCount() && firstOutput + i < outputs; ++i)
            m_outputTable[firstOutput + i] = member->outputBlock().channel(i);
        uint32_t n = 0;
        memberCount(member, false, n);
        // Advances by the member's channel count rather than its buffer count, so that table
        // positions match the numbering in locate().
        firstInput += n;
        memberCount(member, true, n);
        firstOutput += n;
    }
    if (inputs) m_input.bindBuffers(inputs, frames, m_inputTable.data(), true);
    else m_input.resize(0, frames);
    if (outputs) m_output.bindBuffers(outputs, frames, m_outputTable.data(), true);
    else m_output.resize(0, frames);
    return true;
}

// ---- the members' reports ---------------------------------------------------------------

void AggregatedDevice::memberDeliver(AudioDevice* member, uint64_t inputTime, uint64_t outputTime)
{
    const bool isMaster = member->isClockMaster();
    // Capture members hand over their data before the engine runs.
    if (isMaster) {
        // serviceBuffer() makes a capture member read its block and report back into this
        // function, where it records its time and returns.
        for (AudioDevice* other : m_members) {
            uint32_t inputs = 0;
            if (other != member && other->isRunning() && memberCount(other, false, inputs) && inputs > 0) other->serviceBuffer();
        }
    }
    uint32_t frames = 0;
    if (!isRunning() || !member->getBlockSize(frames)) {
        // Without this the device could play the previous block's samples again.
        member->outputBlock().clearChannels(0, member->outputBlock().frames(), true);
        return;
    }
    uint32_t inputs = 0, outputs = 0;
    memberCount(member, false, inputs);
    memberCount(member, true, outputs);
    // The earliest input time and the latest output time win across the members; 0 stands for no
    // report yet.
    if (inputs > 0 && (m_inputTime == 0 || inputTime < m_inputTime)) m_inputTime = inputTime;
    if (outputs > 0 && outputTime > m_outputTime) m_outputTime = outputTime;
    MemberState& state = stateOf(member);
    if (outputs == 0) {
        state.captured.store(true);
        return;
    }
    if (state.served.exchange(false)) return; // its share of the last block is ready
    if (m_lock.tryEnter()) {
        AudioDevice::deliverBlock(m_inputTime, m_outputTime);
        m_inputTime = m_outputTime = 0;
        m_lock.leave();
    }
    // All are marked, even when the lock was busy, before the others are serviced. Each of those
    // then finds its mark on entering this function and returns without a second engine run.
    for (size_t i = 0; i < m_members.size(); ++i) {
        m_states[i]->captured.store(false);
        m_states[i]->served.store(true);
    }
    if (isMaster) {
        for (AudioDevice* other : m_members) {
            uint32_t n = 0;
            if (other != member && !other->isClockMaster() && other->isRunning() && memberCount(other, true, n) && n > 0)
                other->serviceBuffer();
        }
    }
    // The loop above marked this member too. It has its block now, so its next report must run the
    // engine.
    state.served.store(false);
}

void AggregatedDevice::memberRateChanged(AudioDevice* member)
{
    uint32_t rate = 0;
    if (!member->getSampleRate(rate)) return;
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    // Remembers who was running, so that members already stopped, for lack of enabled channels for
    // instance, are not started at the end.
    std::vector<AudioDevice*> stopped;
    for (AudioDevice* m : m_members) {
        if (!m->isRunning()) continue;
        m->stop();
        stopped.push_back(m);
    }
    if (member->hasEnabledChannels()) {
        for (AudioDevice* other : m_members)
            if (other != member && other->isOpen()) other->setSampleRate(rate);
        if (member->isClockMaster()) {
            setSampleRate(rate);
            uint32_t frames = 0;
            if (getBlockSize(frames)) setBlockSize(frames);
        }
    }
    for (AudioDevice* m : stopped) {
        m->setSampleRate(m_sampleRate);
        m->start();
    }
    AudioDevice::notifySampleRate();
}

void AggregatedDevice::memberBuffersChanged(AudioDevice*)
{
    if (!ratesAgree()) stopMembersOfOtherRates();
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    prepareBuffers();
}

} // namespace Hcy::QSA
