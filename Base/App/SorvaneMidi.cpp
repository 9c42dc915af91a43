#include "Base/App/SorvaneMidi.h"

#include <pthread.h>

#include <string>
#include <vector>

#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/ab/EventList.h"
#include "libs/ab/Interface/LockedMidiDevice.h"
#include "libs/gp/RegularAllocator.h"

namespace {

// The node pool of the send thread's one-message lists.
constexpr uint32_t kSendNodes = 4;

} // namespace

SorvaneMidi::SorvaneMidi(IAppBaseEngine& engine) : m_engine(engine) {}

SorvaneMidi::~SorvaneMidi() { stopMidi(); }

bool SorvaneMidi::start()
{
    if (m_thread.joinable()) return false;
    if (SorvaneAudio* audio = m_engine.getAudio()) {
        Hcy::AB::InterfaceQSA& bridge = audio->interface();
        if (bridge.isOpen()) {
            std::vector<Hcy::AB::InterfaceQSA::MidiDeviceConfig> outputs;
            for (Hcy::AB::InterfaceQSA::MidiDeviceConfig& stored : Hcy::AB::InterfaceQSA::readMidiConfiguration())
                if (stored.type == Hcy::AB::LockedMidiDevice::Output) outputs.push_back(stored);
            // The inputs and the outputs not stored are left as they are:
            // inputs are listened to from their arrival.
            if (!outputs.empty()) bridge.setMidiDevices(outputs, true, false, true, true);
        }
    }
    {
        std::lock_guard hold(m_lock);
        m_stopRequested = false;
    }
    m_running.store(true, std::memory_order_release);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        m_running.store(false, std::memory_order_release);
        return false;
    }
    // Named before start returns; the OS keeps 15 characters of it.
    const std::string name = std::string(kThreadName).substr(0, 15);
    ::pthread_setname_np(m_thread.native_handle(), name.c_str());
    return true;
}

void SorvaneMidi::stopMidi()
{
    if (!m_thread.joinable()) return;
    m_running.store(false, std::memory_order_release);
    {
        std::lock_guard hold(m_lock);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SorvaneMidi::readSettings(SettingsStore& store)
{
    SettingValue value;
    if (store.getValue(kSendClockKey, value) && value.isValid()) setSendClock(value.boolValue());
    if (store.getValue(kClockOffsetKey, value) && value.isValid()) setClockTimeOffsetMs(value.intValue());
}

void SorvaneMidi::writeSettings(SettingsStore& store)
{
    store.setValue(kSendClockKey, SettingValue(sendClock()), true);
    store.setValue(kClockOffsetKey, SettingValue(clockTimeOffsetMs()), true);
}

bool SorvaneMidi::send(const Hcy::AB::MidiEvent& event)
{
    if (!isRunning()) return false;
    {
        std::lock_guard hold(m_lock);
        if (m_stopRequested || m_count == m_queue.size()) return false;
        m_queue[(m_head + m_count) % m_queue.size()] = event;
        ++m_count;
    }
    m_wake.notify_one();
    return true;
}

void SorvaneMidi::run()
{
    // One message at a time: its list's node comes back before the next.
    Hcy::GP::Atomic::RegularAllocator nodes;
    if (!nodes.init(sizeof(Hcy::AB::EventNode), kSendNodes, kSendNodes, Hcy::GP::AllocSingleChunk)) {
        m_running.store(false, std::memory_order_release);
        return;
    }
    std::unique_lock hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stopRequested || m_count > 0; });
        // What was queued before the stop still goes out.
        while (m_count > 0) {
            const Hcy::AB::MidiEvent event = m_queue[m_head];
            m_head = (m_head + 1) % m_queue.size();
            --m_count;
            hold.unlock();
            sendToOutputs(nodes, event);
            hold.lock();
        }
        if (m_stopRequested) return;
    }
}

void SorvaneMidi::sendToOutputs(Hcy::GP::Atomic::RegularAllocator& nodes, const Hcy::AB::MidiEvent& event)
{
    bool taken = false;
    SorvaneAudio* audio = m_engine.getAudio();
    if (audio && audio->interface().isOpen()) {
        Hcy::AB::EventList list(nodes);
        if (Hcy::AB::EventNode* node = list.tryAllocateEvent(0, event.messageWord())) {
            node->event.port = event.port;
            for (Hcy::AB::LockedMidiDevice* entry = audio->interface().firstMidiEntry(); entry;
                 entry = entry->next()) {
                if (entry->type() != Hcy::AB::LockedMidiDevice::Output || !entry->isStarted()) continue;
                if (event.port >= 0 && event.port != entry->portId()) continue;
                taken = entry->sendEvents(list) || taken;
            }
        }
    }
    (taken ? m_sent : m_unsent).fetch_add(1, std::memory_order_acq_rel);
}
