#include "libs/ab/Interface/InterfaceQSA.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "libs/gp/BinaryStream.h"
#include "libs/gp/DebugOutput.h"
#include "libs/gp/FileName.h"
#include "libs/gp/LibraryLog.h"
#include "libs/gp/Registry.h"
#include "libs/qsa/AudioDevice.h"
#include "libs/qsa/BaseDriver.h"
#include "libs/qsa/MidiDevice.h"

namespace Hcy::AB {

using Hcy::GP::String;
using Hcy::QSA::AudioDevice;

namespace {

// Registry values of the per-user root.
constexpr int32_t kUserRoot = 0;
const char* const kAudioDeviceValue = "AB2 AudioDevice";
const char* const kOldSampleRateValue = "AB2 SampleRate";
const char* const kSampleRateValue = "AB2 AudioSampleRate";
const char* const kBlockSizeValue = "AB2 AudioBlockSize";
const char* const kUserConfigFileValue = "AB2 AudioIO UserConfigFile";
const char* const kMasterDelayValue = "AB2 MasterDelayComp";
// Stop marks of the stored MIDI device list.
constexpr int32_t kNoPort = -4711;
constexpr int32_t kNoType = 10997;

std::string midiValueName(uint32_t n, const char* field)
{
    return "AB2 MidiDevice" + std::to_string(n) + " " + field;
}

// Delivers the clock's diagnostic texts on the GUI thread.
constexpr int32_t kCommandClockDiagnostics = 15790;
// A device that came back at another rate: the engine restarts at it on the
// GUI thread (its restart may wait for the GUI thread's own work, such as
// the collection's commits of a recording's new file).
constexpr int32_t kCommandAdoptDeviceRate = 15791;

std::string channelValueName(bool output, uint32_t channel)
{
    return (output ? "AB2 OutputChannel " : "AB2 InputChannel ") + std::to_string(channel);
}

String driverNameOf(AudioDevice* device)
{
    return device && device->getDriver() ? device->getDriver()->getName() : String();
}

// "<driver> <device>", how the selected device is stored.
String qualifiedName(const String& driver, const String& device)
{
    String text = driver;
    text += u" ";
    text += device;
    return text;
}

// Reads decimal digits from `at` up to `end`; returns where they stop (`at`
// when there are none). Values too large for a channel read as the largest
// int32, which no device has.
size_t readDigits(const String& text, size_t at, size_t end, int32_t& value)
{
    int64_t v = 0;
    size_t i = at;
    for (; i < end && text[i] >= u'0' && text[i] <= u'9'; ++i) v = std::min<int64_t>(v * 10 + (text[i] - u'0'), INT32_MAX);
    value = int32_t(v);
    return i;
}

// Engine channel k as {block, channel} from the blocks' arrangements, which
// never change while the lists exist. The live channel counts would do as
// well for engine channels, but the audio thread rewrites them with every
// bind, so a query from another thread must not read them.
std::optional<ChannelLocation> locateEngineChannel(const AudioBlockList& blocks, uint32_t k)
{
    for (uint32_t b = 0; b < blocks.blockCount(); ++b) {
        const uint32_t n = blocks.block(b).arrangedChannelCount();
        if (k < n) return ChannelLocation{b, k};
        k -= n;
    }
    return std::nullopt;
}

// The most engine channels a block table holds (the blocks' own limit).
constexpr uint32_t kMaxEngineChannels = kMaxBlockChannels;

} // namespace

// The lost device's bookkeeping and the thread that tries it again.
struct InterfaceQSA::DeviceRecovery {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;                                // lock
    uint32_t intervalMs = kDeviceRetryMs;             // lock
    DeviceEventListener listener;                     // lock
    std::chrono::steady_clock::time_point lostSince;  // lock
    std::atomic<bool> lost{false};
    // The rate of a reopened device that waits for the engine's restart.
    std::atomic<uint32_t> adoptRate{0};

    void start(InterfaceQSA& owner)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = false;
        }
        thread = std::thread([this, &owner] {
            std::unique_lock<std::mutex> hold(lock);
            while (!stop) {
                wake.wait_for(hold, std::chrono::milliseconds(intervalMs));
                if (stop) break;
                if (!lost.load(std::memory_order_acquire)) continue;
                hold.unlock();
                owner.retryLostDevice();
                hold.lock();
            }
        });
    }
    void end()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
    void tell(DeviceEvent event, const String& device, uint64_t lostMs)
    {
        DeviceEventListener copy;
        {
            std::lock_guard<std::mutex> hold(lock);
            copy = listener;
        }
        if (copy) copy(event, device, lostMs);
    }
};

InterfaceQSA::InterfaceQSA(uint32_t inputs, uint32_t outputs)
    : InterfaceBase(std::min(inputs, kMaxEngineChannels), std::min(outputs, kMaxEngineChannels)),
      m_inputMap(std::make_unique<std::atomic<int32_t>[]>(m_inputCount)),
      m_outputMap(std::make_unique<std::atomic<int32_t>[]>(m_outputCount)),
      m_inputTable(std::make_unique<float*[]>(m_inputCount)),
      m_outputTable(std::make_unique<float*[]>(m_outputCount)),
      m_systemList(m_midiListNodes),
      m_outgoingList(m_midiListNodes),
      m_sendList(m_midiListNodes),
      m_clock(this, 120.0f),
      m_recovery(std::make_unique<DeviceRecovery>())
{
    // One chunk that never grows, holding what the stacks can hand over in
    // one block: the audio thread files into these lists and must never
    // reach the heap. A fresh interface has nothing else to fail on.
    if (!m_midiListNodes.init(sizeof(EventNode), kMidiListNodes, kMidiListNodes, Hcy::GP::AllocSingleChunk))
        throw std::bad_alloc();
    setClock(&m_clock);
    for (uint32_t i = 0; i < m_inputCount; ++i) m_inputMap[i].store(-1);
    for (uint32_t o = 0; o < m_outputCount; ++o) m_outputMap[o].store(-1);
    setOutputClamping(true);
}

InterfaceQSA::~InterfaceQSA()
{
    // No command may reach a half-destroyed interface.
    unregisterAsync();
    if (isOpen()) close();
    m_recovery->end();
    shutdownDrivers();
}

void InterfaceQSA::post(int32_t command) { Hcy::UIA::sendAsyncCommand(getAsyncId(), command, 0); }

// ---- life ---------------------------------------------------------------------

bool InterfaceQSA::open()
{
    if (isOpen()) return false;
    Hcy::GP::TableLock* locks[] = {&m_deviceListLock, &m_device.lock(), &m_midiLock};
    auto undoLocks = [&] {
        for (Hcy::GP::TableLock* lock : locks) lock->closeEvent();
    };
    for (Hcy::GP::TableLock* lock : locks) {
        if (!lock->isPrepared() && !lock->createEvent()) {
            undoLocks();
            return false;
        }
    }
    for (BoundedEventStack* stack : {&m_incoming, &m_carryOver, &m_outgoing}) {
        // The carry-over takes what one drain of the incoming stack hands it.
        if (!stack->prepare(kMidiStackNodes + (stack != &m_outgoing ? kMidiReleaseNodes : 0))) {
            for (BoundedEventStack* s : {&m_incoming, &m_carryOver, &m_outgoing}) s->release();
            undoLocks();
            return false;
        }
    }
    auto undoStacks = [&] {
        for (BoundedEventStack* s : {&m_incoming, &m_carryOver, &m_outgoing}) s->release();
    };
    if (!initializeDrivers()) {
        undoStacks();
        undoLocks();
        return false;
    }
    m_device.setDevice(nullptr);
    // No block has taken input yet, and no controller holds a note the
    // engine heard.
    m_midiTakenUntil.store(0, std::memory_order_relaxed);
    m_staleBefore = 0;
    m_heldNotes.clear();
    if (!InterfaceBase::start()) {
        shutdownDrivers();
        deleteMidiEntries();
        undoStacks();
        undoLocks();
        return false;
    }
    m_running.store(true, std::memory_order_release);
    m_recovery->start(*this);
    return true;
}

void InterfaceQSA::close()
{
    m_running.store(false, std::memory_order_release);
    // Before the devices go: the retry thread must not open one meanwhile.
    m_recovery->end();
    m_recovery->lost.store(false, std::memory_order_release);
    if (m_device.isRunning()) m_device.stop();
    if (m_device.isOpen()) m_device.close();
    m_device.setDevice(nullptr);
    shutdownDrivers();
    // No block runs once the core has stopped (it takes the interface lock),
    // so the chain and the stacks can go.
    InterfaceBase::stop();
    deleteMidiEntries();
    {
        Hcy::GP::CriticalSectionGuard hold(m_knownMidiLock);
        m_knownMidi.clear();
    }
    m_systemList.clear();
    m_outgoingList.clear();
    m_sendList.clear();
    for (BoundedEventStack* stack : {&m_incoming, &m_carryOver, &m_outgoing}) stack->release();
    m_deviceListLock.closeEvent();
    m_device.lock().closeEvent();
    m_midiLock.closeEvent();
}

// ---- the block ------------------------------------------------------------------

void InterfaceQSA::process(AudioDevice* device, AudioBlock& input, uint64_t inputTime, AudioBlock& output,
                           uint64_t outputTime)
{
    const uint32_t frames = output.frames();
    if (!isOpen() || !tryBeginBlock(frames)) {
        output.clearChannels(0, frames, true);
        return;
    }
    m_blockInputSilent = device && device->inputIsSilence();
    prepareBlockMidi(inputTime, frames);

    if (m_inputCount > 0) {
        const uint32_t deviceInputs = input.channelCount();
        for (uint32_t j = 0; j < m_inputCount; ++j) {
            const int32_t i = m_inputMap[j].load(std::memory_order_relaxed);
            m_inputTable[j] = (i >= 0 && uint32_t(i) < deviceInputs) ? input.channel(uint32_t(i)) : nullptr;
        }
        deviceInputList().bindBuffers(m_inputCount, frames, m_inputTable.get(), true);
    }

    const uint32_t deviceOutputs = output.channelCount();
    for (uint32_t j = 0; j < m_outputCount; ++j) {
        const int32_t i = m_outputMap[j].load(std::memory_order_relaxed);
        if (i >= 0 && uint32_t(i) < deviceOutputs) {
            m_outputTable[j] = output.channel(uint32_t(i));
            output.state(uint32_t(i)).busy.fetch_add(1, std::memory_order_relaxed);
        } else {
            m_outputTable[j] = nullptr;
        }
    }
    deviceOutputList().bindBuffers(m_outputCount, frames, m_outputTable.get(), true);

    InterfaceBase::process();
    m_blockInputSilent = false;

    // Device channels no engine output uses are off on the device: silence.
    for (uint32_t i = 0; i < deviceOutputs; ++i) {
        float* samples = output.channel(i);
        if (samples && output.disabledChannels().test(i)) std::fill(samples, samples + frames, 0.0f);
    }
    for (uint32_t j = 0; j < m_outputCount; ++j) {
        const int32_t i = m_outputMap[j].load(std::memory_order_relaxed);
        if (i >= 0 && uint32_t(i) < deviceOutputs) {
            output.state(uint32_t(i)).busy.fetch_sub(1, std::memory_order_relaxed);
            output.state(uint32_t(i)).peakValid.store(false, std::memory_order_relaxed);
        }
    }
    finishBlockMidi(outputTime);
    endBlock();
}

void InterfaceQSA::prepareBlockMidi(uint64_t blockTime, uint32_t frames)
{
    m_blockTime = blockTime;
    m_blockFrames = frames;
    const uint32_t rate = deviceSampleRate() ? deviceSampleRate() : 44100;
    const uint64_t blockMicroseconds = uint64_t(frames) * 1000000u / rate;
    // The first block since opening, or the first after a pause: what came
    // more than one block period ago came while no block took it. Measured
    // on the blocks' own stamps, so every way of stopping (a stop, a switch,
    // a lost device, a suspension, a device that simply stopped calling) is
    // one. The input threads judge a pause on their own clock and may judge
    // it differently; that only ever decides whether a press or a control
    // change is applied, never whether a release the engine needs is kept
    // (HeldNotes).
    const uint64_t takenUntil = m_midiTakenUntil.load(std::memory_order_relaxed);
    m_staleBefore = 0;
    if (takenUntil == 0 || blockTime > takenUntil + kMidiPauseMicroseconds)
        m_staleBefore = blockTime > blockMicroseconds ? blockTime - blockMicroseconds : 0;
    m_midiTakenUntil.store(blockTime + blockMicroseconds, std::memory_order_release);
    // Events carried over from earlier blocks go first, then the new ones,
    // each stack's in arrival order. Nodes go back to their own stack's
    // pool; what is filed is a copy from the block list's allocator.
    for (BoundedEventStack* stack : {&m_carryOver, &m_incoming})
        stack->drain([&](const MidiEvent& event) { fileIncomingEvent(event, blockTime, frames); });
    EventChannel& block = eventChannel(0);
    if (m_clock.processBlock(m_systemList, m_outgoingList, block.list, eventKindMask(), engineFramesFor(frames)))
        postCommand(kCommandClockDiagnostics);
    block.list.mergeFromStack(block.posted, &eventPositionScaling());
}

bool InterfaceQSA::isTransportMessage(const MidiEvent& event)
{
    switch (event.message[0]) {
    case 0xF2: // song position
    case 0xFA: // start
    case 0xFB: // continue
    case 0xFC: // stop
        return true;
    default:
        return false;
    }
}

void InterfaceQSA::fileIncomingEvent(const MidiEvent& event, uint64_t blockTime, uint32_t frames)
{
    if (!(eventKindMask() & 1)) {
        m_heldNotes.settled(event, false);
        return;
    }
    // Never a held note's release: the engine waits for that however late.
    if (event.time < m_staleBefore && !isTransportMessage(event) && !m_heldNotes.holds(event)) {
        m_staleMidi.fetch_add(1, std::memory_order_relaxed);
        m_heldNotes.settled(event, false);
        return;
    }
    const uint64_t offset = event.time >= blockTime ? event.time - blockTime : 0;
    const uint64_t frame = offset * deviceSampleRate() / 1000000u;
    if (frame >= frames) {
        // Beyond this block: kept for a later one (dropped when full).
        if (!m_carryOver.push(event)) m_heldNotes.settled(event, false);
        return;
    }
    const int32_t e = int32_t(toEngineFrames(uint32_t(frame)));
    EventNode* node;
    if ((event.message[0] & 0xF0) == 0xF0) {
        // System messages serve only the clock, and only while it may follow.
        if (!m_midiClockInput.load(std::memory_order_acquire)) return;
        node = m_systemList.tryAllocateEvent(e, event.messageWord());
    } else {
        node = eventChannel(0).list.tryAllocateEvent(e, event.messageWord());
    }
    if (!node) {
        // A held note's release waits for the next block rather than be
        // lost; everything after it in this block finds no node either, so
        // no press of its note overtakes it.
        if (m_heldNotes.holds(event) && m_carryOver.push(event)) return;
        m_droppedMidi.fetch_add(1, std::memory_order_relaxed);
        m_heldNotes.settled(event, false);
        return;
    }
    node->event.port = event.port;
    node->event.time = event.time;
    m_heldNotes.settled(event, true);
}

void InterfaceQSA::finishBlockMidi(uint64_t outputTime)
{
    m_systemList.clear();
    m_outgoing.drain([&](const MidiEvent& event) {
        if (EventNode* node = m_outgoingList.tryAllocateEvent(event.frame, event.messageWord()))
            node->event.port = event.port;
        else
            m_droppedMidi.fetch_add(1, std::memory_order_relaxed);
    });
    if (m_outgoingList.empty()) return;
    const uint32_t rate = deviceSampleRate() ? deviceSampleRate() : 44100;
    // A block without output time (capture only) is sent as of its end.
    if (outputTime == 0) outputTime = m_blockTime + uint64_t(m_blockFrames) * 1000000u / rate;
    for (LockedMidiDevice* entry = firstMidiEntry(); entry; entry = entry->next()) {
        if (entry->type() != LockedMidiDevice::Output || !entry->isStarted()) continue;
        const int32_t port = entry->portId();
        for (EventNode* e = m_outgoingList.first(); e; e = e->next) {
            if (e->event.port >= 0 && e->event.port != port) continue;
            EventNode* copy = m_sendList.tryAllocateEvent(e->event.frame, e->event.messageWord());
            if (!copy) {
                m_droppedMidi.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            copy->event.port = e->event.port;
            copy->event.time = outputTime + uint64_t(uint32_t(e->event.frame)) * 1000000u / rate;
        }
        if (!m_sendList.empty()) {
            entry->sendEvents(m_sendList);
            m_sendList.clear();
        }
    }
    m_outgoingList.clear();
}

bool InterfaceQSA::queueOutgoingMidiEvent(const MidiEvent& event) { return m_outgoing.push(event); }

void InterfaceQSA::queueMidiEvent(Hcy::QSA::MidiDevice*, const MidiEvent& event)
{
    if (!isOpen()) return;
    // Paused: no block has taken input for a pause's length. An event would
    // only wait for the blocks to come back, be dropped then, and fill the
    // stack meanwhile.
    const uint64_t takenUntil = m_midiTakenUntil.load(std::memory_order_acquire);
    const bool paused = takenUntil != 0 && event.time > takenUntil + kMidiPauseMicroseconds;
    if (HeldNotes::isRelease(event)) {
        switch (m_heldNotes.releaseQueuing(event)) {
        case HeldNotes::Release::Needed:
            // Paused or not, and with the stack full of other input: it
            // takes a node kept for it.
            if (!m_incoming.push(event)) m_heldNotes.releaseNotQueued(event);
            return;
        case HeldNotes::Release::Untracked:
            m_incoming.push(event, kMidiStackNodes); // a full stack drops the event
            return;
        case HeldNotes::Release::NotNeeded:
            if (paused) break;
            m_incoming.push(event, kMidiStackNodes);
            return;
        }
    } else if (!paused || isTransportMessage(event)) {
        // A press is counted in before its push: the block that takes it
        // must not count it out first.
        const bool press = HeldNotes::isPress(event);
        if (press) m_heldNotes.pressQueuing(event);
        const bool pushed = m_incoming.push(event, kMidiStackNodes);
        if (press) m_heldNotes.pressQueued(event, pushed);
        return;
    }
    m_staleMidi.fetch_add(1, std::memory_order_relaxed);
}

void InterfaceQSA::sysExReceived(Hcy::QSA::MidiDevice* device, const SysExRecordShared& event)
{
    Hcy::GP::CriticalSectionGuard hold(m_sysExLock);
    if (m_sysExReceiver) m_sysExReceiver(device, event);
}

void InterfaceQSA::setSysExReceiver(SysExReceiver receiver)
{
    Hcy::GP::CriticalSectionGuard hold(m_sysExLock);
    m_sysExReceiver = std::move(receiver);
    setSysExEnabled(bool(m_sysExReceiver));
}

// ---- device notifications ----------------------------------------------------------

void InterfaceQSA::sampleRateChanged(AudioDevice*, uint32_t rate)
{
    setDeviceSampleRate(rate);
    post(CommandAudioDeviceChanged);
}

void InterfaceQSA::blockSizeChanged(AudioDevice*, uint32_t) { post(CommandAudioDeviceChanged); }
void InterfaceQSA::deviceNotification(int32_t) { post(CommandAudioDeviceChanged); }

void InterfaceQSA::audioDeviceAdded(AudioDevice* device)
{
    bool reopened = false;
    uint32_t adoptRate = 0;
    {
        Hcy::GP::TableLock::WriteSection write(m_deviceListLock);
        m_devices.push_back(device);
        // The device that was in use came back (same driver, same name):
        // reopen it with its routing.
        const String name = m_device.deviceName();
        if (isOpen() && !m_device.device() && !name.empty() && device->getName() == name &&
            driverNameOf(device) == m_device.driverName())
            reopened = reopenLocked(device, adoptRate);
    }
    post(CommandAudioDeviceAdded);
    if (reopened) finishRecovery(adoptRate);
}

void InterfaceQSA::audioDeviceRemoved(AudioDevice* device)
{
    bool wasInUse = false;
    {
        Hcy::GP::TableLock::WriteSection write(m_deviceListLock);
        if (device == m_device.device()) {
            wasInUse = isOpen();
            saveRouting();
            m_device.setDevice(nullptr); // the recorded names stay
            if (device->isRunning()) device->stop();
            if (device->isOpen()) device->close();
        }
        m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
    }
    post(CommandAudioDeviceRemoved);
    if (wasInUse) noteDeviceLost();
}

// ---- the lost device ----------------------------------------------------------------------

void InterfaceQSA::setDeviceEventListener(DeviceEventListener listener)
{
    std::lock_guard<std::mutex> hold(m_recovery->lock);
    m_recovery->listener = std::move(listener);
}

void InterfaceQSA::setDeviceRetryInterval(uint32_t milliseconds)
{
    {
        std::lock_guard<std::mutex> hold(m_recovery->lock);
        m_recovery->intervalMs = milliseconds ? milliseconds : 1;
    }
    m_recovery->wake.notify_all();
}

bool InterfaceQSA::isDeviceLost() const { return m_recovery->lost.load(std::memory_order_acquire); }

void InterfaceQSA::noteDeviceLost()
{
    {
        std::lock_guard<std::mutex> hold(m_recovery->lock);
        m_recovery->lostSince = std::chrono::steady_clock::now();
        m_recovery->lost.store(true, std::memory_order_release);
    }
    const String name = m_device.deviceName();
    String text = u"Audio interface: the audio device \"";
    text += name;
    text += u"\" (";
    text += m_device.driverName();
    text += u") was lost; it is opened again as soon as it is back";
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogError, text);
    m_recovery->tell(DeviceEvent::Lost, name, 0);
}

bool InterfaceQSA::reopenLocked(AudioDevice* device, uint32_t& adoptRate)
{
    adoptRate = 0;
    m_device.selectDevice(device);
    if (!m_device.open()) {
        m_device.setDevice(nullptr);
        return false;
    }
    // A device that runs at another rate now (a Jack server started again
    // at another rate) keeps its own: the interface follows it.
    const uint32_t rate = deviceSampleRate();
    if (!m_device.setSampleRate(rate)) {
        uint32_t own = 0;
        if (m_device.getSampleRate(own) && own != 0 && own != rate) adoptRate = own;
    }
    // The stored routing when there is one, else the routes the maps still
    // hold: either way every routed channel is switched on at the device
    // again (the device forgot them when it went).
    if (!restoreRouting()) enableRoutedChannels();
    if (adoptRate == 0 && !m_device.start()) {
        // Open but not running (its server went again meanwhile): let it
        // go, so the device stays lost and the retry goes on.
        m_device.close();
        m_device.setDevice(nullptr);
        return false;
    }
    return true;
}

void InterfaceQSA::enableRoutedChannels()
{
    uint32_t inputs = 0, outputs = 0;
    m_device.getInputChannelCount(inputs);
    m_device.getOutputChannelCount(outputs);
    for (uint32_t i = 0; i < m_inputCount; ++i) {
        const int32_t d = inputRoute(i);
        if (d >= 0 && uint32_t(d) < inputs) m_device.setInputChannelEnabled(uint32_t(d), true);
    }
    for (uint32_t o = 0; o < m_outputCount; ++o) {
        const int32_t d = outputRoute(o);
        if (d >= 0 && uint32_t(d) < outputs) m_device.setOutputChannelEnabled(uint32_t(d), true);
    }
}

void InterfaceQSA::finishRecovery(uint32_t adoptRate)
{
    if (adoptRate != 0) {
        // The device waits, unstarted, for the engine to restart at its rate.
        m_recovery->adoptRate.store(adoptRate, std::memory_order_release);
        postCommand(kCommandAdoptDeviceRate);
        return;
    }
    reportFound(0);
}

void InterfaceQSA::adoptDeviceRate()
{
    const uint32_t rate = m_recovery->adoptRate.exchange(0, std::memory_order_acq_rel);
    if (rate == 0 || !isOpen()) return;
    // Gone again meanwhile: the retry goes on.
    if (!m_device.device()) return;
    setDeviceSampleRate(rate);
    if (!m_device.start()) {
        // As in a reopen: a device that will not run is let go, so the
        // retry goes on instead of waiting on it for ever.
        Hcy::GP::TableLock::WriteSection write(m_deviceListLock);
        if (m_device.isOpen()) m_device.close();
        m_device.setDevice(nullptr);
        return;
    }
    reportFound(rate);
}

void InterfaceQSA::reportFound(uint32_t newRate)
{
    post(CommandAudioDeviceChanged);
    uint64_t lostMs = 0;
    {
        std::lock_guard<std::mutex> hold(m_recovery->lock);
        if (!m_recovery->lost.exchange(false, std::memory_order_acq_rel)) return;
        lostMs = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                m_recovery->lostSince)
                              .count());
    }
    const String name = m_device.deviceName();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", double(lostMs) / 1000.0);
    String text = u"Audio interface: the audio device \"";
    text += name;
    text += u"\" (";
    text += m_device.driverName();
    text += u") is back after ";
    text += Hcy::GP::toWideString(seconds);
    text += u" s and runs again";
    if (newRate != 0) text += Hcy::GP::toWideString(" at " + std::to_string(newRate) + " Hz");
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning, text);
    m_recovery->tell(DeviceEvent::Found, name, lostMs);
}

void InterfaceQSA::retryLostDevice()
{
    if (!isOpen()) return;
    bool reopened = false;
    uint32_t adoptRate = 0;
    {
        Hcy::GP::TableLock::WriteSection write(m_deviceListLock);
        // Found meanwhile by the device's arrival.
        if (m_device.device() || !m_recovery->lost.load(std::memory_order_acquire)) return;
        const String name = m_device.deviceName();
        const String driver = m_device.driverName();
        for (AudioDevice* device : m_devices) {
            if (device->getName() != name || driverNameOf(device) != driver) continue;
            reopened = reopenLocked(device, adoptRate);
            break;
        }
    }
    if (reopened) finishRecovery(adoptRate);
}

bool InterfaceQSA::getOutputChannelCount(uint32_t& count)
{
    count = m_outputCount;
    return true;
}

bool InterfaceQSA::getInputChannelCount(uint32_t& count)
{
    count = m_inputCount;
    return true;
}

bool InterfaceQSA::channelName(uint32_t deviceChannel, bool output, String& text)
{
    const uint32_t count = output ? m_outputCount : m_inputCount;
    IInstrument* engine = instrument();
    if (!engine) return false;
    for (uint32_t k = 0; k < count; ++k) {
        if ((output ? outputRoute(k) : inputRoute(k)) != int32_t(deviceChannel)) continue;
        const auto location = locateEngineChannel(output ? engine->outputBlocks() : engine->inputBlocks(), k);
        if (!location) return false;
        BlockInfo info;
        info.maxNameLength = 200;
        if (output) engine->getOutputBlockInfo(location->block, info);
        else engine->getInputBlockInfo(location->block, info);
        if (info.name.empty()) return false;
        text = info.name;
        if (info.arrangement != 1) {
            text += u" ";
            text += channelNameSuffix(info.arrangement, location->channel);
        }
        return true;
    }
    return false;
}

bool InterfaceQSA::getOutputChannelName(uint32_t deviceChannel, String& text) { return channelName(deviceChannel, true, text); }
bool InterfaceQSA::getInputChannelName(uint32_t deviceChannel, String& text) { return channelName(deviceChannel, false, text); }

// ---- listeners ----------------------------------------------------------------------

bool InterfaceQSA::handleEvent(int32_t type, void* event)
{
    if (type == kCommandClockDiagnostics) {
        writeClockDiagnostics();
        return true;
    }
    if (type == kCommandAdoptDeviceRate) {
        adoptDeviceRate();
        return true;
    }
    if (type < CommandAudioDeviceAdded || type > CommandDeviceEvent || !isOpen()) return false;
    Hcy::GP::CriticalSectionGuard hold(m_listenerLock);
    // A listener may remove itself while it is told.
    const std::vector<Hcy::UIA::EventTarget*> listeners = m_listeners;
    for (Hcy::UIA::EventTarget* listener : listeners) listener->dispatchEvent(type, event);
    return true;
}

void InterfaceQSA::addEventListener(Hcy::UIA::EventTarget* target)
{
    Hcy::GP::CriticalSectionGuard hold(m_listenerLock);
    m_listeners.push_back(target);
}

void InterfaceQSA::removeEventListener(Hcy::UIA::EventTarget* target)
{
    Hcy::GP::CriticalSectionGuard hold(m_listenerLock);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), target);
    if (it != m_listeners.end()) m_listeners.erase(it);
}

// ---- routing ------------------------------------------------------------------------------

int32_t InterfaceQSA::inputRoute(uint32_t engineChannel) const
{
    return engineChannel < m_inputCount ? m_inputMap[engineChannel].load(std::memory_order_relaxed) : -1;
}

int32_t InterfaceQSA::outputRoute(uint32_t engineChannel) const
{
    return engineChannel < m_outputCount ? m_outputMap[engineChannel].load(std::memory_order_relaxed) : -1;
}

bool InterfaceQSA::setChannel(int32_t engineChannel, int32_t deviceChannel, bool isOutput)
{
    suspendProcessing(true);
    uint32_t n = 0;
    if (isOutput) m_device.getOutputChannelCount(n);
    else m_device.getInputChannelCount(n);
    const uint32_t engineCount = isOutput ? m_outputCount : m_inputCount;
    if (engineChannel < 0 || uint32_t(engineChannel) >= engineCount) {
        suspendProcessing(false);
        return false;
    }
    if (deviceChannel < -1 || (deviceChannel >= 0 && uint32_t(deviceChannel) >= n)) deviceChannel = -1;

    std::atomic<int32_t>* map = isOutput ? m_outputMap.get() : m_inputMap.get();
    // The block layout is the same in the interface's own lists and the
    // instrument's; the own lists exist from the start on.
    AudioBlockList& layout = isOutput ? deviceOutputList() : deviceInputList();
    auto setEnabled = [&](uint32_t k, bool enabled) {
        if (const auto location = locateEngineChannel(layout, k)) {
            if (isOutput) setOutputChannelEnabled(int32_t(location->block), int32_t(location->channel), enabled);
            else setInputChannelEnabled(int32_t(location->block), int32_t(location->channel), enabled);
        }
    };

    const int32_t old = map[engineChannel].load(std::memory_order_relaxed);
    if (deviceChannel != -1) {
        for (uint32_t k = 0; k < engineCount; ++k) {
            if (int32_t(k) != engineChannel && map[k].load(std::memory_order_relaxed) == deviceChannel) {
                map[k].store(-1, std::memory_order_relaxed);
                setEnabled(k, false);
            }
        }
    }
    map[engineChannel].store(deviceChannel, std::memory_order_relaxed);
    setEnabled(uint32_t(engineChannel), deviceChannel != -1);
    if (isOutput) applyOutputMasks();
    else applyInputMasks();

    // Switching a channel off and on again would drop what the user
    // connected to it (a Jack port is registered anew): only real changes
    // reach the device.
    if (old != deviceChannel) {
        if (old >= 0 && uint32_t(old) < n) {
            if (isOutput) m_device.setOutputChannelEnabled(uint32_t(old), false);
            else m_device.setInputChannelEnabled(uint32_t(old), false);
        }
        if (deviceChannel >= 0) {
            if (isOutput) m_device.setOutputChannelEnabled(uint32_t(deviceChannel), true);
            else m_device.setInputChannelEnabled(uint32_t(deviceChannel), true);
        }
    }
    suspendProcessing(false);
    return true;
}

void InterfaceQSA::unrouteAll()
{
    for (uint32_t i = 0; i < m_inputCount; ++i) setChannel(int32_t(i), -1, false);
    for (uint32_t o = 0; o < m_outputCount; ++o) setChannel(int32_t(o), -1, true);
}

void InterfaceQSA::routeIdentically()
{
    uint32_t inputs = 0, outputs = 0;
    m_device.getInputChannelCount(inputs);
    m_device.getOutputChannelCount(outputs);
    for (uint32_t i = 0; i < m_inputCount; ++i) setChannel(int32_t(i), i < inputs ? int32_t(i) : -1, false);
    for (uint32_t o = 0; o < m_outputCount; ++o) setChannel(int32_t(o), o < outputs ? int32_t(o) : -1, true);
}

String InterfaceQSA::routingText() const
{
    std::string text;
    for (uint32_t i = 0; i < m_inputCount; ++i)
        if (const int32_t d = inputRoute(i); d >= 0) text += "I" + std::to_string(i) + " " + std::to_string(d) + ",";
    for (uint32_t o = 0; o < m_outputCount; ++o)
        if (const int32_t d = outputRoute(o); d >= 0) text += "O" + std::to_string(o) + " " + std::to_string(d) + ",";
    return Hcy::GP::wideFromNarrow(text.empty() ? std::string("none") : text);
}

bool InterfaceQSA::applyRoutingText(const String& text)
{
    unrouteAll();
    if (text == u"none") return true;
    if (text.empty()) return false;
    // Pieces end at ","; empty pieces and pieces of other kinds are skipped.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(u',', start);
        if (end == String::npos) end = text.size();
        const char16_t kind = text[start];
        if (end > start && (kind == u'I' || kind == u'O')) {
            int32_t engineChannel = 0;
            const size_t afterEngine = readDigits(text, start + 1, end, engineChannel);
            if (afterEngine == start + 1 || afterEngine >= end || text[afterEngine] != u' ') return false;
            int32_t deviceChannel = 0;
            // No digits after the blank: the channel stays unrouted.
            if (readDigits(text, afterEngine + 1, end, deviceChannel) == afterEngine + 1) deviceChannel = -1;
            setChannel(engineChannel, deviceChannel, kind == u'O');
        }
        start = end + 1;
    }
    return true;
}

std::string InterfaceQSA::routingValueName(const String& driverName, const String& deviceName)
{
    return "AB2 AudioIO [" + Hcy::GP::toUtf8(driverName) + " " + Hcy::GP::toUtf8(deviceName) + "]";
}

bool InterfaceQSA::restoreRouting()
{
    if (!m_device.device()) return false;
    Hcy::GP::RegistryKey key;
    const String path = Hcy::GP::Registry::productKeyPath();
    if (path.empty() ||
        !key.open(path, Hcy::GP::RegistryKey::FlagRead | Hcy::GP::RegistryKey::FlagAllScopes))
        return false;
    String text;
    const String name = Hcy::GP::toWideString(routingValueName(m_device.driverName(), m_device.deviceName()));
    if (!key.readString(name, text)) return false;
    return applyRoutingText(text);
}

void InterfaceQSA::saveRouting()
{
    if (!m_device.device()) return;
    Hcy::GP::RegistryKey key;
    const String path = Hcy::GP::Registry::productKeyPath();
    const String name = Hcy::GP::toWideString(routingValueName(m_device.driverName(), m_device.deviceName()));
    if (!path.empty() && key.open(path, Hcy::GP::RegistryKey::FlagWrite | Hcy::GP::RegistryKey::FlagUser) &&
        key.writeString(name, routingText())) {
        for (uint32_t i = 0; i < m_inputCount; ++i) Hcy::GP::Registry::deleteValue(channelValueName(false, i).c_str(), kUserRoot);
        for (uint32_t o = 0; o < m_outputCount; ++o) Hcy::GP::Registry::deleteValue(channelValueName(true, o).c_str(), kUserRoot);
        return;
    }
    // Without the product key, each routed channel is kept as a value of
    // its own.
    for (bool output : {false, true}) {
        const uint32_t count = output ? m_outputCount : m_inputCount;
        for (uint32_t k = 0; k < count; ++k) {
            const int32_t device = output ? outputRoute(k) : inputRoute(k);
            const std::string value = channelValueName(output, k);
            if (device >= 0) Hcy::GP::Registry::writeNumber(value.c_str(), device, kUserRoot);
            else Hcy::GP::Registry::deleteValue(value.c_str(), kUserRoot);
        }
    }
}

bool InterfaceQSA::loadUserRoutingFile(const String& path)
{
    if (!m_device.device()) return false;
    Hcy::GP::Registry::writeString(kUserConfigFileValue, String(), kUserRoot);
    Hcy::GP::Registry::flush();
    Hcy::GP::FileStream file;
    if (!file.open(Hcy::GP::FileName(path), 1)) return false;
    const String driver = file.readString();
    const String device = file.readString();
    const String text = file.readString();
    if (driver.empty() || driver != m_device.driverName() || device != m_device.deviceName()) return false;
    if (!applyRoutingText(text)) return false;
    Hcy::GP::Registry::writeString(kUserConfigFileValue, path, kUserRoot);
    Hcy::GP::Registry::flush();
    return true;
}

// ---- devices and rates ---------------------------------------------------------------------

void InterfaceQSA::listAudioDevices(std::map<AudioDevice*, String>& devices, const String* driverName)
{
    Hcy::GP::TableLock::ReadSection read(m_deviceListLock);
    devices.clear();
    for (AudioDevice* device : m_devices)
        if (!driverName || driverNameOf(device) == *driverName) devices[device] = device->getName();
}

void InterfaceQSA::listAudioDevicesInOrder(std::vector<std::pair<AudioDevice*, String>>& devices,
                                           const String* driverName)
{
    Hcy::GP::TableLock::ReadSection read(m_deviceListLock);
    devices.clear();
    for (AudioDevice* device : m_devices)
        if (!driverName || driverNameOf(device) == *driverName) devices.emplace_back(device, device->getName());
}

void InterfaceQSA::listDriverNames(std::vector<String>& names)
{
    Hcy::GP::TableLock::ReadSection read(m_deviceListLock);
    for (AudioDevice* device : m_devices) {
        const String name = driverNameOf(device);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
}

bool InterfaceQSA::selectAudioDevice(AudioDevice* device, bool start)
{
    {
        Hcy::GP::TableLock::ReadSection read(m_deviceListLock);
        if (!device || std::find(m_devices.begin(), m_devices.end(), device) == m_devices.end()) return false;
        // The device in use selected again (opened anew with other
        // settings) keeps the routing it has: nothing to store for it, and
        // the stored one is older. Storing would also write the user's
        // registry in the middle of a start that reopens its device.
        const bool again = m_device.device() == device;
        const String kept = again ? routingText() : String();
        if (m_device.device()) {
            if (!again) saveRouting();
            if (m_device.isRunning()) m_device.stop();
            if (m_device.isOpen()) m_device.close();
        }
        m_device.selectDevice(device);
        if (!m_device.open()) {
            unrouteAll();
            m_device.setDevice(nullptr);
            return false;
        }
        if (again) applyRoutingText(kept);
        else if (!restoreRouting()) routeIdentically();
        if (start) m_device.start();
    }
    // A device chosen while the one in use was lost takes its place.
    m_recovery->lost.store(false, std::memory_order_release);
    post(CommandAudioDeviceChanged);
    return true;
}

bool InterfaceQSA::setSampleRate(uint32_t rate)
{
    const bool wasRunning = m_device.isRunning();
    if (wasRunning) m_device.stop();
    uint32_t remembered = 0;
    if (!m_device.getSampleRate(remembered)) remembered = 0;
    setDeviceSampleRate(rate);
    const bool accepted = m_device.setSampleRate(rate);
    // Without a device there is no rate to go back to: the bridge keeps
    // the new one instead of being set to 0 and falling silent.
    if (!accepted && remembered != 0) {
        setDeviceSampleRate(remembered);
        m_device.setSampleRate(remembered);
    }
    if (wasRunning) m_device.start();
    return accepted;
}

void InterfaceQSA::listSampleRates(std::vector<uint32_t>& rates)
{
    std::vector<uint32_t> supported;
    m_device.getSupportedSampleRates(supported);
    for (uint32_t rate : supported)
        if (canRunAt(rate)) rates.push_back(rate);
}

void InterfaceQSA::setMasterDelayCompensation(int32_t milliseconds)
{
    m_clock.setDelayCompensation((milliseconds >= 0 && milliseconds <= 300) ? milliseconds : 0);
}

// ---- configuration --------------------------------------------------------------------------

bool InterfaceQSA::loadConfiguration()
{
    using Hcy::GP::Registry::readNumber;
    suspendProcessing(true);
    if (m_device.isRunning()) m_device.stop();
    if (m_device.isOpen()) m_device.close();
    m_device.setDevice(nullptr);
    unrouteAll();

    String stored;
    Hcy::GP::Registry::readString(kAudioDeviceValue, String(), stored, kUserRoot);
    // Cleared before the device is opened, so that a device that crashes
    // the program while opening is not opened again at the next start.
    Hcy::GP::Registry::writeString(kAudioDeviceValue, String(), kUserRoot);
    Hcy::GP::Registry::flush();

    if (!stored.empty()) {
        Hcy::GP::TableLock::ReadSection read(m_deviceListLock);
        for (AudioDevice* device : m_devices) {
            if (qualifiedName(driverNameOf(device), device->getName()) == stored) {
                m_device.selectDevice(device);
                break;
            }
        }
    }

    bool opened = false;
    if (m_device.device() && m_device.open()) {
        opened = true;
        m_recovery->lost.store(false, std::memory_order_release);
        uint32_t rateBefore = 0;
        m_device.getSampleRate(rateBefore);

        String userFile;
        Hcy::GP::Registry::readString(kUserConfigFileValue, String(), userFile, kUserRoot);
        bool routed = !userFile.empty() && loadUserRoutingFile(userFile);
        if (!routed) routed = restoreRouting();
        if (!routed) {
            if (stored == qualifiedName(m_device.driverName(), m_device.deviceName())) {
                int32_t device = -1;
                for (uint32_t o = 0; o < m_outputCount; ++o) {
                    readNumber(channelValueName(true, o).c_str(), -1, device, kUserRoot);
                    setChannel(int32_t(o), device, true);
                }
                for (uint32_t i = 0; i < m_inputCount; ++i) {
                    readNumber(channelValueName(false, i).c_str(), -1, device, kUserRoot);
                    setChannel(int32_t(i), device, false);
                }
            } else {
                routeIdentically();
            }
        }

        // The older value is used once and then removed; the next save
        // writes the current one.
        int32_t rate = 0;
        if (readNumber(kOldSampleRateValue, 0, rate, kUserRoot)) Hcy::GP::Registry::deleteValue(kOldSampleRateValue, kUserRoot);
        else readNumber(kSampleRateValue, 44100, rate, kUserRoot);
        if (rate <= 0) rate = 44100;
        if (setSampleRate(uint32_t(rate))) {
            uint32_t now = 0;
            if (m_device.getSampleRate(now) && now != 0 && now != uint32_t(rate)) setSampleRate(now);
        } else if (rateBefore != 0) {
            setSampleRate(rateBefore);
        }

        int32_t blockSize = 512;
        readNumber(kBlockSizeValue, 512, blockSize, kUserRoot);
        if (m_device.isBlockSizeAdjustable() && blockSize > 0) {
            uint32_t frames = uint32_t(blockSize);
            m_device.setBlockSize(frames);
        }
        Hcy::GP::Registry::writeString(kAudioDeviceValue, stored, kUserRoot);
    }

    const bool started = opened && m_device.start();
    if (!stored.empty()) {
        Hcy::GP::Registry::writeString(kAudioDeviceValue, stored, kUserRoot);
        Hcy::GP::Registry::flush();
    }
    int32_t delay = 0;
    readNumber(kMasterDelayValue, 0, delay, kUserRoot);
    setMasterDelayCompensation(delay);
    std::vector<MidiDeviceConfig> midi = readMidiConfiguration();
    setMidiDevices(midi, true, true, true, true);
    suspendProcessing(false);
    return started;
}

void InterfaceQSA::saveConfiguration()
{
    {
        Hcy::GP::TableLock::ReadSection read(m_deviceListLock);
        if (m_device.device()) {
            Hcy::GP::Registry::writeString(kAudioDeviceValue, qualifiedName(m_device.driverName(), m_device.deviceName()),
                                           kUserRoot);
            saveRouting();
            uint32_t rate = 0, frames = 0;
            m_device.getSampleRate(rate);
            m_device.getBlockSize(frames);
            Hcy::GP::Registry::writeNumber(kSampleRateValue, int32_t(rate), kUserRoot);
            Hcy::GP::Registry::writeNumber(kBlockSizeValue, int32_t(frames), kUserRoot);
        }
    }
    saveMidiConfiguration();
    Hcy::GP::Registry::writeNumber(kMasterDelayValue, m_clock.delayCompensation(), kUserRoot);
}

// ---- MIDI devices ---------------------------------------------------------------------------

void InterfaceQSA::appendMidiEntry(LockedMidiDevice* entry)
{
    // Appended with atomic stores at the end: the audio thread walks the
    // chain without a lock, and entries never leave it while open.
    LockedMidiDevice* last = m_midiChain.load(std::memory_order_acquire);
    if (!last) {
        m_midiChain.store(entry, std::memory_order_release);
        return;
    }
    while (last->next()) last = last->next();
    last->setNext(entry);
}

LockedMidiDevice* InterfaceQSA::findMidiEntry(Hcy::QSA::MidiDevice* device) const
{
    for (LockedMidiDevice* entry = firstMidiEntry(); entry; entry = entry->next())
        if (entry->device() == device) return entry;
    return nullptr;
}

void InterfaceQSA::deleteMidiEntries()
{
    LockedMidiDevice* entry = m_midiChain.exchange(nullptr, std::memory_order_acq_rel);
    while (entry) {
        LockedMidiDevice* next = entry->next();
        delete entry;
        entry = next;
    }
}

void InterfaceQSA::midiDeviceAdded(Hcy::QSA::MidiDevice* device)
{
    const String uid = device->getUid();
    for (LockedMidiDevice* entry = firstMidiEntry(); entry; entry = entry->next()) {
        if (entry->uniqueId() != uid) continue;
        entry->attach(device);
        if (entry->restart()) {
            entry->setRestart(false);
            entry->open();
            entry->start();
        }
        post(CommandMidiDeviceAdded);
        return;
    }

    device->setPortId(defaultMidiPort());
    auto* entry = new LockedMidiDevice(m_midiLock, device);
    appendMidiEntry(entry);

    const String name = device->getName();
    bool knownById = false;
    bool nameWasRunning = false;
    {
        Hcy::GP::CriticalSectionGuard hold(m_knownMidiLock);
        for (const KnownMidiDevice& known : m_knownMidi) {
            if (known.uniqueId == uid) knownById = true;
            else if (known.name == name) nameWasRunning = nameWasRunning || known.wasRunning;
        }
        if (!knownById) m_knownMidi.push_back({name, uid, device->isRunning()});
    }
    // Inputs are always listened to; an output that replaces one of the
    // same name that was in use takes its place.
    if (isOpen() && (entry->type() == LockedMidiDevice::Input || (!knownById && nameWasRunning))) {
        entry->open();
        entry->start();
    }
    post(CommandMidiDeviceAdded);
}

void InterfaceQSA::midiDeviceRemoved(Hcy::QSA::MidiDevice* device)
{
    LockedMidiDevice* entry = findMidiEntry(device);
    if (entry) {
        entry->setRestart(entry->isStarted());
        entry->attach(nullptr); // name, id, type and port stay
    }
    {
        const String uid = device->getUid();
        Hcy::GP::CriticalSectionGuard hold(m_knownMidiLock);
        for (KnownMidiDevice& known : m_knownMidi) {
            if (known.uniqueId == uid) {
                known.wasRunning = device->isRunning();
                break;
            }
        }
    }
    if (device->isRunning()) device->stop();
    if (device->isOpen()) device->close();
    if (entry) post(CommandMidiDeviceRemoved);
}

void InterfaceQSA::setMidiDevices(std::vector<MidiDeviceConfig>& entries, bool open, bool closeOthers, bool setPorts,
                                  bool createMissing)
{
    std::vector<LockedMidiDevice*> kept;
    for (MidiDeviceConfig& config : entries) {
        LockedMidiDevice* found = nullptr;
        auto search = [&](bool byId, bool byName) {
            for (LockedMidiDevice* e = firstMidiEntry(); e && !found; e = e->next()) {
                if (e->type() != config.type) continue;
                if (byId && e->uniqueId() != config.uniqueId) continue;
                if (byName && e->name() != config.name) continue;
                found = e;
            }
        };
        const bool hasId = !config.uniqueId.empty();
        const bool hasName = !config.name.empty();
        if (hasId && hasName) search(true, true);
        if (!found && hasId) search(true, false);
        if (!found && hasName) search(false, true);
        config.found = found != nullptr || createMissing;
        if (found) {
            if (setPorts) found->setPortId(config.port);
            kept.push_back(found);
        } else if (createMissing) {
            auto* placeholder = new LockedMidiDevice(m_midiLock, config.name, config.uniqueId, config.type, config.port);
            placeholder->setRestart(true);
            appendMidiEntry(placeholder);
            kept.push_back(placeholder);
        }
    }
    for (LockedMidiDevice* entry = firstMidiEntry(); entry; entry = entry->next()) {
        const bool isKept = std::find(kept.begin(), kept.end(), entry) != kept.end();
        if (!isKept) {
            if (!closeOthers) continue;
            if (setPorts) entry->setPortId(-1);
            if (entry->isStarted()) entry->stop();
            if (entry->isOpen()) entry->close();
            continue;
        }
        // Placeholders wait for their device.
        if (entry->restart() || !open) continue;
        if (!entry->isOpen()) entry->open();
        if (!entry->isStarted() && !entry->start()) entry->close();
    }
}

std::vector<InterfaceQSA::MidiDeviceConfig> InterfaceQSA::readMidiConfiguration()
{
    using Hcy::GP::Registry::readNumber;
    using Hcy::GP::Registry::readString;
    std::vector<MidiDeviceConfig> entries;
    for (uint32_t n = 0;; ++n) {
        MidiDeviceConfig config;
        if (!readString(midiValueName(n, "Name").c_str(), String(), config.name, kUserRoot) || config.name.empty())
            break;
        if (!readString(midiValueName(n, "UID").c_str(), String(), config.uniqueId, kUserRoot) ||
            config.uniqueId.empty())
            break;
        if (!readNumber(midiValueName(n, "PortID").c_str(), kNoPort, config.port, kUserRoot) || config.port == kNoPort)
            break;
        if (!readNumber(midiValueName(n, "Type").c_str(), kNoType, config.type, kUserRoot) || config.type == kNoType)
            break;
        entries.push_back(config);
    }
    return entries;
}

void InterfaceQSA::saveMidiConfiguration()
{
    uint32_t n = 0;
    for (LockedMidiDevice* entry = firstMidiEntry(); entry; entry = entry->next()) {
        if (!entry->isStarted() && !entry->restart()) continue;
        Hcy::GP::Registry::writeString(midiValueName(n, "Name").c_str(), entry->name(), kUserRoot);
        Hcy::GP::Registry::writeString(midiValueName(n, "UID").c_str(), entry->uniqueId(), kUserRoot);
        Hcy::GP::Registry::writeNumber(midiValueName(n, "PortID").c_str(), entry->portId(), kUserRoot);
        Hcy::GP::Registry::writeNumber(midiValueName(n, "Type").c_str(), entry->type(), kUserRoot);
        ++n;
    }
    for (const char* field : {"Name", "UID", "PortID", "Type"})
        Hcy::GP::Registry::deleteValue(midiValueName(n, field).c_str(), kUserRoot);
}

void InterfaceQSA::sendSysEx(const SysExRecordShared& event)
{
    if (!event) return;
    for (LockedMidiDevice* entry = firstMidiEntry(); entry; entry = entry->next()) {
        if (entry->type() != LockedMidiDevice::Output || !entry->isStarted()) continue;
        if (event->port >= 0 && entry->portId() != event->port) continue;
        entry->sendSysEx(event);
    }
}

// ---- the clock -----------------------------------------------------------------------------------

void InterfaceQSA::setMidiClockInput(bool enable)
{
    if (enable == midiClockInput()) return;
    // Switching off a clock that does not follow leaves it running freely
    // as it is.
    if (enable || m_clock.requestedMode() == MasterClock::Mode::FollowMidiClock)
        m_clock.requestMode(enable ? MasterClock::Mode::FollowMidiClock : MasterClock::Mode::FreeRunning);
    m_clock.refreshDiagnostics();
    m_midiClockInput.store(enable, std::memory_order_release);
}

bool InterfaceQSA::getTransportInfo(TransportInfo& info)
{
    m_clock.fillTransportInfo(info);
    return true;
}

void InterfaceQSA::writeClockDiagnostics()
{
    std::string text;
    while (m_clock.takeDiagnostic(text)) Hcy::GP::writeDebugOutputNarrow(MasterClock::kDebugChannel, text);
}

} // namespace Hcy::AB
