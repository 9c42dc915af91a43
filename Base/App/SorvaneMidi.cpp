#include "Base/App/SorvaneMidi.h"

#include <vector>

#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "libs/ab/Interface/LockedMidiDevice.h"

using Hcy::AB::LockedMidiDevice;
using Hcy::AB::MidiEvent;
using Hcy::AB::SysExRecordShared;
using Hcy::GP::CriticalSectionGuard;

namespace {

const Hcy::GP::String kStoppingDevice = u"SorvaneMidi::stopMidi  - Stopping MidiDevice %1%.  ";

// The interface's MIDI ports while it is open, null otherwise.
Hcy::AB::InterfaceQSA* openInterface(IAppBaseEngine& engine)
{
    SorvaneAudio* audio = engine.getAudio();
    if (!audio || !audio->interface().isOpen()) return nullptr;
    return &audio->interface();
}

} // namespace

// ---- the send thread ----

void SorvaneMidi::MidiSendThread::run()
{
    for (;;) {
        const uint32_t seen = m_wakeups.load(std::memory_order_acquire);
        if (m_stop.load(std::memory_order_acquire)) return;
        m_owner.drainQueue();
        // No time-out: it runs only when something was queued or it stops.
        m_wakeups.wait(seen, std::memory_order_acquire);
    }
}

void SorvaneMidi::MidiSendThread::wake()
{
    m_wakeups.fetch_add(1, std::memory_order_acq_rel);
    m_wakeups.notify_one();
}

void SorvaneMidi::MidiSendThread::requestStop()
{
    m_stop.store(1, std::memory_order_release);
    wake();
}

// ---- the object ----

SorvaneMidi::SorvaneMidi(IAppBaseEngine& engine) : m_engine(engine)
{
    m_deviceLock.init();
    m_queueLock.init();
    m_queue.setGrowthMode(EngineMidiRecordStack::GrowNever);
}

SorvaneMidi::~SorvaneMidi() { stop(); }

bool SorvaneMidi::start()
{
    if (isRunning()) return false;
    if (Hcy::AB::InterfaceQSA* bridge = openInterface(m_engine)) {
        std::vector<Hcy::AB::InterfaceQSA::MidiDeviceConfig> outputs;
        for (Hcy::AB::InterfaceQSA::MidiDeviceConfig& stored : Hcy::AB::InterfaceQSA::readMidiConfiguration())
            if (stored.type == LockedMidiDevice::Output) outputs.push_back(stored);
        // The inputs and the outputs not stored are left as they are:
        // inputs are listened to from their arrival.
        if (!outputs.empty()) bridge->setMidiDevices(outputs, true, false, true, true);
    }
    // Everything the send path needs is had here, never on it.
    if (m_queue.total() < kQueueNodes) m_queue.reserve(kQueueNodes - m_queue.total());
    if (m_queue.total() < kQueueNodes) return false;
    if (!m_eventAllocator.isInitialised() &&
        !m_eventAllocator.init(sizeof(Hcy::AB::EventNode), kBatchNodes, kBatchNodes, 0))
        return false;
    // A send that raced the last stop may have left a message behind: it
    // belongs to that run.
    m_queue.transferAll();
    m_drained.reserve(size_t(kQueueNodes));
    m_taken.reserve(size_t(kQueueNodes));
    m_running.store(true, std::memory_order_release);
    if (!m_thread.identity().handle &&
        !m_thread.start(kThreadName, Hcy::GP::ThreadDefinitions::toOsPriority(
                                         Hcy::GP::ThreadDefinitions::ClassTimeCriticalMidi))) {
        m_running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void SorvaneMidi::stop()
{
    if (!isRunning()) return;
    m_running.store(false, std::memory_order_release);
    m_thread.requestStop();
    m_thread.join();
    // A new start runs a new thread.
    m_thread.clearStop();
    CriticalSectionGuard hold(m_queueLock);
    // Recycling a node resets its record: the SysEx references go here.
    m_queue.transferAll();
}

void SorvaneMidi::stopMidi()
{
    CriticalSectionGuard hold(m_deviceLock);
    SorvaneAudio* audio = m_engine.getAudio();
    if (!audio) return;
    for (LockedMidiDevice* entry = audio->interface().firstMidiEntry(); entry; entry = entry->next()) {
        if (!entry->isStarted()) continue;
        entry->stop();
        entry->close();
        writeLog(kLogDebug, formatText(kStoppingDevice, entry->name()));
    }
}

void SorvaneMidi::setEngineOutput(bool on)
{
    bool was = false;
    {
        CriticalSectionGuard hold(m_queueLock);
        was = m_engineOutput.exchange(on, std::memory_order_acq_rel);
        // What waited for the send thread goes, on either switch.
        m_queue.transferAll();
    }
    // The first setting is said too: the default path (the send thread)
    // is a choice the log names like the other.
    const bool said = m_pathSaid.exchange(true, std::memory_order_acq_rel);
    if (was != on || !said) writeLog(kLogInfo, on ? kEngineOutputLine : kSendThreadLine);
}

void SorvaneMidi::readSettings(SettingsStore& store)
{
    SettingValue value;
    if (store.getValue(kSendClockKey, value) && value.isValid()) {
        setSendClock(value.boolValue());
        setEngineOutput(value.boolValue());
    } else if (!m_pathSaid.exchange(true, std::memory_order_acq_rel)) {
        // Settings without the value keep the path there is: said once.
        writeLog(kLogInfo, engineOutput() ? kEngineOutputLine : kSendThreadLine);
    }
    if (store.getValue(kClockOffsetKey, value) && value.isValid()) setClockTimeOffsetMs(value.intValue());
}

void SorvaneMidi::writeSettings(SettingsStore& store)
{
    store.setValue(kSendClockKey, SettingValue(sendClock()), true);
    store.setValue(kClockOffsetKey, SettingValue(clockTimeOffsetMs()), true);
}

bool SorvaneMidi::queueRecord(const SorvaneMidiEvent& record)
{
    if (!m_queue.push(record)) {
        m_dropped.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    m_thread.wake();
    return true;
}

bool SorvaneMidi::send(const MidiEvent& event, int32_t frameOffset)
{
    if (!isRunning()) return false;
    MidiEvent timed = event;
    timed.size = 32;
    timed.kind = Hcy::AB::kMidiShortMessage;
    timed.frame = frameOffset;
    if (engineOutput()) {
        SorvaneAudio* audio = m_engine.getAudio();
        if (audio && audio->sendMidiEvent(timed)) return true;
        m_dropped.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    // The record's SysEx pointer stays empty: copying it takes no count.
    SorvaneMidiEvent record;
    record.event = timed;
    return queueRecord(record);
}

bool SorvaneMidi::sendSysEx(const SysExRecordShared& event)
{
    if (!event || !isRunning()) return false;
    event->frame = 0;
    if (engineOutput()) {
        SorvaneAudio* audio = m_engine.getAudio();
        if (!audio) return false;
        audio->sendMidiSysEx(event);
        return true;
    }
    SorvaneMidiEvent record;
    record.payload = event;
    return queueRecord(record);
}

bool SorvaneMidi::sendClockTick(int32_t frameOffset)
{
    if (!sendClock() || !clockStarted() || frameOffset < 0) return false;
    SorvaneAudio* audio = m_engine.getAudio();
    if (!audio || frameOffset >= int32_t(audio->blockSize())) return false;
    MidiEvent tick;
    tick.port = -1;
    tick.message[0] = kTimingClock;
    return send(tick, frameOffset);
}

bool SorvaneMidi::sendClockStart(int32_t frameOffset)
{
    if (!sendClock()) return false;
    MidiEvent startMessage;
    startMessage.port = -1;
    startMessage.message[0] = kClockStart;
    // A Start the full queue dropped starts nothing: pulses without it
    // would reach a receiver that never started.
    const bool sent = send(startMessage, frameOffset);
    if (sent) m_clockStarted.store(true, std::memory_order_release);
    return sent;
}

bool SorvaneMidi::sendClockStop()
{
    if (!sendClock() || !m_clockStarted.exchange(false, std::memory_order_acq_rel)) return false;
    MidiEvent stopMessage;
    stopMessage.port = -1;
    stopMessage.message[0] = kClockStop;
    return send(stopMessage, 0);
}

void SorvaneMidi::listMidiDevices(std::vector<LockedMidiDevice*>& list, int32_t direction) const
{
    list.clear();
    SorvaneAudio* audio = m_engine.getAudio();
    if (!audio) return;
    for (LockedMidiDevice* entry = audio->interface().firstMidiEntry(); entry; entry = entry->next())
        if (entry->type() == direction) list.push_back(entry);
}

bool SorvaneMidi::openMidiDevice(LockedMidiDevice& device)
{
    CriticalSectionGuard hold(m_deviceLock);
    return openEngineMidiDevice(device);
}

bool SorvaneMidi::closeMidiDevice(LockedMidiDevice& device)
{
    CriticalSectionGuard hold(m_deviceLock);
    return closeEngineMidiDevice(device);
}

// ---- the send thread's round ----

void SorvaneMidi::drainQueue()
{
    CriticalSectionGuard queueHold(m_queueLock);
    // A stop that came while this round waited leaves the queue to stop.
    if (m_thread.stopRequested() || engineOutput() || m_queue.empty()) return;
    m_drained.clear();
    // Oldest first; each node goes back to the pool once copied out.
    m_queue.drainInOrder([this](SorvaneMidiEvent& record) {
        if (m_drained.size() < size_t(kQueueNodes)) m_drained.push_back(std::move(record));
    });
    if (m_drained.empty()) return;
    m_drainRounds.fetch_add(1, std::memory_order_acq_rel);
    {
        CriticalSectionGuard deviceHold(m_deviceLock);
        sendToDevices(m_drained.size());
    }
    // The SysEx references are dropped here, on the send thread.
    m_drained.clear();
}

void SorvaneMidi::sendToDevices(size_t count)
{
    m_taken.assign(count, 0);
    SorvaneAudio* audio = m_engine.getAudio();
    if (audio && audio->interface().isOpen()) {
        const int32_t now = int32_t(audio->getFrameTime());
        for (LockedMidiDevice* entry = audio->interface().firstMidiEntry(); entry; entry = entry->next()) {
            // A port unplugged since the messages were queued is no longer
            // started: its messages are dropped, the others go.
            if (entry->type() != LockedMidiDevice::Output || !entry->isStarted()) continue;
            const int32_t port = entry->portId();
            const auto matches = [port](int32_t wanted) { return wanted < 0 || wanted == port; };
            bool anySysEx = false;
            for (size_t i = 0; i < count; ++i) {
                const SorvaneMidiEvent& record = m_drained[i];
                if (record.payload) {
                    anySysEx = anySysEx || matches(record.payload->port);
                    continue;
                }
                if (!matches(record.event.port)) continue;
                Hcy::AB::EventNode* node = m_batch.newNode();
                node->event = record.event;
                // Every port a message goes to gets the same time.
                node->event.frame = record.event.frame + now;
                // The node carries its message's index in the drain.
                node->payload = reinterpret_cast<void*>(i);
                m_batch.insert(node);
            }
            if (!m_batch.empty()) {
                if (entry->sendEvents(m_batch))
                    for (const Hcy::AB::EventNode* node = m_batch.first(); node; node = node->next)
                        m_taken[reinterpret_cast<size_t>(node->payload)] = 1;
                m_batch.clear();
            }
            if (!anySysEx) continue;
            for (size_t i = 0; i < count; ++i) {
                const SorvaneMidiEvent& record = m_drained[i];
                if (record.payload && matches(record.payload->port) && entry->sendSysEx(record.payload))
                    m_taken[i] = 1;
            }
        }
    }
    uint64_t taken = 0;
    for (size_t i = 0; i < count; ++i) taken += m_taken[i];
    m_sent.fetch_add(taken, std::memory_order_acq_rel);
    m_unsent.fetch_add(uint64_t(count) - taken, std::memory_order_acq_rel);
}
